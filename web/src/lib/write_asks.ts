// Settling a kept write: asking the main computer whether its reference was recorded, in the
// background for the person's left writes and before the next confirm on the same thing, or
// taking the word of a reading that shows it.
//
// No write is asked about before its send time is over, whatever became of its form or page: the
// ask closes a reference the main computer has not recorded, and the request may still be on its
// way. Recorded: the person is told once what went through (its first answer fetched again when
// this page still has its body), by whoever settles it first: the form still showing it, the
// confirm waiting on it, else the banner. Not recorded: the ask closed the reference on the main
// computer, so the write can no longer arrive; the person is told so in the same places, unless
// an identical confirm goes in its place.
import { api, is_unreachable, RequestError } from "./api";
import { closed_for, forget, forget_page, kept_ref, lost_news, mark_left, news_of, note_closed, note_through, send_time_left, sign_in, tell_elsewhere, tell_lost, to_ask, when_taken_up, who, type Kept } from "./device_writes";

// The pause before an ask that found the main computer out of reach is made again; tests shorten it.
export const ask_again = { ms: 1500 };

// Asking about left writes stops when the person changes: the asks are made in their session.
let asking = new AbortController();
let asking_now = false;
function stop_asking(): void {
  asking.abort();
  asking = new AbortController();
  asking_now = false;
}

// Who is signed in on this device: kept writes are asked about, and told, only in their own
// person's session; what they kept here before a reload comes back with them.
export function set_sure_person(id: number | null): void {
  if (id === who.person) return;
  stop_asking();
  sign_in(id);
  ask_about_left();
}

// A reload, for tests: this page's asks and memory are gone, device storage stays.
export function drop_page(): void {
  stop_asking();
  forget_page();
}

// Nobody waits for the write on screen any more: it is asked about for the person.
export function leave(k: Kept): void {
  if (mark_left(k)) ask_about_left();
}

// The write a form still had on its way under this reference, now left.
export function leave_ref(ref: string | null): void {
  const k = ref ? kept_ref(ref) : undefined;
  if (k) leave(k);
}

// Asks the main computer about the person's left writes, one after the other, until each is
// settled. An ask refused (the session ended) is taken up at the next leave or sign-in; one
// stopped by a change of person is for that person no more.
function ask_about_left(): void {
  const k = to_ask()[0];
  if (asking_now || !k) return;
  const signal = asking.signal;
  const next = (settled: boolean) => () => {
    if (signal !== asking.signal) return;
    asking_now = false;
    if (settled) ask_about_left();
  };
  asking_now = true;
  settle(k, signal).then(next(true), next(false));
}
// what another tab of the person kept and no longer answers for is asked about here
when_taken_up(ask_about_left);

// A write a reading shows, by its reference, with what the reading tells of it in its answer's
// words (a payment's receipt number).
export interface FoundWrite {
  ref?: string | null;
  answer?: unknown;
}

// A reading showed these writes recorded (a bill's payments, voids, splits and merges, a
// booking's deposits): the person's left writes among them are settled at once, without waiting
// for the asks.
export function found_recorded(found: Iterable<FoundWrite>): void {
  for (const { ref, answer } of found) {
    const k = ref ? kept_ref(ref) : undefined;
    if (!k?.left || !forget(k)) continue;
    if (k.intent?.ref === k.ref) k.intent.ref = null;
    k.mark_found();
    note_through(k, news_of(k, answer ?? null));
    tell_elsewhere(k, news_of(k, answer ?? null));
  }
}

// A kept write found recorded: what the person is told, and its first answer (null when it
// could not be fetched again). `elsewhere`: a reading or its late answer found it first and the
// banner told it.
export interface Settled {
  text: string;
  answer: unknown;
  elsewhere?: boolean;
}

