// A write that takes money or changes a bill, sent so that a lost answer never does it twice.
//
// Each confirm gets a new client reference. While its outcome is unknown the write is resent
// only as that very tap (the first answer fetched again), under the same reference, which the
// server answers from the first, so nothing is written twice. A reference is never taken for a
// new confirm: the next guest's share of the same amount is another payment.
//
// A write whose outcome the person was not shown (the dialog closed, the screen left, the
// answer lost) is kept, with the person who made it. It is asked about as soon as the main
// computer answers, and at the latest before the next confirm on the same thing (the same
// route): recorded, the person is told once what went through and the reference is forgotten;
// not recorded, the ask closed the reference on the main computer, so the write can no longer
// arrive, and it is forgotten. Until it is settled the next confirm on the same thing waits,
// saying it is checking the last one. Kept writes are matched to the next confirm by what they
// write (`same`: what it records, where the body says more, such as the cash handed over): only
// an identical one is held back when the kept one went through, and then the screen says both
// (the earlier one went through, nothing was sent for this one), and the next tap sends it; a
// different confirm is always sent, and the kept one's news goes to the banner. A write that
// went through without being shown where it was confirmed (found in the background, by another
// confirm's check or by a reading, told in the banner alone) holds back the person's next
// identical confirm for a while in the same words, wherever it is made. A kept write never
// crosses to another person signing in on the device: it waits for its own person (their write,
// should it arrive, is theirs).
//
// While the write is on its way the person is told what it does ("Taking Le30,000…"). When the
// answer is late, lost, or a busy main computer's 503 is tried again, the write is "checking":
// the confirm button stays locked, and once the main computer answers again after a lost answer
// the device asks it whether the reference was recorded. Recorded: the same request is sent
// again to fetch the first answer, which then goes to the screen as if it had arrived the first
// time. Not recorded: the main computer has closed the reference in the same step, so the
// original request, should it still arrive, writes nothing; the person is told and may try
// again, under a new reference.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { api, error_text, is_aborted, is_unreachable } from "./api";
import type { ErrorSetter } from "./action";
import { make_client_ref } from "./outbox";
import { create_store, use_store } from "./store";

export const CHECKING = "Checking whether it went through…";
export const CHECKING_LAST = "Checking whether the last one went through…";
export const NOT_THROUGH = "It didn't go through. You can try again.";
export const WENT_THROUGH = "It went through.";
// What an identical confirm held back by an earlier one that went through says after its news.
export const NOTHING_SENT = "Nothing was sent for this one: tap again if you mean another.";
// The same after a form's save.
export const SAVE_AGAIN = "This one was not saved: save it again if it is another.";
export const NOT_CHECKED = "Couldn't check whether the last one went through, so this one was not sent. Try again in a moment.";

// The pause before an ask that found the main computer out of reach is made again; tests shorten it.
export const ask_again = { ms: 1500 };
// How long a write that went through unseen holds back an identical one: long past a retry after
// a lost answer, short of the next guest's equal round an hour on.
export const UNSHOWN_MS = 15 * 60_000;
// When a write is confirmed; tests set it.
export const confirm_clock = { now: () => Date.now() };
// An answer not back by then is late: the person is told it is being checked.
export const LATE_MS = 4000;

// The intent's key: the request and its body, without what does not change what is written
// (the manager's PIN that approves it).
export function intent_key(url: string, body: Record<string, unknown>): string {
  return url + " " + JSON.stringify(body, (k, v) => (k === "approval" ? undefined : v));
}

// A kept write's news told where an identical confirm was held back, with the time it was
// confirmed: "Earlier, the Le15,000 cash payment went through at 21:04 — receipt 5."
export function earlier_news(text: string, again: string, made?: number): string {
  let told = text.charAt(0).toLowerCase() + text.slice(1);
  if (made !== undefined) {
    const at = ` at ${clock_time(made)}`;
    const verb = / (went through|was saved)/.exec(told);
    const end = verb ? verb.index + verb[0].length : told.length;
    told = told.slice(0, end) + at + told.slice(end);
  }
  return `Earlier, ${told}. ${again}`;
}

