import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hook_value } from "../test_dom";
import type { OutboxRound } from "./outbox";
import { waiting_round } from "./outbox.fixture";

type Outbox = typeof import("./outbox");

const KEY = "tapfold.outbox";
const MARIAMA = { id: 3, name: "Mariama" };
const SAM = { id: 9, name: "Sam" };

const round = (ref: string, change: Partial<OutboxRound> = {}) => waiting_round(ref, MARIAMA, change);

const { takenBy: _, queuedAt: __, failed: ___, ...new_round } = round("new");

// The main computer as the outbox sees it: each request is noted, and `answer` decides.
interface Call {
  url: string;
  body: any;
  signal: AbortSignal;
}
let calls: Call[];
let answer: (call: Call) => Response | Promise<Response>;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const refusal = (status: number, error: string) => json({ error }, status);
const no_answer = () => Promise.reject(new TypeError("Failed to fetch"));
const stall = (call: Call) =>
  new Promise<Response>((_, fail) =>
    call.signal.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError"))),
  );
const items_calls = () => calls.filter((c) => c.url.endsWith("/items"));
const sent_refs = () => items_calls().map((c) => c.body.clientRef);

// The outbox reads storage when the page loads, so each case loads it afresh.
async function load(stored: unknown, person: { id: number; name: string } | null = MARIAMA): Promise<Outbox> {
  localStorage.setItem(KEY, typeof stored === "string" ? stored : JSON.stringify(stored));
  vi.resetModules();
  const outbox = await import("./outbox");
  outbox.set_outbox_person(person);
  return outbox;
}

