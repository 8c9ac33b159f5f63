// A write that takes money or changes a bill, sent so that a lost answer never does it twice.
//
// Each confirm gets one client reference, kept until its outcome is shown; a resend while the
// outcome is unknown (the dialog closed and opened again, the first answer fetched) goes with
// the same reference, which the server answers from the first, so nothing is written twice.
// Once the person was told the outcome, recorded or not, the next confirm is a new intent with
// a new reference, even with the same amount, method and bill: the next guest's share is
// another payment.
//
// While the write is on its way the person is told what it does ("Taking Le30,000…"). When the
// answer is late, lost, or a busy main computer's 503 is tried again, the write is "checking":
// the confirm button stays locked, and once the main computer answers again after a lost answer
// the device asks it whether the reference was recorded. Recorded: the same request is sent
// again to fetch the first answer, which then goes to the screen as if it had arrived the first
// time. Not recorded: the main computer has
// closed the reference in the same step, so the original request, should it still arrive,
// writes nothing; the person is told and may try again, under a new reference.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { api, error_text, is_aborted, is_unreachable } from "./api";
import type { ErrorSetter } from "./action";
import { make_client_ref } from "./outbox";

export const CHECKING = "Checking whether it went through…";
export const NOT_THROUGH = "It didn't go through. You can try again.";
export const WENT_THROUGH = "It went through.";

const CHECK_AGAIN_MS = 1500;
// An answer not back by then is late: the person is told it is being checked.
export const LATE_MS = 4000;

// The references of intents whose answer is not known yet, by intent, for this page: closing
// and opening a dialog again keeps them.
const pending = new Map<string, string>();

// The intent's key: the request and its body, without what does not change what is written
// (the manager's PIN that approves it).
export function intent_key(url: string, body: Record<string, unknown>): string {
  return url + " " + JSON.stringify(body, (k, v) => (k === "approval" ? undefined : v));
}

export function reference_for(intent: string): string {
  let ref = pending.get(intent);
  if (ref === undefined) pending.set(intent, (ref = make_client_ref()));
  return ref;
}

export function forget_intent(intent: string): void {
  pending.delete(intent);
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

// Whether the main computer recorded the reference; asks until it answers.
export async function was_recorded(ref: string, signal: AbortSignal): Promise<boolean> {
  for (;;) {
    try {
      const answer = await api.get<{ recorded?: unknown }>(`/api/client-refs/${encodeURIComponent(ref)}`, { signal });
      return answer?.recorded === true;
    } catch (e) {
      if (!is_unreachable(e)) throw e;
      await pause(CHECK_AGAIN_MS, signal);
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
      await pause(CHECK_AGAIN_MS, signal);
    }
  }
}

export interface PostOptions<T> {
  // what the person is told while the write is on its way: "Taking Le30,000…"
  sending?: string;
  // what they are told when a write whose answer was lost turns out to have gone through
  recorded_note?: (answer: T) => string;
  // A refusal may come from a bill that changed meanwhile (paid on another device): the screen
  // reads it again before the refusal is shown, so it shows the bill as it is now.
  reread?: () => Promise<unknown>;
}

export interface SureWrite {
  // true while sent or checking: the confirm button stays locked
  busy: boolean;
  // what the person is told beside the button: sending, checking, or that it went through
  note: string | null;
  // the reference of the last confirm, so a screen that reads the bill can find the write there
  ref: string | null;
  // A reading of the bill showed the write: say so at once, whatever was said before.
  went_through: (note: string) => void;
  // Sends the write; true once it went through (its answer went to `done`).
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
  const last = useRef<{ ref: string; intent: string } | null>(null);
  const gone = useRef(new AbortController());
  const on_way = use_write_words();
  const phase = useRef<OnWay | null>(null);
  useEffect(() => {
    const controller = (gone.current = new AbortController());
    return () => {
      controller.abort();
      phase.current?.told();
    };
  }, []);

  const post = useCallback(
    async <T>(url: string, body: Record<string, unknown>, done: (answer: T) => void, options: PostOptions<T> = {}) => {
      const intent = intent_key(url, body);
      const ref = reference_for(intent);
      last.current = { ref, intent };
      set_ref(ref);
      const signal = gone.current.signal;
      const words = (phase.current = on_way.start(options.sending));
      const send = () => api.post<T>(url, { ...body, clientRef: ref }, { signal, on_retry: words.late }) as Promise<T>;
      const tell = (text: string | null) => {
        words.end();
        set_note(text);
      };
      set_busy(true);
      set_error(null);
      set_note(null);
      try {
        let answer: T;
        try {
          answer = await send();
        } catch (e) {
          if (!is_unreachable(e)) throw e;
          words.late();
          if (!(await was_recorded(ref, signal))) {
            // the main computer closed the reference: the retry is a new intent
            forget_intent(intent);
            tell(null);
            set_error(NOT_THROUGH);
            return false;
          }
          answer = await first_answer(send, signal);
          tell(options.recorded_note ? options.recorded_note(answer) : WENT_THROUGH);
          forget_intent(intent);
          done(answer);
          return true;
        }
        // a reading of the bill may have told the outcome meanwhile: that stays
        words.end();
        forget_intent(intent);
        done(answer);
        return true;
      } catch (e) {
        if (is_aborted(e)) return false;
        // a refusal wrote nothing: a new try is a new intent
        forget_intent(intent);
        if (options.reread) await options.reread().catch(() => {});
        tell(null);
        set_error(error_text(e));
        return false;
      } finally {
        if (!signal.aborted) set_busy(false);
      }
    },
    [set_error],
  );

  const went_through = useCallback(
    (text: string) => {
      if (last.current) forget_intent(last.current.intent);
      phase.current?.end();
      set_error(null);
      set_note(text);
    },
    [set_error],
  );
  return { busy, note: on_way.words ?? note, ref, went_through, post };
}

// A write sent without the checking step (the floor's table moves and joins): its reference is
// still kept per intent, so tapping it again after a lost answer does it once.
export async function post_once<T>(url: string, body: Record<string, unknown>, options?: { signal?: AbortSignal }): Promise<T | undefined> {
  const intent = intent_key(url, body);
  const answer = await api.post<T>(url, { ...body, clientRef: reference_for(intent) }, options);
  forget_intent(intent);
  return answer;
}