export const clock_time = (ms: number) => new Date(ms).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" });

// One intent of a form sent with `post_once`: the reference its saves go under until it is saved
// or left, so saving the very same form again after a lost answer is that very save. `told`
// shows the form's own write found recorded in the background as if its answer had come; `held`
// replaces the form's "couldn't check" with the earlier write's news once it is found recorded.
export interface Intent {
  ref: string | null;
  key: string | null;
  told: ((answer: unknown) => void) | null;
  held: ((text: string) => boolean) | null;
}

// A write whose outcome is not known yet. `key`: what it writes; `made`: when it was confirmed.
// `left`: nobody waits for it on screen any more. `waiting`: a form held back while it couldn't
// be asked about, told in place once it is. `found`: a reading showed it recorded.
interface Kept {
  ref: string;
  url: string;
  body: Record<string, unknown>;
  key: string;
  made: number;
  person: number | null;
  words: (answer: unknown) => string;
  left?: boolean;
  intent?: Intent;
  waiting?: { intent: Intent; key: string; again: string };
  found: Promise<"found">;
  mark_found: () => void;
  // a form's sends of it still waiting for an answer, stopped once it is settled
  sends: Set<() => void>;
}

const kept = new Map<string, Kept>();
let person: number | null = null;
// Asking about left writes stops when the person changes: the asks are made in their session.
let asking = new AbortController();
let asking_now = false;

// What turned out to have gone through after its screen was gone, for the person to read.
export interface OutcomeNote {
  ref: string;
  text: string;
}
const outcome_store = create_store<OutcomeNote[]>([]);
export const use_outcome_notes = () => use_store(outcome_store);
export function dismiss_outcome(ref: string): void {
  outcome_store.set(outcome_store.get().filter((n) => n.ref !== ref));
}

// Without words of its own a write is named by what it said on its way ("Voiding 1 Beer went
// through").
function keep(url: string, body: Record<string, unknown>, key: string, words?: (answer: never) => string, sending = "The last change…", ref = make_client_ref()): Kept {
  let mark_found!: () => void;
  const found = new Promise<"found">((done) => (mark_found = () => done("found")));
  const said = (words ?? (() => sending.replace("…", " went through"))) as Kept["words"];
  const k = { ref, url, body, key, made: confirm_clock.now(), person, words: said, found, mark_found, sends: new Set<() => void>() };
  kept.set(ref, k);
  return k;
}

// Writes of the person that went through without being shown where they were confirmed.
interface Unshown {
  ref: string;
  key: string;
  person: number | null;
  text: string;
  made: number;
}
let unshown: Unshown[] = [];
// Those older than the hold are gone: nothing is held back by them any more.
const recent_unshown = () => unshown.filter((u) => u.made >= confirm_clock.now() - UNSHOWN_MS);

// The person's latest such write identical to this one, taken: it is told now, where the person
// confirms, so the tap after it is sent.
function take_unshown(key: string): Unshown | undefined {
  unshown = recent_unshown();
  const found = [...unshown].reverse().find((u) => u.key === key && u.person === person);
  if (found) unshown = unshown.filter((u) => u !== found);
  return found;
}

// A kept write's news told where the person confirms, whoever settled it first: off the banner,
// and no longer holding back the next identical confirm.
function told_here(ref: string): void {
  unshown = unshown.filter((u) => u.ref !== ref);
  dismiss_outcome(ref);
}

// Screens that show what kept writes change, read again when one is found recorded.
const found_store = create_store<{ url: string } | null>(null);
export function use_reread_on_found(prefix: string, reread: () => void): void {
  const latest = useRef(reread);
  latest.current = reread;
  useEffect(() => found_store.subscribe((f) => f?.url.startsWith(prefix) && latest.current()), [prefix]);
}