const stored = () => JSON.parse(localStorage.getItem(KEY)!) as OutboxRound[];

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  answer = (c) => json({ id: Number(/orders\/(\d+)/.exec(c.url)?.[1] ?? 21), lines: [] });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const call = { url, body: init.body ? JSON.parse(String(init.body)) : undefined, signal: init.signal! };
      calls.push(call);
      return answer(call);
    }),
  );
});

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("sending", () => {
  it("sends an offline bill's rounds in the order taken, each under its own clientRef, the bill under its own", async () => {
    const create = { kind: "TABLE", label: "T9", covers: 2, note: "", tableId: 9, barId: null, clientRef: "dev-bill" };
    const outbox = await load(["a", "b", "c"].map((ref) => round(ref, { orderId: null, create })));
    const heard: string[] = [];
    outbox.on_round_sent((order, r) => heard.push(`${r.ref}:${(order as { id: number }).id}`));
    await outbox.flush_outbox();
    expect(calls.map((c) => c.url)).toEqual([
      "/api/orders",
      "/api/orders/21/items",
      "/api/orders",
      "/api/orders/21/items",
      "/api/orders",
      "/api/orders/21/items",
    ]);
    expect(calls.filter((c) => c.url === "/api/orders").every((c) => c.body.clientRef === "dev-bill")).toBe(true);
    expect(items_calls().map((c) => c.body)).toEqual(
      ["a", "b", "c"].map((ref) => ({ items: round(ref).items, clientRef: ref })),
    );
    expect(heard).toEqual(["a:21", "b:21", "c:21"]);
    expect(stored()).toEqual([]);
  });

  it("gives each bill opened offline its own negative id, the same for the same reference", async () => {
    const outbox = await load([]);
    const ids = ["dev-a", "dev-b", "dev-a", "dev-c"].map(outbox.local_order_id);
    expect(ids).toEqual([-1, -2, -1, -3]);
    expect(outbox.make_client_ref()).toMatch(/^dev-[0-9a-f-]{36}$/);
  });

  it("fails a round whose bill got no id, and goes on", async () => {
    answer = (c) => (c.url === "/api/orders" ? json({}) : json({ id: 4 }));
    const outbox = await load([round("a", { orderId: null, create: { clientRef: "x" } }), round("b")]);
    await outbox.flush_outbox();
    expect(stored()).toEqual([round("a", { orderId: null, create: { clientRef: "x" }, failed: "no bill for this round" })]);
    expect(sent_refs()).toEqual(["b"]);
  });

  it.each([
    ["an ended session (401)", () => refusal(401, "sign in again")],
    ["the LAN gate (403)", () => refusal(403, "forbidden")],
    ["a time-out (408)", () => refusal(408, "request timeout")],
    ["the settings lock (423)", () => refusal(423, "settings are locked - enter the publisher PIN")],
    ["too many requests (429)", () => refusal(429, "too many requests")],
    ["a 409 without the server's words", () => new Response("<html>", { status: 409 })],
    ["a server fault (500)", () => refusal(500, "internal server error")],
    ["a bad gateway (502)", () => new Response("<html>", { status: 502 })],
    ["no answer", no_answer],
  ])("pauses the queue on %s: nothing is failed and later rounds wait", async (_, pause) => {
    answer = pause;
    const outbox = await load([round("a"), round("b")]);
    await outbox.flush_outbox();
    expect(sent_refs()).toEqual(["a"]);
    expect(stored()).toEqual([round("a"), round("b")]);

    // the 5-second retries go on until the main computer takes them
    answer = () => json({ id: 4 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent_refs()).toEqual(["a", "a", "b"]);
    expect(stored()).toEqual([]);
  });

  it.each([400, 404, 409, 422])("marks only the round refused with %i, and sends the rest", async (status) => {
    answer = (c) => (c.body.clientRef === "b" ? refusal(status, "bad request: that bill is closed") : json({ id: 4 }));
    const outbox = await load([round("a"), round("b"), round("c")]);
    await outbox.flush_outbox();
    expect(sent_refs()).toEqual(["a", "b", "c"]);
    expect(stored()).toEqual([round("b", { failed: "that bill is closed" })]);
  });

  // Items refused by a bill that closed meanwhile may go to another bill: the round keeps which
  // bill refused it, also one opened on this device, and whether that bill reads as closed.
  it.each([
    ["a paid bill", round("a"), "PAID", { failed: "order #12 is already closed", billClosed: true }],
    ["an open bill", round("a"), "OPEN", { failed: "order #12 is already closed" }],
    ["a bill opened on this device", round("a", { orderId: null, create: { clientRef: "x" } }), "CANCELLED",
      { failed: "order #12 is already closed", orderId: 21, billClosed: true }],
  ])("notes which bill refused a round and whether it is closed: %s", async (_, waiting, status, change) => {
    answer = (c) =>
      c.url.endsWith("/items") ? refusal(400, "bad request: order #12 is already closed") : json({ id: c.url === "/api/orders" ? 21 : 4, status });
    const outbox = await load([waiting]);
    await outbox.flush_outbox();
    expect(stored()).toEqual([{ ...waiting, ...change }]);
  });

  it("never sends a refused round again, and schedules nothing for refused rounds alone", async () => {
    answer = (c) => (c.body.clientRef === "c" ? refusal(400, "that bill is closed") : json({ id: 4 }));
    const outbox = await load([round("a", { failed: "that item is gone" }), round("b"), round("c")]);
    await outbox.flush_outbox();
    await outbox.flush_outbox();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sent_refs()).toEqual(["b", "c"]);
    expect(stored().map((r) => r.failed)).toEqual(["that item is gone", "that bill is closed"]);
  });

  it("gives up on a stalled send after its time-out, and 'Try now' sends it again", async () => {
    // the send hangs, and the read that then asks whether the main computer is there gets nothing
    answer = (c) => (c.url.endsWith("/items") ? stall(c) : no_answer());
    const outbox = await load([round("a")]);
    const first = outbox.flush_outbox();
    await vi.advanceTimersByTimeAsync(15_000);
    await first;
    expect(stored()).toEqual([round("a")]);
    expect(hook_value(outbox.use_outbox).online).toBe(false);

    answer = () => json({ id: 4 });
    await outbox.flush_outbox();
    expect(sent_refs()).toEqual(["a", "a"]);
    expect(stored()).toEqual([]);
  });

  it("runs one pass at a time: a second call while one runs returns at once", async () => {
    const waiting: (() => void)[] = [];
    answer = () => new Promise((done) => waiting.push(() => done(json({ id: 4 }))));
    const outbox = await load([round("a")]);
    const first = outbox.flush_outbox();
    await vi.advanceTimersByTimeAsync(0);
    const second = outbox.flush_outbox();
    await vi.advanceTimersByTimeAsync(5000);
    for (const release of waiting) release();
    await Promise.all([first, second]);
    expect(sent_refs()).toEqual(["a"]);
  });
});

describe("whose rounds", () => {
  it("sends a round only under the session of the person who took it", async () => {
    const outbox = await load([round("mine"), round("sams", { takenBy: SAM })]);
    await outbox.flush_outbox();
    expect(sent_refs()).toEqual(["mine"]);

    outbox.set_outbox_person(null);
    await outbox.flush_outbox();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sent_refs()).toEqual(["mine"]);

    outbox.set_outbox_person(SAM);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent_refs()).toEqual(["mine", "sams"]);
  });

  it("holds rounds refused with 401 for the person who took them, not for whoever signs in next", async () => {
    answer = () => refusal(401, "sign in again");
    const outbox = await load([round("a")]);
    await outbox.flush_outbox();
    answer = () => json({ id: 4 });
    outbox.set_outbox_person(SAM);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sent_refs()).toEqual(["a"]);

    outbox.set_outbox_person(MARIAMA);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent_refs()).toEqual(["a", "a"]);
    expect(stored()).toEqual([]);
  });

  it("stops a pass when the person changes, so no retry goes out under the next session", async () => {
    answer = () => refusal(503, "tidying");
    const outbox = await load([round("a")]);
    const pass = outbox.flush_outbox();
    await vi.advanceTimersByTimeAsync(0);
    outbox.set_outbox_person(SAM);
    await vi.advanceTimersByTimeAsync(60_000);
    await pass;
    expect(calls).toHaveLength(1);
    expect(stored()).toEqual([round("a")]);
  });

  it("records who took a new round, and takes none with nobody signed in", async () => {
    const outbox = await load([], MARIAMA);
    await outbox.queue_round({ ...new_round, ref: "r1" });
    expect(stored()).toEqual([{ ...round("r1"), queuedAt: expect.any(String) }]);
    outbox.set_outbox_person(null);
    await expect(outbox.queue_round({ ...new_round, ref: "r2" })).rejects.toThrow();
    expect(stored().map((r) => r.ref)).toEqual(["r1"]);
  });
});

