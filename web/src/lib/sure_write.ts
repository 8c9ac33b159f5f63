// A write that takes money or changes a bill, or a form's save, sent so that a lost answer never
// does it twice.
//
// Each confirm gets a new client reference. While its outcome is unknown the write is resent
// only as that very tap (the first answer fetched again), under the same reference, which the
// server answers from the first, so nothing is written twice. A reference is never taken for a
// new confirm: the next guest's share of the same amount is another payment.
//
// A write whose outcome the person was not shown (the dialog closed, the form or screen left
// while it was on its way, the answer lost) is kept with the person who made it
// (`device_writes`, which keeps it through a reload) and settled (`write_asks`). Until it is,
// the person's next confirm on the same thing (the same route) waits, saying it is checking the
// last one. Kept writes are matched to the next confirm by what they record (`same`, where the
// body says more, such as the cash handed over): only an identical one is held back when the
// kept one went through, and then the screen says both (the earlier one went through, nothing
// was sent for this one), and the next tap sends it; a different confirm is always sent, and
// the kept one's news goes to the banner. A write that went through without being shown where it
// was confirmed (found in the background, by another confirm's check, by a reading or by its
// late answer, told in the banner alone) holds back the person's next identical confirm for a
// while in the same words, wherever it is made. A kept write never crosses to another person
// signing in on the device: it waits for its own person.
//
// While the write is on its way the person is told what it does ("Taking Le30,000…", a form's
// "Saving…"). When the answer is late, lost, or a busy main computer's 503 is tried again, the
// write is "checking": the confirm button stays locked, and once the main computer answers again
// after a lost answer the device asks it whether the reference was recorded. Recorded: the same
// request is sent again to fetch the first answer, which then goes to the screen as if it had
// arrived the first time. Not recorded: the main computer has closed the reference in the same
// step, so the original request, should it still arrive, writes nothing; the person is told and
// may try again, under a new reference.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { api, error_text, is_aborted, is_unreachable, RequestError } from "./api";
import { make_client_ref } from "./outbox";
import type { ErrorSetter } from "./action";
import { forget, keep, kept_ref, left_of, news_of, note_through, take_unshown, tell_elsewhere, tell_lost, told_here, found_store, type Intent, type Kept } from "./device_writes";
import { confirm_clock, earlier_news, intent_key } from "./write_identity";
import { first_answer, leave, leave_ref, linked, settle, through_instead, was_recorded } from "./write_asks";

export { dismiss_outcome, use_outcome_notes, type Intent, type OutcomeNote } from "./device_writes";
export { ask_again, found_recorded, set_sure_person, was_recorded, type FoundWrite } from "./write_asks";
export { clock_time, confirm_clock, earlier_news, intent_key, money_same, UNSHOWN_MS, with_change } from "./write_identity";

export const CHECKING = "Checking whether it went through…";
export const CHECKING_LAST = "Checking whether the last one went through…";
export const NOT_THROUGH = "It didn't go through. You can try again.";
export const WENT_THROUGH = "It went through.";
// What a form says while its save is on its way.
export const SAVING = "Saving…";
// What an identical confirm held back by an earlier one that went through says after its news.
export const NOTHING_SENT = "Nothing was sent for this one: tap again if you mean another.";
// The same after a form's save.
export const SAVE_AGAIN = "This one was not saved: save it again if it is another.";
export const NOT_CHECKED = "Couldn't check whether the last one went through, so this one was not sent. Try again in a moment.";

// An answer not back by then is late: the person is told it is being checked.
export const LATE_MS = 4000;