// Asks whether a kept write was recorded, until the main computer answers (`once`: an
// UnreachableError when it doesn't), and forgets it. Recorded: its words, with its first answer
// fetched again; whoever settles it first tells the person: the form still showing it, else the
// banner, unless the caller says it itself (`shown`). Not recorded: the ask closed the reference,
// so a form still showing it sends under a new one. A reading that shows it recorded meanwhile
// settles it at once.
export async function settle(k: Kept, signal: AbortSignal, once?: boolean, shown?: boolean): Promise<Settled | null> {
  // one another tab still sends is asked about only once it is no longer on its way
  if (k.away && k.free) await until(k.free, signal);
  const left = send_time_left(k);
  if (left > 0) {
    // its own late answer, a reading that shows it, or another tab settling it ends the wait
    const waited = pause(left, signal);
    waited.catch(() => {});
    await Promise.race([waited, k.found, k.gone]);
  }
  const ask = linked(signal);
  try {
    const asked = was_recorded(k.ref, ask.signal, once);
    asked.catch(() => {}); // once a reading found it, the ask is stopped and nobody waits for it
    const recorded = await Promise.race([asked, k.found]);
    if (recorded === "found") return { text: news_of(k, null), answer: null, elsewhere: true };
    if (!recorded) {
      note_closed(k);
      const form = k.intent?.ref === k.ref ? k.intent : null;
      if (forget(k)) {
        if (form) form.ref = null;
        if (!shown && !form?.held?.(lost_news(k))) tell_lost(k);
      }
      return null;
    }
  } finally {
    ask.stop();
  }
  // Recorded. Its first answer is fetched again for its words (a receipt number); should its late
  // answer or a reading settle it meanwhile, that is taken instead of waiting on the fetch.
  const fetched = first_answer_of(k, signal, once);
  const answer = await Promise.race([fetched, k.found]);
  if (answer === "found") {
    fetched.stop();
    return { text: news_of(k, null), answer: null, elsewhere: true };
  }
  const text = news_of(k, answer);
  note_through(k, text);
  // found while another person is signed in, it waits for its own person
  if (forget(k) && !shown) {
    const form = k.person === who.person && k.intent?.ref === k.ref ? k.intent : null;
    if (form) form.ref = null;
    if (form?.told && answer !== null) form.told(answer, text);
    else tell_elsewhere(k, text);
  }
  return { text, answer };
}

// A recorded write's first answer, fetched again under its reference when this page still has
// its body; null when it hasn't, when the main computer refuses, or (`once`) when it is out of
// reach again: recorded is known all the same, so the words go without the answer. Only a stop
// by the caller ends it without them.
function first_answer_of(k: Kept, signal: AbortSignal, once?: boolean): Promise<unknown> & { stop: () => void } {
  const own = linked(signal);
  const body = k.body;
  const send = () => api.post(k.url, { ...body, clientRef: k.ref }, { signal: own.signal });
  const answer = !body
    ? Promise.resolve(null)
    : (once ? send() : first_answer(send, own.signal))
        .catch((e) => {
          if (signal.aborted) throw e;
          return null;
        })
        .finally(own.stop);
  return Object.assign(answer, { stop: own.stop });
}

// The main computer's refusal of a write whose reference an ask closed before it arrived.
const TOO_LATE = "that request arrived too late and was not recorded — try again";

// This page's own write refused as arriving too late because another tab's ask closed its
// reference: the news of the person's identical write that went through since, which is this
// write's truth (once one still on its way is settled); null when none did, and the refusal stands.
export async function through_instead(k: Kept, refusal: unknown, signal: AbortSignal): Promise<string | null> {
  if (!(refusal instanceof RequestError) || refusal.message !== TOO_LATE) return null;
  const found = closed_for(k);
  if (!found) return null;
  if ("text" in found) return found.text;
  return (await settle(found.since, signal, false, true).catch(() => null))?.text ?? null;
}

// A signal of its own that also stops when `signal` does; `stop` stops it and lets go of `signal`.
export function linked(signal: AbortSignal): { signal: AbortSignal; stop: () => void } {
  const c = new AbortController();
  const stop = () => {
    signal.removeEventListener("abort", stop);
    c.abort();
  };
  if (signal.aborted) c.abort();
  else signal.addEventListener("abort", stop, { once: true });
  return { signal: c.signal, stop };
}

const stopped = () => new DOMException("The request was stopped.", "AbortError");

const pause = (ms: number, signal: AbortSignal) =>
  new Promise<void>((done, fail) => {
    const timer = setTimeout(done, ms);
    signal.addEventListener(
      "abort",
      () => {
        clearTimeout(timer);
        fail(stopped());
      },
      { once: true },
    );
  });

// `settled`, or an AbortError once `signal` stops.
const until = (settled: Promise<void>, signal: AbortSignal) =>
  new Promise<void>((done, fail) => {
    if (signal.aborted) return fail(stopped());
    const stop = () => fail(stopped());
    signal.addEventListener("abort", stop, { once: true });
    void settled.then(() => {
      signal.removeEventListener("abort", stop);
      done();
    });
  });

// Whether the main computer recorded the reference; asks until it answers, or `once`.
export async function was_recorded(ref: string, signal: AbortSignal, once?: boolean): Promise<boolean> {
  for (;;) {
    try {
      const answer = await api.get<{ recorded?: unknown }>(`/api/client-refs/${encodeURIComponent(ref)}`, { signal });
      return answer?.recorded === true;
    } catch (e) {
      if (!is_unreachable(e) || once) throw e;
      await pause(ask_again.ms, signal);
    }
  }
}

// The first answer of a recorded write, asked again under its reference until it comes.
export async function first_answer<T>(send: () => Promise<T>, signal: AbortSignal): Promise<T> {
  for (;;) {
    try {
      return await send();
    } catch (e) {
      if (!is_unreachable(e)) throw e;
      await pause(ask_again.ms, signal);
    }
  }
}
