import { useState } from "preact/hooks";
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import { test_root } from "../test_dom";
import { changes, fake_server, refused } from "../test_server";
import { CHECKING, LATE_MS, NOT_THROUGH, use_sure_write, type SureWrite } from "./sure_write";

const page = test_root();
const server = fake_server();
let write: SureWrite;
let shown: { note: string | null; error: string | null; busy: boolean };

function Probe() {
  const [error, set_error] = useState<string | null>(null);
  write = use_sure_write(set_error);
  shown = { note: write.note, error, busy: write.busy };
  return null;
}

const URL = "/api/orders/7/payments";
// The main computer, with what it recorded by reference; `lose` drops the next answers after
// the write was done.
function main_computer() {
  const recorded = new Map<string, { receiptNo: number }>();
  const state = { lose: 0, down: 0, done: 0 };
  server.routes[`POST ${URL}`] = (body) => {
    const ref = (body as { clientRef: string }).clientRef;
    if (state.down > 0) {
      state.down--;
      throw new TypeError("Failed to fetch");
    }
    if (!recorded.has(ref)) recorded.set(ref, { receiptNo: ++state.done });
    if (state.lose > 0) {
      state.lose--;
      throw new TypeError("Failed to fetch");
    }
    return recorded.get(ref);
  };
  return { recorded, state };
}

// The check of a reference answers from what the main computer recorded, once `held` lets it.
function answer_checks(recorded: Map<string, unknown>, held: Promise<void> = Promise.resolve()) {
  const CHECK = "GET /api/client-refs/";
  server.routes = new Proxy(server.routes, {
    get: (routes, key: string) =>
      key.startsWith(CHECK)
        ? async () => {
            await held;
            return { recorded: recorded.has(key.slice(CHECK.length)) };
          }
        : routes[key],
  });
}
const refs = () => changes(server.sent).map((s) => (s.body as { clientRef: string }).clientRef);

async function post(body: Record<string, unknown>) {
  let ok = false;
  await act(async () => {
    ok = await write.post(URL, body, () => {});
  });
  return ok;
}

describe("a money write", () => {
  it("asks whether a write with a lost answer went through, and fetches its first answer under the same reference", async () => {
    const main = main_computer();
    main.state.lose = 1;
    let release!: () => void;
    answer_checks(main.recorded, new Promise<void>((r) => (release = r)));
    page.draw(<Probe />);
    const answers: unknown[] = [];
    let sent!: Promise<boolean>;
    await act(async () => {
      sent = write.post<{ receiptNo: number }>(URL, { amount: 200 }, (a) => answers.push(a), { recorded_note: (a) => `receipt ${a.receiptNo}` });
      await new Promise((r) => setTimeout(r, 20));
    });
    // the answer is unknown: the button stays locked and the person is told
    expect(shown).toEqual({ note: CHECKING, error: null, busy: true });
    release();
    await act(async () => void (await sent));
    expect(answers).toEqual([{ receiptNo: 1 }]);
    expect(main.recorded.size).toBe(1);
    expect(new Set(refs()).size).toBe(1);
    expect(refs()).toHaveLength(2);
    expect(shown).toEqual({ note: "receipt 1", error: null, busy: false });
  });

  it("says a write that never arrived didn't go through, and each confirm after an outcome goes under a new reference", async () => {
    const main = main_computer();
    main.state.down = 1;
    answer_checks(main.recorded);
    page.draw(<Probe />);
    expect(await post({ amount: 200 })).toBe(false);
    expect(shown).toEqual({ note: null, error: NOT_THROUGH, busy: false });
    // the main computer closed the first reference when it said "not recorded": the retry
    // must not go under it
    expect(await post({ amount: 200 })).toBe(true);
    expect(shown.note).toBeNull();
    // the next guest's share of the same amount is another payment
    expect(await post({ amount: 200 })).toBe(true);
    const [first, retry, next] = refs();
    expect(new Set([first, retry, next]).size).toBe(3);
    expect(main.recorded.size).toBe(2);
  });

  it("takes the word of a bill reading that shows the write, whatever it said before", async () => {
    const main = main_computer();
    main.state.down = 1;
    answer_checks(main.recorded);
    page.draw(<Probe />);
    expect(await post({ amount: 200 })).toBe(false);
    expect(shown.error).toBe(NOT_THROUGH);
    const ref = write.ref;
    act(() => write.went_through("It went through: receipt 4."));
    expect(shown).toEqual({ note: "It went through: receipt 4.", error: null, busy: false });
    // told: the next confirm is a new intent
    expect(await post({ amount: 200 })).toBe(true);
    expect(write.ref).not.toBe(ref);
  });

  it("says what it does while on its way, and that it checks once late or while a busy main computer is asked again", async () => {
    vi.useFakeTimers();
    try {
      const answers: ((r: unknown) => void)[] = [];
      let busy_once = true;
      server.routes[`POST ${URL}`] = () => {
        if (busy_once && answers.length === 1) {
          busy_once = false;
          return refused("tidying", 503);
        }
        return new Promise((r) => answers.push(r));
      };
      page.draw(<Probe />);
      for (const busy_first of [false, true]) {
        let sent!: Promise<boolean>;
        act(() => void (sent = write.post(URL, { amount: busy_first ? 300 : 200 }, () => {}, { sending: "Taking Le200…" })));
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        expect(shown).toEqual({ note: busy_first ? CHECKING : "Taking Le200…", error: null, busy: true });
        await act(async () => void (await vi.advanceTimersByTimeAsync(busy_first ? 5000 : LATE_MS)));
        expect(shown).toEqual({ note: CHECKING, error: null, busy: true });
        await act(async () => {
          answers[answers.length - 1]({ receiptNo: 1 });
          await sent;
        });
        expect(shown).toEqual({ note: null, error: null, busy: false });
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a refusal, and the next try is a new reference", async () => {
    server.routes[`POST ${URL}`] = () => refused("the cash handed over is less than the amount");
    page.draw(<Probe />);
    expect(await post({ amount: 300 })).toBe(false);
    expect(shown.error).toBe("the cash handed over is less than the amount");
    expect(await post({ amount: 300 })).toBe(false);
    const [first, second] = refs();
    expect(second).not.toBe(first);
  });
});