// Screens that show what kept writes change, read again when one is found recorded.
export function use_reread_on_found(prefix: string, reread: () => void): void {
  const latest = useRef(reread);
  latest.current = reread;
  useEffect(() => found_store.subscribe((f) => f?.url.startsWith(prefix) && latest.current()), [prefix]);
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

// A write refused because its session ended (a 401) was not recorded: the screen that would say
// so is gone with the session, so its person's banner says it when they are back.
function ended(k: Kept, e: unknown): void {
  if (e instanceof RequestError && e.status === 401) tell_lost(k);
}

// A write answered where it was confirmed: done with it, and told to a write of another tab that
// it stands for.
function through(k: Kept, answer: unknown): void {
  forget(k);
  note_through(k, news_of(k, answer));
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
          // a different one another tab still sends is its own: this one goes at once
          if (earlier.away && !same) continue;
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
        // without words of its own a write is named by what it said on its way ("Voiding 1 Beer
        // went through")
        const words = (options.kept_note as (answer: unknown) => string) ?? (() => (options.sending ?? "The last change…").replace("…", " went through"));
        const write = (k = last.current = keep(url, body, intent, words));
        set_ref(write.ref);
        const way = (phase.current = on_way.start(options.sending));
        const send = () => api.post<T>(url, { ...body, clientRef: write.ref }, { signal, on_retry: way.late }) as Promise<T>;
        const tell = (text: string | null) => {
          way.end();
          set_note(text);
        };
        let answer: T;
        try {
          answer = await send();
        } catch (e) {
          if (!is_unreachable(e)) throw e;
          // out of reach, or past its deadline: it is no longer on its way
          write.over = true;
          way.late();
          if (!(await was_recorded(write.ref, signal))) {
            // the main computer closed the reference: the retry is a new intent
            forget(write);
            tell(null);
            set_error(NOT_THROUGH);
            return false;
          }
          answer = await first_answer(send, signal);
          tell(options.recorded_note ? options.recorded_note(answer) : WENT_THROUGH);
          through(write, answer);
          done(answer);
          return true;
        }
        // a reading of the bill may have told the outcome meanwhile: that stays
        way.end();
        through(write, answer);
        done(answer);
        return true;
      } catch (e) {
        if (is_aborted(e)) {
          // the screen is gone before the outcome was shown: it is asked about for the person
          // (a reading that showed it has forgotten it already)
          if (k) leave(k);
          return false;
        }
        // a refusal wrote nothing: a new try is a new intent; but one refused because another
        // tab settled it is told the identical write that went through since
        const truth = k ? await through_instead(k, e, signal) : null;
        if (k) forget(k);
        if (k) ended(k, e);
        if (options.reread) await options.reread().catch(() => {});
        phase.current?.end();
        set_note(truth);
        if (!truth) set_error(error_text(e));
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

export interface OnceOptions<T> {
  // the write's news should it go through after the form moved on
  words: (answer: T | null) => string;
  // what follows an identical earlier write's news when this one was not sent
  again?: string;
  signal?: AbortSignal;
  // what the write records, when the body says more
  same?: Record<string, unknown>;
  // what the form says meanwhile: checking the last one, saving, then nothing
  say?: (words: string | null) => void;
}

export async function post_once<T>(url: string, body: Record<string, unknown>, intent: Intent, options: OnceOptions<T>): Promise<T> {
  const say = options.say ?? (() => {});
  try {
    return await send_once(url, body, intent, options, say);
  } finally {
    say(null);
  }
}

async function send_once<T>(url: string, body: Record<string, unknown>, intent: Intent, options: OnceOptions<T>, say: (words: string) => void): Promise<T> {
  const signal = options.signal ?? new AbortController().signal;
  // the form's write (the very save is this again) and what it records (an earlier one is the same)
  const key = intent_key(url, body);
  const same = intent_key(url, options.same ?? body);
  const again = options.again ?? NOTHING_SENT;
  if (intent.key !== key) let_go(intent);
  if (intent.ref === null) {
    for (const earlier of left_of(url).filter((k) => k.key === same)) {
      say(CHECKING_LAST);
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
  say(SAVING);
  const ref = (intent.ref ??= make_client_ref());
  intent.key = key;
  // the very save again: no longer asked about in the background while it is on its way
  const again_sent = kept_ref(ref);
  const k = again_sent ?? keep(url, body, same, options.words as (answer: unknown) => string, ref);
  k.intent = intent;
  k.left = k.over = false;
  if (again_sent) k.sent = confirm_clock.now();
  let answer: T;
  const send = linked(signal);
  k.sends.add(send.stop);
  try {
    answer = (await api.post<T>(url, { ...body, clientRef: ref }, { signal: send.signal })) as T;
  } catch (e) {
    k.over = is_unreachable(e);
    if (k.over || is_aborted(e)) leave(k);
    else {
      const truth = await through_instead(k, e, signal);
      forget(k);
      ended(k, e);
      if (intent.ref === ref) intent.ref = null;
      if (truth) throw new NotSentError(truth);
    }
    throw e;
  } finally {
    k.sends.delete(send.stop);
  }
  const untold = forget(k);
  note_through(k, news_of(k, answer));
  if (intent.ref === ref) {
    intent.ref = null;
    return answer;
  }
  // the form shows another write now or was left, or was told this one already; a confirm
  // waiting on it goes on
  if (untold) tell_elsewhere(k, news_of(k, answer));
  k.mark_found();
  throw new DOMException("The form moved on.", "AbortError");
}

// The form no longer shows its write (left, or changed): one still on its way is kept like one
// whose answer was lost, and the form's next save is a new intent.
function let_go(intent: Intent): void {
  leave_ref(intent.ref);
  intent.ref = intent.key = null;
}

// A form's intents for `post_once`, one for each thing it writes (a key: a bill, a table), each
// renewed once the form is left; `told` shows the form's own write found recorded in the
// background as its answer, with its news, `held` its error line's words for a write held back.
export function use_intents<T>(told: (answer: T, text: string) => void, held?: (text: string) => void): (key?: string | number) => Intent {
  const intents = useRef(new Map<string | number, Intent>()).current;
  const latest = useRef({ told, held });
  latest.current = { told, held };
  useEffect(
    () => () => {
      for (const intent of intents.values()) {
        let_go(intent);
        Object.assign(intent, { told: null, held: null });
      }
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
          told: (answer, text) => latest.current.told(answer as T, text),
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
export function use_intent<T>(told: (answer: T, text: string) => void, shows?: [url: string, body: Record<string, unknown>], held?: (text: string) => void): Intent {
  const intent = use_intents(told, held)();
  if (shows && intent.key !== null && intent_key(...shows) !== intent.key) let_go(intent);
  return intent;
}