// A kept write found recorded whose outcome its own place no longer shows: a form held back
// while it couldn't be asked about says it in place; otherwise the banner names it, and an
// identical confirm is held back.
function tell_elsewhere(k: Kept, text: string): void {
  found_store.set({ url: k.url });
  if (k.person !== person) return;
  const w = k.waiting;
  if (w && w.intent.key === w.key && w.intent.ref === null && w.intent.held?.(earlier_news(text, w.again, k.made))) return;
  unshown = [...recent_unshown(), { ref: k.ref, key: k.key, person: k.person, text, made: k.made }];
  outcome_store.set([...outcome_store.get(), { ref: k.ref, text }]);
}

// A write a reading shows, by its reference, with what the reading tells of it in its answer's
// words (a payment's receipt number).
export interface FoundWrite {
  ref?: string | null;
  answer?: unknown;
}

// A reading showed these writes recorded (a bill's payments and voids): the person's left writes
// among them are settled at once, without waiting for the asks.
export function found_recorded(found: Iterable<FoundWrite>): void {
  for (const { ref, answer } of found) {
    const k = ref ? kept.get(ref) : undefined;
    if (!k?.left || !forget(k)) continue;
    if (k.intent?.ref === k.ref) k.intent.ref = null;
    k.mark_found();
    tell_elsewhere(k, k.words(answer ?? null));
  }
}

// Done with a kept write: a send of it still waiting is stopped, so the form it held is free.
function forget(k: Kept): boolean {
  for (const stop of k.sends) stop();
  return kept.delete(k.ref);
}

function leave(k: Kept): void {
  if (!kept.has(k.ref)) return;
  k.left = true;
  ask_about_left();
}

// The person's left writes on a thing (a route), oldest first.
const left_of = (url?: string) => [...kept.values()].filter((k) => k.left && (url === undefined || k.url === url) && k.person === person);

// Who is signed in on this device: kept writes are asked about, and told, only in their own
// person's session.
export function set_sure_person(id: number | null): void {
  if (id === person) return;
  person = id;
  asking.abort();
  asking = new AbortController();
  outcome_store.set([]);
  ask_about_left();
}

// Asks the main computer about the person's left writes, one after the other, until each is
// settled. An ask stopped by a change of person, or refused (the session ended), is taken up at
// the next leave or sign-in.
function ask_about_left(): void {
  const k = left_of()[0];
  if (asking_now || !k) return;
  const signal = asking.signal;
  const next = (settled: boolean) => () => {
    asking_now = false;
    if (settled || signal !== asking.signal) ask_about_left();
  };
  asking_now = true;
  settle(k, signal).then(next(true), next(false));
}