describe("device storage", () => {
  it.each([
    ["[null]", "[null]", []],
    ["an object", "{}", []],
    ["text that is not JSON", "not json", []],
    ["entries missing members", JSON.stringify([null, 7, { ref: "x" }, round("good")]), ["good"]],
    ["a round without its taker", JSON.stringify([{ ...round("old"), takenBy: undefined }, round("good")]), ["good"]],
    [
      "an item of the wrong shape",
      JSON.stringify([round("bad", { items: [{ menuItemId: "1" } as never] }), round("good")]),
      ["good"],
    ],
  ])("keeps only whole rounds from %s", async (_, text, refs) => {
    const outbox = await load(text);
    expect(hook_value(outbox.use_outbox).queue.map((r) => r.ref)).toEqual(refs);
    // and nothing it can't read stops a pass
    await outbox.flush_outbox();
    expect(sent_refs()).toEqual(refs);
  });

  it("keeps another tab's round when this page queues one", async () => {
    const outbox = await load([round("a")]);
    localStorage.setItem(KEY, JSON.stringify([round("a"), round("from-the-other-tab")]));
    await outbox.queue_round({ ...new_round, ref: "here" });
    expect(stored().map((r) => r.ref)).toEqual(["a", "from-the-other-tab", "here"]);
  });

  it("makes each change while holding the shared lock, reading storage only once it holds it", async () => {
    let held: Promise<void> | null = null;
    let release!: () => void;
    const requested: string[] = [];
    const locks = {
      async request(name: string, a: unknown, b?: unknown) {
        const work = (typeof a === "function" ? a : b) as (lock: unknown) => unknown;
        requested.push(name);
        if (name === KEY) while (held) await held;
        return work({ name });
      },
    };
    Object.defineProperty(navigator, "locks", { value: locks, configurable: true });
    try {
      const outbox = await load([round("a")]);
      // another tab holds the queue's lock and writes while this page waits for it
      held = new Promise((done) => (release = done));
      const queued = outbox.queue_round({ ...new_round, ref: "here" });
      await vi.advanceTimersByTimeAsync(0);
      localStorage.setItem(KEY, JSON.stringify([round("a"), round("theirs")]));
      held = null;
      release();
      await queued;
      expect(stored().map((r) => r.ref)).toEqual(["a", "theirs", "here"]);
      await outbox.flush_outbox();
      expect(requested).toContain("tapfold.outbox.send");
    } finally {
      delete (navigator as { locks?: unknown }).locks;
    }
  });

  it("leaves the sending to the tab that holds the send lock", async () => {
    const locks = {
      request: async (name: string, options: { ifAvailable?: boolean }, work: (l: unknown) => unknown) =>
        work(name === "tapfold.outbox.send" && options.ifAvailable ? null : { name }),
    };
    Object.defineProperty(navigator, "locks", { value: locks, configurable: true });
    try {
      const outbox = await load([round("a")]);
      await outbox.flush_outbox();
      expect(calls).toEqual([]);
    } finally {
      delete (navigator as { locks?: unknown }).locks;
    }
  });

  it("follows another tab's changes, and sends its rounds for this person", async () => {
    const outbox = await load([]);
    localStorage.setItem(KEY, JSON.stringify([round("theirs")]));
    window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
    expect(hook_value(outbox.use_outbox).queue.map((r) => r.ref)).toEqual(["theirs"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent_refs()).toEqual(["theirs"]);
  });

  it("says when storage refused a change, and keeps the round in the page until it is sent", async () => {
    answer = no_answer;
    const outbox = await load([]);
    const refuse = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await outbox.queue_round({ ...new_round, ref: "r1" });
    await outbox.queue_round({ ...new_round, ref: "r2" });
    expect(hook_value(outbox.use_outbox)).toMatchObject({ unsaved: true, queue: [{ ref: "r1" }, { ref: "r2" }] });
    expect(stored()).toEqual([]);

    refuse.mockRestore();
    answer = () => json({ id: 4 });
    await outbox.flush_outbox();
    expect(sent_refs()).toEqual(["r1", "r2"]);
    expect(hook_value(outbox.use_outbox)).toMatchObject({ unsaved: false, queue: [] });
  });
});
