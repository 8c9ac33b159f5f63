import { useState } from "preact/hooks";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { test_root } from "../test_dom";
import { confirmed_at_made, MADE } from "../test_clock";
import { changes, fake_server, refused } from "../test_server";
import { WRITE_TIMEOUT_MS } from "./api";
import { written_refs } from "./bill";
import { drop_page } from "./write_asks";
import { order } from "./bill.fixture";
import {
  ask_again,
  CHECKING,
  CHECKING_LAST,
  confirm_clock,
  earlier_news,
  LATE_MS,
  NOT_CHECKED,
  NOT_THROUGH,
  NOTHING_SENT,
  NotSentError,
  post_once,
  set_sure_person,
  dismiss_outcome,
  found_recorded,
  use_intent,
  use_outcome_notes,
  use_sure_write,
  UNSHOWN_MS,
  type Intent,
  type SureWrite,
} from "./sure_write";
import * as first_tab from "./sure_write";

const page = test_root();
const server = fake_server();
confirmed_at_made();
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
function main_computer(url = URL) {
  const recorded = new Map<string, { receiptNo: number }>();
  const state = { lose: 0, down: 0, done: 0, late: 0, held: 0 };
  // answers held until they land
  const landing: (() => void)[] = [];
  server.routes[`POST ${url}`] = (body) => {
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
    // an answer later than anything the test waits for
    if (state.late > 0) {
      state.late--;
      return new Promise(() => {});
    }
    if (state.held > 0) {
      state.held--;
      return new Promise((done) => landing.push(() => done(recorded.get(ref))));
    }
    return recorded.get(ref);
  };
  return { recorded, state, land: () => landing.splice(0).forEach((l) => l()) };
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

async function post(body: Record<string, unknown>, url = URL) {
  let ok = false;
  await act(async () => {
    ok = await write.post(url, body, () => {});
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

  it("frees the confirm at once when a reading shows the write while it still checks", async () => {
    const main = main_computer();
    main.state.lose = 1;
    held_checks(main.recorded);
    page.draw(<Probe />);
    let sent!: Promise<boolean>;
    await act(async () => {
      sent = write.post(URL, { amount: 200 }, () => {});
      await vi.waitFor(() => expect(checks().length).toBe(1));
    });
    expect(shown.busy).toBe(true);
    act(() => write.went_through("It went through: receipt 1."));
    expect(await sent).toBe(false);
    expect(shown).toEqual({ note: "It went through: receipt 1.", error: null, busy: false });
    // the next guest's equal share is sent at once, without asking about the first again
    expect(await post({ amount: 200 })).toBe(true);
    expect([main.recorded.size, checks().length]).toEqual([2, 1]);
  });

  it.each([
    ["the cash handed over", { tendered: 20000 }, {}, true],
    ["the amount", {}, { amount: 14000 }, false],
    ["the method", {}, { method: "CARD" }, false],
  ])("counts a payment retyped with another %s as the same write only when it records the same", async (_, first_extra, next_extra, same) => {
    const main = main_computer();
    main.state.lose = 1;
    const asks = held_checks(main.recorded);
    const pay = (extra: Record<string, unknown>) => {
      const body = { method: "CASH", amount: 15000, ...extra };
      return { body, same: { method: body.method, amount: body.amount, currency: "LOCAL" } };
    };
    const first = pay(first_extra);
    screen(true);
    await act(async () => {
      void write.post(URL, first.body, () => {}, { same: first.same, kept_note: () => "The Le15,000 cash payment went through" });
      await vi.waitFor(() => expect(checks().length).toBeGreaterThan(0));
    });
    screen(false);
    asks.release();
    await vi.waitFor(() => expect(notes).toEqual(["The Le15,000 cash payment went through"]));

    screen(true);
    const next = pay(next_extra);
    let ok!: boolean;
    await act(async () => void (ok = await write.post(URL, next.body, () => {}, { same: next.same })));
    expect([ok, main.recorded.size]).toEqual(same ? [false, 1] : [true, 2]);
    if (same) expect(shown.note).toBe(earlier_news("The Le15,000 cash payment went through", NOTHING_SENT, MADE));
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

// Each test is another person on the device: what one kept waits for them alone.
let someone = 100;
beforeEach(() => set_sure_person(++someone));

let notes: string[] = [];
function Notes() {
  notes = use_outcome_notes().map((n) => n.text);
  return null;
}
// The dialog (the probe) open or closed, with the frame's notes always there.
const screen = (open: boolean) => page.draw(<>{open ? <Probe /> : null}<Notes /></>);

// A release for held checks, and the checks asked so far.
function held_checks(recorded: Map<string, unknown>) {
  let release!: () => void;
  answer_checks(recorded, new Promise<void>((r) => (release = r)));
  return { release: () => release() };
}
const checks = () => server.sent.filter((s) => s.method === "GET" && s.url.startsWith("/api/client-refs/"));
// A reload once the writes' send's time is over: without Web Locks the page can't tell whether
// the one before it still sends them, so it asks about them only from then on.
function reload_after_send(): void {
  drop_page();
  confirm_clock.now = () => MADE + WRITE_TIMEOUT_MS;
}

// Sends the write, whose answer is lost after the main computer took it, and closes the dialog
// while it checks.
async function lost_and_closed(url: string, body: Record<string, unknown>, main: ReturnType<typeof main_computer>) {
  main.state.lose = 1;
  screen(true);
  await act(async () => {
    void write.post(url, body, () => {}, { kept_note: (a: { receiptNo: number } | null) => `The write went through${a ? ` — receipt ${a.receiptNo}` : ""}` });
    await vi.waitFor(() => expect(main.recorded.size).toBe(1));
    await vi.waitFor(() => expect(checks().length).toBeGreaterThan(0));
  });
  screen(false);
}

const KINDS: [string, string, Record<string, unknown>][] = [
  ["a payment", "/api/orders/7/payments", { method: "CASH", amount: 15000 }],
  ["settling a bill of nothing", "/api/orders/7/payments", { method: "CASH" }],
  ["a door entry", "/api/door/entries", { people: 1, method: "CASH", amount: 50000 }],
  ["a void", "/api/orders/7/void", { itemId: 3, quantity: 1, reason: "Wrong item entered", returnToStock: true }],
  ["a discount", "/api/orders/7/discount", { amount: 100, reason: "owner's guest" }],
  ["a split", "/api/orders/7/split", { items: [{ itemId: 3, quantity: 1 }], toOrderId: null }],
  ["a merge", "/api/orders/7/merge", { intoOrderId: 8 }],
  ["a deposit", "/api/reservations/4/deposits", { method: "CASH", amount: 100000 }],
  ["a deposit used on a bill", "/api/orders/7/use-deposit", {}],
  ["cancelling a bill", "/api/orders/7/cancel", {}],
  ["voiding a payment", "/api/payments/9/void", { reason: "wrong bill" }],
];

describe("a write whose outcome was not shown", () => {
  it.each([
    ["went through", true],
    ["never arrived", false],
  ])("that %s is settled before the next confirm of its kind, which waits while it can't be asked", async (_, arrived) => {
    const main = main_computer();
    const held = held_checks(main.recorded);
    if (arrived) await lost_and_closed(URL, { amount: 200 }, main);
    else {
      main.state.down = 1;
      screen(true);
      await act(async () => {
        void write.post(URL, { amount: 200 }, () => {});
        await vi.waitFor(() => expect(checks().length).toBe(1));
      });
      screen(false);
    }
    const posts = changes(server.sent).length;

    screen(true);
    let sent!: Promise<boolean>;
    await act(async () => {
      sent = write.post(URL, { amount: 200 }, () => {}, { kept_note: () => "The Le200 cash payment went through — receipt 1" });
    });
    expect(shown).toEqual({ note: CHECKING_LAST, error: null, busy: true });
    expect(changes(server.sent).length).toBe(posts);

    held.release();
    let ok!: boolean;
    await act(async () => void (ok = await sent));
    if (arrived) {
      // said here, once, with this tap's own outcome, and not taken again: the next tap is
      expect([ok, shown, notes]).toEqual([false, { note: earlier_news("The write went through — receipt 1", NOTHING_SENT, MADE), error: null, busy: false }, []]);
      expect(main.recorded.size).toBe(1);
      expect(await post({ amount: 200 })).toBe(true);
      expect(main.recorded.size).toBe(2);
    } else {
      expect([ok, shown, notes]).toEqual([true, { note: null, error: null, busy: false }, []]);
      expect(main.recorded.size).toBe(1);
    }
    expect(new Set(refs()).size).toBe(2);
  });

  it.each([
    ["within", UNSHOWN_MS, false],
    ["past", UNSHOWN_MS + 60_000, true],
  ])("found in the background, holds back an identical confirm %s the quarter hour after it", async (_, later, sent) => {
    const main = main_computer();
    const held = held_checks(main.recorded);
    await lost_and_closed(URL, { amount: 200 }, main);
    held.release();
    await vi.waitFor(() => expect(notes).toEqual(["The write went through — receipt 1"]));
    confirm_clock.now = () => MADE + later;
    screen(true);
    expect(await post({ amount: 200 })).toBe(sent);
    expect(main.recorded.size).toBe(sent ? 2 : 1);
  });

  it("shown by a reading of the bill, is named with what the reading tells of it, once", async () => {
    const main = main_computer();
    held_checks(main.recorded);
    await lost_and_closed(URL, { amount: 200 }, main);
    const [ref] = refs();
    act(() => found_recorded([{ ref: "another device's" }, { ref, answer: { receiptNo: 7 } }]));
    act(() => found_recorded([{ ref, answer: { receiptNo: 7 } }]));
    expect(notes).toEqual(["The write went through — receipt 7"]);
  });

  it.each([
    ["a split", "/api/orders/7/split", { items: [{ itemId: 3, quantity: 1 }], toOrderId: null }],
    ["a merge", "/api/orders/7/merge", { intoOrderId: 8 }],
    ["a table move", "/api/floor/tables/3/move", { toTableId: 5 }],
  ])("%s, shown by a reading of the bill under its reference, is settled without the asks", async (_, url, body) => {
    const main = main_computer(url);
    // the asks never answer
    held_checks(main.recorded);
    await lost_and_closed(url, body, main);
    const [ref] = refs();
    act(() => found_recorded(written_refs(order({ moveRefs: ["another device's", ref] }))));
    expect(notes).toEqual(["The write went through"]);
    screen(true);
    expect(await post(body, url)).toBe(false);
    expect(main.recorded.size).toBe(1);
  });

  it("is stored on the device for its person with what names it, never the manager's PIN that approved it", async () => {
    const main = main_computer("/api/orders/7/void");
    held_checks(main.recorded);
    await lost_and_closed("/api/orders/7/void", { itemId: 3, quantity: 1, reason: "spilt", approval: { userId: 2, pin: "4711" } }, main);
    const stored = localStorage.getItem(`tapfold.writes.${someone}`) ?? "";
    expect(stored).toContain(refs()[0]);
    expect(stored).not.toContain("4711");
    expect(localStorage.getItem(`tapfold.writes.${someone + 1}`)).toBeNull();
  });

  it("kept across a reload, comes back for its own person only", async () => {
    const main = main_computer();
    const held = held_checks(main.recorded);
    const first = someone;
    await lost_and_closed(URL, { amount: 200 }, main);
    reload_after_send();
    act(() => set_sure_person(++someone));
    held.release();
    screen(true);
    expect(await post({ amount: 200 })).toBe(true);
    expect([main.recorded.size, notes]).toEqual([2, []]);
    act(() => set_sure_person(first));
    await vi.waitFor(() => expect(notes).toEqual(["The write went through"]));
  });

  it("never crosses to the next person on the device, and is told to its own person when they are back", async () => {
    const main = main_computer();
    const held = held_checks(main.recorded);
    const first = someone;
    await lost_and_closed(URL, { amount: 200 }, main);

    act(() => set_sure_person(++someone));
    held.release();
    screen(true);
    expect(await post({ amount: 200 })).toBe(true);
    expect(main.recorded.size).toBe(2);
    const [theirs, , next] = refs();
    expect(next).not.toBe(theirs);
    expect(notes).toEqual([]);

    act(() => set_sure_person(first));
    await vi.waitFor(() => expect(notes).toEqual(["The write went through — receipt 1"]));
  });
});

describe("a write sent without the checking step", () => {
  const URL2 = "/api/stock/transfers";
  const TRANSFER = { fromLocationId: 1, toLocationId: 2, lines: [{ stockItemId: 3, quantity: 24 }] };
  const words = (a: { receiptNo: number } | null) => `Transfer no. ${a?.receiptNo} (2 crates of Star Beer, Store → Bar) went through`;

  // A form: its intent, and what it was told in the background.
  let form: Intent;
  let told: unknown[] = [];
  function Form({ shows }: { shows: Record<string, unknown> }) {
    form = use_intent((a) => told.push(a), [URL2, shows]);
    return null;
  }
  const draw = (shows: Record<string, unknown> | null) => page.draw(<>{shows && <Form shows={shows} />}<Notes /></>);
  beforeEach(() => void (told = []));

  // The main computer can be reached for writes, while its asks about references fail until
  // `asks.ok`.
  function flaky_asks(main: ReturnType<typeof main_computer>) {
    const asks = { ok: false };
    answer_checks(main.recorded);
    const ask = server.routes;
    server.routes = new Proxy(ask, {
      get: (routes, key: string) => (key.startsWith("GET ") && !asks.ok ? () => Promise.reject(new TypeError("Failed to fetch")) : routes[key]),
    });
    return asks;
  }
  async function save(body: Record<string, unknown>) {
    let answer: unknown;
    await act(async () => void (answer = await post_once(URL2, body, form, { words })));
    return answer;
  }
  async function lost(body: Record<string, unknown>, main: ReturnType<typeof main_computer>) {
    main.state.lose = 1;
    await expect(save(body)).rejects.toThrow("Can't reach the main computer.");
  }

  it("sent again from the very form after a lost answer, is that very save and gets its first answer", async () => {
    const main = main_computer(URL2);
    flaky_asks(main);
    draw(TRANSFER);
    await lost(TRANSFER, main);
    expect(await save(TRANSFER)).toEqual({ receiptNo: 1 });
    expect([main.recorded.size, new Set(refs()).size]).toEqual([1, 1]);
    // the next save of the form is a transfer of its own
    expect(await save(TRANSFER)).toEqual({ receiptNo: 2 });
    expect(notes).toEqual([]);
  });

  it("found recorded in the background while its form still shows it, ends that form as saved", async () => {
    const main = main_computer(URL2);
    const asks = flaky_asks(main);
    draw(TRANSFER);
    await lost(TRANSFER, main);
    asks.ok = true;
    // asked again after its pause between tries
    await vi.waitFor(() => expect(told).toEqual([{ receiptNo: 1 }]), { timeout: 10_000 });
    expect(notes).toEqual([]);
    // the form is a new intent now: the same lines again are another transfer
    expect(await save(TRANSFER)).toEqual({ receiptNo: 2 });
  });

  it.each([
    ["another note", { note: "for the terrace" }, true],
    ["another quantity", { lines: [{ stockItemId: 3, quantity: 12 }] }, false],
  ])("made again with %s after the form was left, is the same transfer only when it moves the same", async (_, change, same) => {
    const main = main_computer(URL2);
    const asks = flaky_asks(main);
    const records = (b: typeof TRANSFER) => ({ fromLocationId: b.fromLocationId, toLocationId: b.toLocationId, lines: b.lines });
    const save_as = async (body: typeof TRANSFER) => {
      let answer: unknown;
      await act(async () => void (answer = await post_once(URL2, body, form, { words, same: records(body) })));
      return answer;
    };
    draw(TRANSFER);
    main.state.lose = 1;
    await expect(save_as(TRANSFER)).rejects.toThrow("Can't reach the main computer.");
    draw(null);
    asks.ok = true;
    await vi.waitFor(() => expect(notes).toEqual([words({ receiptNo: 1 })]), { timeout: 10_000 });
    const next = { ...TRANSFER, ...change };
    draw(next);
    if (same) {
      await expect(save_as(next)).rejects.toThrow(earlier_news(words({ receiptNo: 1 }), NOTHING_SENT, MADE));
      expect(main.recorded.size).toBe(1);
    }
    expect(await save_as(next)).toEqual({ receiptNo: 2 });
  });

  it("found in the background while the very save again waits for its answer, ends the form and frees it at once", async () => {
    const main = main_computer(URL2);
    const asks = flaky_asks(main);
    draw(TRANSFER);
    await lost(TRANSFER, main);
    const taken = server.routes[`POST ${URL2}`];
    // the save again gets no answer; the background's fetch of the first answer does
    let hang = true;
    server.routes[`POST ${URL2}`] = (body) => (hang ? ((hang = false), taken(body), new Promise(() => {})) : taken(body));
    let again!: Promise<unknown>;
    act(() => void (again = save(TRANSFER).catch((e: unknown) => e)));
    asks.ok = true;
    await vi.waitFor(() => expect(told).toEqual([{ receiptNo: 1 }]), { timeout: 10_000 });
    expect(((await again) as DOMException).name).toBe("AbortError");
    expect([main.recorded.size, notes]).toEqual([1, []]);
  });

  it("answered late after its form moved on, touches the form not at all and is named in the banner", async () => {
    main_computer(URL2);
    let answer!: () => void;
    const taken = server.routes[`POST ${URL2}`];
    server.routes[`POST ${URL2}`] = async (body) => {
      await new Promise<void>((r) => (answer = r));
      return taken(body);
    };
    draw(TRANSFER);
    let late!: Promise<unknown>;
    act(() => void (late = save(TRANSFER)));
    await vi.waitFor(() => expect(answer).toBeDefined());
    // the form now shows another transfer
    draw({ ...TRANSFER, toLocationId: 3 });
    answer();
    const e = await late.catch((x: unknown) => x);
    expect(e).toBeInstanceOf(DOMException);
    expect((e as DOMException).name).toBe("AbortError");
    expect(notes).toEqual([words({ receiptNo: 1 })]);
    expect(told).toEqual([]);
  });

  // The earlier transfer is recorded on arrival but its answer held; the form is left and the same
  // transfer made again, whose check finds it recorded and fetches its first answer again.
  it.each([
    ["its late answer comes while that fetch still waits", "late answer"],
    ["that fetch finds the main computer out of reach again", "out of reach"],
  ])("left while on its way and made again, is held with the earlier one's news when %s", async (_, how) => {
    const main = main_computer(URL2);
    answer_checks(main.recorded);
    const answers: (() => void)[] = [];
    const taken = server.routes[`POST ${URL2}`];
    server.routes[`POST ${URL2}`] = async (body) => {
      const answer = taken(body);
      if (answers.length > 0 && how === "out of reach") throw new TypeError("Failed to fetch");
      await new Promise<void>((r) => answers.push(r));
      return answer;
    };
    // sent outside act: the first save's answer is still to come when the form is left
    const send = () => post_once(URL2, TRANSFER, form, { words }).catch((x: unknown) => x);
    draw(TRANSFER);
    const first = send();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    draw(null);
    draw(TRANSFER);
    const again = send();
    if (how === "late answer") {
      // the first, and its first answer fetched again by the background's ask and by this check
      await vi.waitFor(() => expect(answers).toHaveLength(3));
      answers[0]();
    }
    const held = await again;
    expect(held).toBeInstanceOf(NotSentError);
    expect((held as Error).message).toMatch(/^Earlier, transfer no\. .* went through at \d\d:\d\d\. /);
    expect(main.recorded.size).toBe(1);
    answers.forEach((a) => a());
    await first;
  });

  it("sent again while the first is still on its way, ends its form once, with the answer that came first", async () => {
    const main = main_computer(URL2);
    const answers: (() => void)[] = [];
    const taken = server.routes[`POST ${URL2}`];
    server.routes[`POST ${URL2}`] = async (body) => {
      await new Promise<void>((r) => answers.push(r));
      return taken(body);
    };
    draw(TRANSFER);
    const saves: Promise<unknown>[] = [];
    act(() => void saves.push(save(TRANSFER).catch((x: unknown) => x)));
    act(() => void saves.push(save(TRANSFER).catch((x: unknown) => x)));
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]();
    answers[0]();
    const [first, second] = await Promise.all(saves);
    expect(second).toEqual({ receiptNo: 1 });
    expect((first as DOMException).name).toBe("AbortError");
    expect([main.recorded.size, notes]).toEqual([1, []]);
  });

  it.each([
    ["left", "an identical", true, true],
    ["left", "a different", false, true],
    ["still on screen but changed to", "a different", false, false],
  ])("once the form is %s, %s form is sent or says it was not", async (_, __, identical, left) => {
    const main = main_computer(URL2);
    const asks = flaky_asks(main);
    draw(TRANSFER);
    await lost(TRANSFER, main);
    const next = identical ? TRANSFER : { ...TRANSFER, toLocationId: 3 };
    if (left) draw(null);
    draw(next);
    if (identical) {
      // the kept one can't be asked about: nothing is sent, and the form says why, not that the
      // main computer can't be reached
      await expect(save(next)).rejects.toThrow(NOT_CHECKED);
      expect(main.recorded.size).toBe(1);
      asks.ok = true;
      const refusal: unknown = await save(next).catch((e: unknown) => e);
      expect(refusal).toBeInstanceOf(NotSentError);
      expect((refusal as Error).message).toBe(earlier_news(words({ receiptNo: 1 }), NOTHING_SENT, MADE));
      expect(main.recorded.size).toBe(1);
      // the next save of it is sent
      expect(await save(next)).toEqual({ receiptNo: 2 });
      expect(notes).toEqual([]);
    } else {
      // sent at once, while the kept one still can't be asked about
      expect(await save(next)).toEqual({ receiptNo: 2 });
      asks.ok = true;
      // the kept one is named in the banner, never told to the form that shows another
      await vi.waitFor(() => expect(notes).toEqual([words({ receiptNo: 1 })]), { timeout: 10_000 });
      expect(told).toEqual([]);
    }
    expect(main.recorded.size).toBe(2);
  });
});

// Every kind of write a device may repeat, by the way it is sent: after a write whose answer was
// lost and whose outcome was then learnt one way or another (or not until the next tap), the next
// confirm is held back with words naming the earlier write when it is identical in what it writes
// and the earlier one was never shown where the person confirms, and sent otherwise; the tap
// after a held one is sent.
describe("the next confirm after a write whose answer was lost", () => {
  const NEWS = "The earlier write went through";
  const AGAIN = "Tap again for another.";
  const HELD = earlier_news(NEWS, AGAIN, MADE);
  beforeEach(() => void (ask_again.ms = 5));
  afterEach(() => void (ask_again.ms = 1500));

  // How the first write's outcome went unseen: its answer lost, its place left while it was still
  // on its way, or its answer lost and then the page reloaded.
  type How = "its answer lost" | "still on its way when the form was left" | "kept across a reload";
  const HOWS: How[] = ["its answer lost", "still on its way when the form was left", "kept across a reload"];
  interface Way {
    // the first write, whose answer is lost, and its place left before it is known
    lost: (body: Record<string, unknown>, main: ReturnType<typeof main_computer>) => Promise<void>;
    // the first write sent, its place left before its answer comes
    on_its_way: (body: Record<string, unknown>, main: ReturnType<typeof main_computer>) => Promise<void>;
    // one tap in the place opened again: true when sent; false with the words in its place
    confirm: (body: Record<string, unknown>) => Promise<{ sent: boolean; said: string | null }>;
  }
  let form: Intent;
  let words_here: string | null = null;
  function StockForm({ url, shows }: { url: string; shows: Record<string, unknown> }) {
    form = use_intent(() => {}, [url, shows], (text) => (words_here = text));
    return null;
  }
  const sure_way = (url: string): Way => ({
    lost: async (body, main) => {
      main.state.lose = 1;
      screen(true);
      await act(async () => {
        void write.post(url, body, () => {}, { kept_note: () => NEWS, again: AGAIN });
        await vi.waitFor(() => expect(checks().length).toBeGreaterThan(0));
      });
      screen(false);
    },
    on_its_way: async (body, main) => {
      main.state.late = 1;
      screen(true);
      await act(async () => {
        void write.post(url, body, () => {}, { kept_note: () => NEWS, again: AGAIN });
        await vi.waitFor(() => expect(main.recorded.size).toBe(1));
      });
      screen(false);
    },
    confirm: async (body) => {
      screen(true);
      let ok = false;
      await act(async () => void (ok = await write.post(url, body, () => {}, { kept_note: () => NEWS, again: AGAIN })));
      return { sent: ok, said: ok ? null : shown.note };
    },
  });
  const once_way = (url: string): Way => {
    const draw = (body: Record<string, unknown> | null) => page.draw(<>{body && <StockForm url={url} shows={body} />}<Notes /></>);
    const confirm = async (body: Record<string, unknown>) => {
      draw(body);
      words_here = null;
      try {
        await act(async () => void (await post_once(url, body, form, { words: () => NEWS, again: AGAIN })));
        return { sent: true, said: null };
      } catch (e) {
        return { sent: false, said: (e as Error).message };
      }
    };
    return {
      lost: async (body, main) => {
        main.state.lose = 1;
        expect(await confirm(body)).toEqual({ sent: false, said: "Can't reach the main computer." });
        draw(null);
      },
      on_its_way: async (body, main) => {
        main.state.late = 1;
        draw(body);
        await act(async () => {
          void post_once(url, body, form, { words: () => NEWS, again: AGAIN }).catch(() => {});
          await vi.waitFor(() => expect(main.recorded.size).toBe(1));
        });
        draw(null);
      },
      confirm,
    };
  };

  // The asks about references: held until released, or failing until then.
  function asks_of(recorded: Map<string, unknown>, failing: boolean) {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const asks = { failing, release: () => ((asks.failing = false), release()) };
    const CHECK = "GET /api/client-refs/";
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) =>
        key.startsWith(CHECK)
          ? async () => {
              if (asks.failing) throw new TypeError("Failed to fetch");
              await held;
              return { recorded: recorded.has(key.slice(CHECK.length)) };
            }
          : routes[key],
    });
    return asks;
  }

  const WRITES: [string, string, Record<string, unknown>, (url: string) => Way][] = [
    ...KINDS.map(([kind, url, body]): [string, string, Record<string, unknown>, (url: string) => Way] => [kind, url, body, sure_way]),
    ["a transfer", "/api/stock/transfers", { fromLocationId: 1, toLocationId: 2, lines: [{ stockItemId: 3, quantity: 2 }] }, once_way],
    ["a delivery", "/api/stock/receipts", { supplierId: 1, locationId: 1, lines: [{ stockItemId: 3, quantity: 25, unitCost: 9000 }] }, once_way],
    ["a count", "/api/stock/counts", { locationId: 1, lines: [{ stockItemId: 3, counted: 4 }] }, once_way],
    ["a write-off", "/api/stock/waste", { locationId: 1, stockItemId: 3, quantity: 1, reason: "BROKEN" }, once_way],
    ["a booking", "/api/reservations", { name: "Ada", guests: 2, date: "2026-12-16", time: "20:00" }, once_way],
    ["an event", "/api/events", { name: "Aminata 30th", date: "2026-12-19" }, once_way],
    ["a table move", "/api/floor/tables/3/move", { toTableId: 5 }, once_way],
  ];
  const KNOWN = ["the tap's own check", "the background", "the banner, read and put away", "a reading of the bill", "no ask answered until after the tap"] as const;
  const CASES = WRITES.flatMap(([kind, url, body, way]) =>
    HOWS.flatMap((how) =>
      KNOWN.flatMap((known) => [true, false].map((identical) => [kind, how, known, identical ? "an identical" : "a different", url, body, way, identical] as const)),
    ),
  );

  it.each(CASES)("%s, %s, found recorded by %s, then %s confirm", async (_, how, known, __, url, body, make_way, identical) => {
    const way = make_way(url);
    const main = main_computer(url);
    const asks = asks_of(main.recorded, known === "no ask answered until after the tap");
    if (how === "still on its way when the form was left") await way.on_its_way(body, main);
    else await way.lost(body, main);
    if (how === "kept across a reload") {
      // the page's memory is gone, the device's storage stays, and the person is signed in again
      const person = someone;
      reload_after_send();
      set_sure_person(person);
    }
    expect(main.recorded.size).toBe(1);
    const [ref] = refs();

    if (known === "the background" || known === "the banner, read and put away") {
      asks.release();
      await vi.waitFor(() => expect(notes).toEqual([NEWS]), { timeout: 10_000 });
      if (known !== "the background") act(() => dismiss_outcome(ref));
    }
    if (known === "a reading of the bill") {
      act(() => found_recorded([{ ref, answer: { receiptNo: 1 } }]));
      expect(notes).toEqual([NEWS]);
    }

    const next = identical ? body : { ...body, note: "another one" };
    let tapped = way.confirm(next);
    const waits = known === "the tap's own check" || known === "no ask answered until after the tap";
    if (waits && !(make_way === once_way && !identical)) {
      // the earlier one can't be asked about yet: nothing is sent meanwhile
      await act(async () => void (await new Promise((r) => setTimeout(r, 30))));
      expect(main.recorded.size).toBe(1);
      if (known !== "the tap's own check" && make_way === once_way) {
        // the form can't wait: it says it didn't send, and says what happened once it knows
        expect(await tapped).toEqual({ sent: false, said: NOT_CHECKED });
        asks.release();
        await vi.waitFor(() => expect(words_here).toBe(HELD), { timeout: 10_000 });
        tapped = Promise.resolve({ sent: false, said: words_here });
      } else asks.release();
    }
    const outcome = await tapped;
    if (identical) {
      expect(outcome).toEqual({ sent: false, said: HELD });
      expect([main.recorded.size, notes]).toEqual([1, []]);
      // the tap after the words is another write
      expect((await way.confirm(next)).sent).toBe(true);
    } else {
      expect(outcome).toEqual({ sent: true, said: null });
      asks.release();
      const told = known === "the banner, read and put away" ? [] : [NEWS];
      await vi.waitFor(() => expect(notes).toEqual(told), { timeout: 10_000 });
    }
    expect(main.recorded.size).toBe(2);
  });
});

// What the device keeps of a person's writes is one record of theirs, whichever of their tabs
// changes it and whoever is signed in when a write's outcome comes.
describe("the person's record on the device", () => {
  const TRANSFERS = "/api/stock/transfers";
  const WASTE = "/api/stock/waste";
  const TRANSFER = { fromLocationId: 1, toLocationId: 2, lines: [{ stockItemId: 3, quantity: 3 }] };
  const WRITE_OFF = { locationId: 2, stockItemId: 3, quantity: 1, reason: "BROKEN" };
  const words = (a: { receiptNo: number } | null) => (a ? `Transfer no. ${a.receiptNo} went through` : "The transfer went through");
  const record = (person = someone) =>
    JSON.parse(localStorage.getItem(`tapfold.writes.${person}`) ?? "{}") as { kept?: { ref: string }[]; unshown?: { ref: string }[] };
  const refs_in = (list?: { ref: string }[]) => (list ?? []).map((e) => e.ref);
  const posted = (url: string) => changes(server.sent).filter((s) => s.url === url).map((s) => (s.body as { clientRef: string }).clientRef);

  type Tab = typeof first_tab;
  // Another tab of the site: a page memory of its own on the same device storage, the person
  // signed in.
  async function second_tab(person: number | null = someone): Promise<Tab> {
    vi.resetModules();
    const tab = await import("./sure_write");
    tab.confirm_clock.now = () => MADE;
    tab.set_sure_person(person);
    return tab;
  }
  // The storage event a change in one tab raises in the others.
  const others_follow = () => act(() => void window.dispatchEvent(new StorageEvent("storage", { key: `tapfold.writes.${someone}` })));
  // A form's one save from a tab: its answer, or what it threw.
  async function save(tab: Tab, url: string, body: Record<string, unknown>, intent: Intent = { ref: null, key: null, told: null, held: null }) {
    let outcome: unknown;
    await act(async () => void (outcome = await tab.post_once(url, body, intent, { words }).catch((e: unknown) => e)));
    return outcome;
  }
  const message = (e: unknown) => (e as Error).message;

  // What the other tab does while the first keeps a transfer whose answer was lost, and whether
  // that leaves a write-off gone through unseen on the record.
  const CHANGES: [string, (tab: Tab) => Promise<void>, boolean][] = [
    ["a save", async (tab) => expect(await save(tab, WASTE, WRITE_OFF)).toEqual({ receiptNo: 1 }), false],
    [
      "a settle",
      async (tab) => {
        server.routes[`POST ${WASTE}`] = () => Promise.reject(new TypeError("Failed to fetch"));
        expect(message(await save(tab, WASTE, WRITE_OFF))).toBe("Can't reach the main computer.");
        // a reading shows it recorded
        act(() => tab.found_recorded([{ ref: posted(WASTE)[0] }]));
      },
      true,
    ],
    [
      "a forget",
      async (tab) => {
        server.routes[`POST ${WASTE}`] = () => refused("there is not that much at the Bar");
        expect(message(await save(tab, WASTE, WRITE_OFF))).toBe("there is not that much at the Bar");
      },
      false,
    ],
  ];
  const CASES = CHANGES.flatMap(([change, act_on, unseen]) => [
    ["the first", "the second", change, act_on, unseen] as const,
    ["the second", "the first", change, act_on, unseen] as const,
  ]);

  it.each(CASES)("two tabs of one person: %s keeps a transfer, %s's %s leaves it kept, and its identical transfer is held", async (keeper_is, _, __, change, unseen) => {
    const transfers = main_computer(TRANSFERS);
    main_computer(WASTE);
    const held = held_checks(transfers.recorded);
    const second = await second_tab();
    const [keeper, other] = keeper_is === "the first" ? [first_tab, second] : [second, first_tab];
    transfers.state.lose = 1;
    expect(message(await save(keeper, TRANSFERS, TRANSFER))).toBe("Can't reach the main computer.");
    // tabs without Web Locks leave it to the keeper until its send's time is over
    other.confirm_clock.now = () => MADE + WRITE_TIMEOUT_MS;
    await others_follow();
    const [transfer] = posted(TRANSFERS);

    await change(other);
    await others_follow();
    expect(refs_in(record().kept)).toEqual([transfer]);
    expect(refs_in(record().unshown)).toEqual(unseen ? posted(WASTE) : []);

    // the other tab learnt it: its identical transfer is held, once the kept one is found
    held.release();
    const refusal = await save(other, TRANSFERS, TRANSFER);
    expect(refusal).toBeInstanceOf(other.NotSentError);
    expect(message(refusal)).toBe(earlier_news("The transfer went through", NOTHING_SENT, MADE));
    expect(transfers.recorded.size).toBe(1);
  });

  // A page served over plain HTTP has no Web Locks, so no tab can tell whether another still
  // sends a write: an ask meanwhile would close its reference before it arrives, and the save
  // would be refused. However the other tab learns of it.
  const LEARNS: [string, () => Promise<Tab | null>, (tab: Tab | null) => Promise<unknown>][] = [
    ["from the first tab's change", () => second_tab(), others_follow],
    ["as it opens, or reloads", async () => null, () => second_tab()],
    ["as its person signs in there", () => second_tab(null), async (tab) => act(() => tab!.set_sure_person(someone))],
  ];
  it.each(LEARNS)("a write another tab is sending is asked about only once its send's time is over, where tabs share no locks: learnt %s", async (_, open, learn) => {
    const tab = await open();
    const transfers = main_computer(TRANSFERS);
    answer_checks(transfers.recorded);
    transfers.state.held = 1;
    const sending = save(first_tab, TRANSFERS, TRANSFER);
    await vi.waitFor(() => expect(transfers.recorded.size).toBe(1));
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    try {
      await learn(tab);
      await act(async () => void (await Promise.resolve()));
      expect(checks()).toEqual([]);
      await act(async () => void vi.advanceTimersByTime(WRITE_TIMEOUT_MS));
    } finally {
      vi.useRealTimers();
    }
    await vi.waitFor(() => expect(checks()).toHaveLength(1));
    transfers.land();
    expect(await sending).toEqual({ receiptNo: 1 });
  });

  // The same transfer tapped in a second tab while the first is on its way: the second waits
  // for it, saying so, and is held once it went through, or sent once it didn't.
  it.each([
    ["went through", true],
    ["was refused", false],
  ])("an identical save while another tab's is on its way waits for it, and is held when it %s, or sent", async (_, through) => {
    const transfers = main_computer(TRANSFERS);
    answer_checks(transfers.recorded);
    let refuse = () => {};
    if (!through) {
      let first = true;
      server.routes[`POST ${TRANSFERS}`] = () =>
        first ? ((first = false), new Promise((done) => (refuse = () => done(refused("there is not that much in the Store"))))) : { receiptNo: 2 };
    }
    transfers.state.held = 1;
    const sending = save(first_tab, TRANSFERS, TRANSFER);
    await vi.waitFor(() => expect(posted(TRANSFERS)).toHaveLength(1));
    const second = await second_tab();
    let said: string | null = null;
    let outcome: unknown;
    const again = second
      .post_once(TRANSFERS, TRANSFER, { ref: null, key: null, told: null, held: null }, { words, say: (w) => (said ??= w) })
      .then((a) => (outcome = a), (e: unknown) => (outcome = e));
    await act(async () => void (await Promise.resolve()));
    expect(said).toBe(CHECKING_LAST);
    // it never asks about the first while that is on its way
    await new Promise((r) => setTimeout(r, 50));
    expect([checks(), outcome]).toEqual([[], undefined]);

    if (through) transfers.land();
    else refuse();
    const first = await sending;
    await others_follow();
    await act(async () => void (await again));
    if (through) {
      expect(first).toEqual({ receiptNo: 1 });
      expect(message(outcome)).toBe(earlier_news("The transfer went through", NOTHING_SENT, MADE));
      expect(transfers.recorded.size).toBe(1);
    } else {
      expect(message(first)).toBe("there is not that much in the Store");
      expect(outcome).toEqual({ receiptNo: 2 });
      expect(posted(TRANSFERS)).toHaveLength(2);
    }
  });

  // A request slower than its send's time: another tab asks about its write meanwhile, closing
  // its reference, and the main computer refuses it once it arrives. Its tab tells the identical
  // transfer the other tab made since, which went through, never "try again" for it.
  it.each([
    ["tells the identical transfer made since in the other tab", true],
    ["stays refused when no other was made", false],
  ])("a save refused because another tab's ask closed its reference %s", async (_, tapped) => {
    const TOO_LATE = "that request arrived too late and was not recorded — try again";
    const recorded = new Map<string, { receiptNo: number }>();
    const closed = new Set<string>();
    let arrive = () => {};
    server.routes[`POST ${TRANSFERS}`] = (body) => {
      const ref = (body as { clientRef: string }).clientRef;
      const take = () => (closed.has(ref) ? refused(TOO_LATE) : (recorded.set(ref, { receiptNo: recorded.size + 1 }), recorded.get(ref)));
      return recorded.size + closed.size === 0 && posted(TRANSFERS).length === 1 ? new Promise((done) => (arrive = () => done(take()))) : take();
    };
    const CHECK = "GET /api/client-refs/";
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) => {
        if (!key.startsWith(CHECK)) return routes[key];
        const ref = key.slice(CHECK.length);
        return () => ({ recorded: recorded.has(ref) || (closed.add(ref), false) });
      },
    });
    const sending = save(first_tab, TRANSFERS, TRANSFER);
    await vi.waitFor(() => expect(posted(TRANSFERS)).toHaveLength(1));
    const second = await second_tab(null);
    second.confirm_clock.now = () => MADE + WRITE_TIMEOUT_MS;
    act(() => second.set_sure_person(someone));
    await vi.waitFor(() => expect(closed.size).toBe(1));
    if (tapped) expect(await save(second, TRANSFERS, TRANSFER)).toEqual({ receiptNo: 1 });
    arrive();
    const outcome = await sending;
    expect(message(outcome)).toBe(tapped ? "Transfer no. 1 went through" : TOO_LATE);
    expect(recorded.size).toBe(tapped ? 1 : 0);
  });

  // A transfer whose answer was lost, then shown recorded by a reading; or one whose form was
  // left while it was on its way, then answered late: either while another person is signed in.
  it.each([
    ["kept with its answer lost", "a reading", false],
    ["kept with its answer lost", "a reading", true],
    ["on its way as its form was left", "its late answer", false],
    ["on its way as its form was left", "its late answer", true],
  ])("a transfer %s and found recorded by %s while another person is signed in stays its person's (reloaded before they are back: %s)", async (how, _, reloaded) => {
    const main = main_computer(TRANSFERS);
    held_checks(main.recorded);
    const first = someone;
    let form!: Intent;
    function TransferForm() {
      form = use_intent(() => {}, [TRANSFERS, TRANSFER]);
      return null;
    }
    if (how === "kept with its answer lost") {
      main.state.lose = 1;
      expect(message(await save(first_tab, TRANSFERS, TRANSFER))).toBe("Can't reach the main computer.");
    } else {
      main.state.held = 1;
      page.draw(<><TransferForm /><Notes /></>);
      await act(async () => {
        void post_once(TRANSFERS, TRANSFER, form, { words }).catch(() => {});
        await vi.waitFor(() => expect(main.recorded.size).toBe(1));
      });
    }
    page.draw(<Notes />);
    const [ref] = posted(TRANSFERS);

    // the phone is locked and handed over
    act(() => set_sure_person(++someone));
    if (how === "kept with its answer lost") act(() => found_recorded([{ ref, answer: { receiptNo: 1 } }]));
    else await act(async () => main.land());
    await vi.waitFor(() => expect(refs_in(record(first).unshown)).toEqual([ref]));
    expect(refs_in(record(first).kept)).toEqual([]);
    // nothing of it told to the next person, nor holding their own equal transfer
    expect(notes).toEqual([]);
    expect(await save(first_tab, TRANSFERS, TRANSFER)).toEqual({ receiptNo: 2 });
    expect(record()).toEqual({});

    if (reloaded) drop_page();
    act(() => set_sure_person(first));
    expect(notes).toEqual(["Transfer no. 1 went through"]);
    const refusal = await save(first_tab, TRANSFERS, TRANSFER);
    expect(message(refusal)).toBe(earlier_news("Transfer no. 1 went through", NOTHING_SENT, MADE));
    expect([main.recorded.size, notes]).toEqual([2, []]);
    expect(await save(first_tab, TRANSFERS, TRANSFER)).toEqual({ receiptNo: 3 });
  });
});