// A kept write found recorded: what the person is told, and its first answer (null when it
// could not be fetched again). `elsewhere`: a reading found it first and the banner told it.
interface Settled {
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
async function settle(k: Kept, signal: AbortSignal, once?: boolean, shown?: boolean): Promise<Settled | null> {
  const ask = linked(signal);
  try {
    const asked = was_recorded(k.ref, ask.signal, once);
    asked.catch(() => {}); // once a reading found it, the ask is stopped and nobody waits for it
    const recorded = await Promise.race([asked, k.found]);
    if (recorded === "found") return { text: k.words(null), answer: null, elsewhere: true };
    if (!recorded) {
      if (forget(k) && k.intent?.ref === k.ref) k.intent.ref = null;
      return null;
    }
  } finally {
    ask.stop();
  }
  const send = () => api.post(k.url, { ...k.body, clientRef: k.ref }, { signal });
  const answer = await (once ? send() : first_answer(send, signal)).catch((e) => {
    if (is_aborted(e) || is_unreachable(e)) throw e;
    return null;
  });
  const text = k.words(answer);
  if (forget(k) && k.person === person && !shown) {
    const form = k.intent?.ref === k.ref ? k.intent : null;
    if (form) form.ref = null;
    if (form?.told && answer !== null) form.told(answer);
    else tell_elsewhere(k, text);
  }
  return { text, answer };
}

// A signal of its own that also stops when `signal` does; `stop` stops it and lets go of `signal`.
function linked(signal: AbortSignal): { signal: AbortSignal; stop: () => void } {
  const c = new AbortController();
  const stop = () => {
    signal.removeEventListener("abort", stop);
    c.abort();
  };
  if (signal.aborted) c.abort();
  else signal.addEventListener("abort", stop, { once: true });
  return { signal: c.signal, stop };
}

const pause = (ms: number, signal: AbortSignal) =>
  new Promise<void>((done, fail) => {
    const timer = setTimeout(done, ms);
    signal.addEventListener(
      "abort",
      () => {
        clearTimeout(timer);
        fail(new DOMException("The request was stopped.", "AbortError"));
      },
      { once: true },
    );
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
async function first_answer<T>(send: () => Promise<T>, signal: AbortSignal): Promise<T> {
  for (;;) {
    try {
      return await send();
    } catch (e) {
      if (!is_unreachable(e)) throw e;
      await pause(ask_again.ms, signal);
    }
  }
}

export interface PostOptions<T> {
  // what the person is told while the write is on its way: "Taking Le30,000…"
  sending?: string;
  // what they are told when a write whose answer was lost turns out to have gone through
  recorded_note?: (answer: T) => string;
  // what they are told when it turns out to have gone through after its screen was gone,
  // naming the write ("The Le15,000 cash payment went through — receipt 54"); the answer is
  // null when the first one could not be fetched again. Without it, the sending words say it
  // ("Voiding 1 Beer went through").
  kept_note?: (answer: T | null) => string;
  // A refusal may come from a bill that changed meanwhile (paid on another device): the screen
  // reads it again before the refusal is shown, so it shows the bill as it is now.
  reread?: () => Promise<unknown>;
  // what follows the news of an identical earlier write that went through, when this confirm
  // was not sent for it: "Nothing was taken for this one: tap Take again if it is another
  // guest's."
  again?: string;
  // what the write records, when the body says more (the cash handed over, the change's
  // currency): an earlier write is the same when this is
  same?: Record<string, unknown>;
}

export interface SureWrite {
  // true while sent or checking: the confirm button stays locked
  busy: boolean;
  // what the person is told beside the button: sending, checking, or that it went through
  note: string | null;
  // the reference of the last confirm, so a screen that reads the bill can find the write there
  ref: string | null;
  // A reading of the bill showed the write: say so at once, whatever was said before, and stop
  // checking it, so the next confirm is free.
  went_through: (note: string) => void;
  // Sends the write; true once it went through (its answer went to `done`). False when it was
  // refused, didn't go through, or an identical kept write turned out to have gone through
  // first: that is said, and the next tap sends it if the person still means it.
  post: <T>(url: string, body: Record<string, unknown>, done: (answer: T) => void, options?: PostOptions<T>) => Promise<boolean>;
}

// One write on its way: `late` says it is checking from now, `told` stops its words changing by
// themselves, `end` takes them away.
export interface OnWay {
  late: () => void;
  told: () => void;
  end: () => void;
}

// Words for a write on its way: what it does at once, "checking" once it is late or a busy
// main computer's answer is being tried again.
export function use_write_words(): { words: string | null; start: (sending?: string) => OnWay } {
  const [words, set_words] = useState<string | null>(null);
  const start = useCallback((sending?: string) => {
    let open = true;
    set_words(sending ?? null);
    const late = () => {
      if (open) set_words(CHECKING);
    };
    const timer = setTimeout(late, LATE_MS);
    const told = () => {
      open = false;
      clearTimeout(timer);
    };
    return { late, told, end: () => (told(), set_words(null)) };
  }, []);
  return { words, start };
}

export function use_sure_write(set_error: ErrorSetter): SureWrite {
  const [busy, set_busy] = useState(false);
  const [note, set_note] = useState<string | null>(null);
  const [ref, set_ref] = useState<string | null>(null);
  const last = useRef<Kept | null>(null);
  const gone = useRef(new AbortController());
  // the confirm on its way or checking: a reading that shows it stops it
  const current = useRef<{ stop: () => void } | null>(null);
  const on_way = use_write_words();
  const phase = useRef<OnWay | null>(null);
  useEffect(() => {
    const controller = (gone.current = new AbortController());
    return () => {
      controller.abort();
      phase.current?.told();
      // a write still on its way or checking is now asked about for the person
      if (last.current) leave(last.current);
    };
  }, []);

  const post = useCallback(
    async <T>(url: string, body: Record<string, unknown>, done: (answer: T) => void, options: PostOptions<T> = {}) => {
      const screen = gone.current.signal;
      const confirm = (current.current = linked(screen));
      const signal = confirm.signal;
      set_busy(true);
      set_error(null);
      set_note(null);
      let k: Kept | null = null;
      try {
        // the person's left writes on the same thing are settled first. An identical one that
        // went through is told here and this one is not sent; a different one is told in the
        // banner and this one goes after it. So is one that went through unseen a while ago.
        const intent = intent_key(url, options.same ?? body);
        let said = "";
        for (const earlier of left_of(url)) {
          const same = earlier.key === intent;
          set_note(CHECKING_LAST);
          const settled = await settle(earlier, signal, false, same);
          if (!settled || !same || settled.elsewhere) continue;
          told_here(earlier.ref);
          said ||= earlier_news(settled.text, options.again ?? NOTHING_SENT, earlier.made);
        }
        set_note(null);
        const unseen = said ? undefined : take_unshown(intent);
        if (unseen) {
          told_here(unseen.ref);
          said = earlier_news(unseen.text, options.again ?? NOTHING_SENT, unseen.made);
        }
        if (said) {
          if (options.reread) await options.reread().catch(() => {});
          set_note(said);
          return false;
        }
        const write = (k = last.current = keep(url, body, intent, options.kept_note as (answer: never) => string, options.sending));
        set_ref(write.ref);
        const words = (phase.current = on_way.start(options.sending));
        const send = () => api.post<T>(url, { ...body, clientRef: write.ref }, { signal, on_retry: words.late }) as Promise<T>;
        const tell = (text: string | null) => {
          words.end();
          set_note(text);
        };
        let answer: T;
        try {
          answer = await send();
        } catch (e) {
          if (!is_unreachable(e)) throw e;
          words.late();
          if (!(await was_recorded(write.ref, signal))) {
            // the main computer closed the reference: the retry is a new intent
            forget(write);
            tell(null);
            set_error(NOT_THROUGH);
            return false;
          }
          answer = await first_answer(send, signal);
          tell(options.recorded_note ? options.recorded_note(answer) : WENT_THROUGH);
          forget(write);
          done(answer);
          return true;
        }
        // a reading of the bill may have told the outcome meanwhile: that stays
        words.end();
        forget(write);
        done(answer);
        return true;
      } catch (e) {
        if (is_aborted(e)) {
          // the screen is gone before the outcome was shown: it is asked about for the person
          // (a reading that showed it has forgotten it already)
          if (k) leave(k);
          return false;
        }
        // a refusal wrote nothing: a new try is a new intent
        if (k) forget(k);
        if (options.reread) await options.reread().catch(() => {});
        phase.current?.end();
        set_note(null);
        set_error(error_text(e));
        return false;
      } finally {
        confirm.stop();
        if (!screen.aborted) set_busy(false);
      }
    },
    [set_error],
  );

  const went_through = useCallback(
    (text: string) => {
      if (last.current) forget(last.current);
      current.current?.stop();
      phase.current?.end();
      set_error(null);
      set_note(text);
    },
    [set_error],
  );
  return { busy, note: on_way.words ?? note, ref, went_through, post };
}

// A write sent without the checking step (the floor's table moves and joins, a bill closed from
// the night's close, the stock forms, bookings and events), under its form's intent. One whose
// answer is lost is kept and asked about like the others, told to its form if that still shows
// it, else named in the banner (`words`). Saving the very same form again is that very save and
// gets its first answer. Any other confirm is sent at once, except one identical to a kept write
// on the same route, or to one that went through unseen a while ago: the kept one is settled
// first, and when it went through this one is not sent and the form says so (a `NotSentError`,
// the next save sends it). When the kept one can't be asked about, nothing is sent either, and
// once it is found recorded the form says so in place of "try again". The answer is always this
// form's own write's, and only while the form still shows that write: an answer that comes after
// the form moved on (saved, left, changed) goes to the banner, and the form is not touched (an
// AbortError, which forms pass over).
export class NotSentError extends Error {}

export async function post_once<T>(
  url: string,
  body: Record<string, unknown>,
  intent: Intent,
  options: { words: (answer: T | null) => string; again?: string; signal?: AbortSignal; same?: Record<string, unknown> },
): Promise<T> {
  const signal = options.signal ?? new AbortController().signal;
  // the form's write (the very save is this again) and what it records (an earlier one is the same)
  const key = intent_key(url, body);
  const same = intent_key(url, options.same ?? body);
  const again = options.again ?? NOTHING_SENT;
  if (intent.key !== key) intent.ref = null;
  if (intent.ref === null) {
    for (const earlier of left_of(url).filter((k) => k.key === same)) {
      const settled = await settle(earlier, signal, true, true).catch((e) => {
        if (!is_unreachable(e)) throw e;
        // said in place of this once the background finds it recorded
        intent.key = key;
        earlier.waiting = { intent, key, again };
        throw new NotSentError(NOT_CHECKED);
      });
      if (!settled || settled.elsewhere) continue;
      told_here(earlier.ref);
      throw new NotSentError(earlier_news(settled.text, again, earlier.made));
    }
    const unseen = take_unshown(same);
    if (unseen) {
      told_here(unseen.ref);
      throw new NotSentError(earlier_news(unseen.text, again, unseen.made));
    }
  }
  const ref = (intent.ref ??= make_client_ref());
  intent.key = key;
  // the very save again: no longer asked about in the background while it is on its way
  const k = kept.get(ref) ?? keep(url, body, same, options.words as (answer: never) => string, undefined, ref);
  k.intent = intent;
  k.left = false;
  let answer: T;
  const send = linked(signal);
  k.sends.add(send.stop);
  try {
    answer = (await api.post<T>(url, { ...body, clientRef: ref }, { signal: send.signal })) as T;
  } catch (e) {
    if (is_unreachable(e) || is_aborted(e)) leave(k);
    else {
      forget(k);
      if (intent.ref === ref) intent.ref = null;
    }
    throw e;
  } finally {
    k.sends.delete(send.stop);
  }
  const untold = forget(k);
  if (intent.ref === ref) {
    intent.ref = null;
    return answer;
  }
  // the form shows another write now, or was told this one already
  if (untold) tell_elsewhere(k, k.words(answer));
  throw new DOMException("The form moved on.", "AbortError");
}

// A form's intents for `post_once`, one for each thing it writes (a key: a bill, a table), each
// renewed once the form is left; `told` shows the form's own write found recorded in the
// background as its answer, `held` its error line's words for a write held back.
export function use_intents<T>(told: (answer: T) => void, held?: (text: string) => void): (key?: string | number) => Intent {
  const intents = useRef(new Map<string | number, Intent>()).current;
  const latest = useRef({ told, held });
  latest.current = { told, held };
  useEffect(
    () => () => {
      for (const intent of intents.values()) Object.assign(intent, { ref: null, key: null, told: null, held: null });
      intents.clear();
    },
    [intents],
  );
  return useCallback(
    (key: string | number = "") => {
      let intent = intents.get(key);
      if (!intent) {
        intent = {
          ref: null,
          key: null,
          told: (answer) => latest.current.told(answer as T),
          held: (text) => {
            latest.current.held?.(text);
            return latest.current.held !== undefined;
          },
        };
        intents.set(key, intent);
      }
      return intent;
    },
    [intents],
  );
}

// A form's one intent. `shows`: the write the form would send now; once it shows another (an
// edit, another place), the write it sent is no longer its own and is told in the banner.
export function use_intent<T>(told: (answer: T) => void, shows?: [url: string, body: Record<string, unknown>], held?: (text: string) => void): Intent {
  const intent = use_intents(told, held)();
  if (shows && intent.key !== null && intent_key(...shows) !== intent.key) intent.ref = intent.key = null;
  return intent;
}
