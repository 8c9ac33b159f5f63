import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { test_root } from "../test_dom";
import { use_read, type Read } from "./read";

const page = test_root();
let seen: Read<unknown>;
let started: { signal: AbortSignal; settle: (body: unknown) => void }[];
let in_flight: number;
let most_in_flight: number;
let answer: (signal: AbortSignal, settle: (r: Response) => void) => void;

function Probe({ url, every_ms, event }: { url: string | null; every_ms?: number; event?: string }) {
  seen = use_read(url, { every_ms, event });
  return null;
}

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const stall = () => {};
const pass = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  started = [];
  in_flight = most_in_flight = 0;
  answer = stall;
  vi.stubGlobal(
    "fetch",
    vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((done, fail) => {
          most_in_flight = Math.max(most_in_flight, ++in_flight);
          const end = () => in_flight--;
          const signal = init.signal!;
          signal.addEventListener("abort", () => {
            end();
            fail(new DOMException("aborted", "AbortError"));
          });
          const settle = (r: Response) => {
            end();
            done(r);
          };
          started.push({ signal, settle: (body) => settle(json(body)) });
          answer(signal, settle);
        }),
    ),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
});

describe("use_read", () => {
  it("starts a poll only once the last read has settled, so reads that hang never pile up", async () => {
    page.draw(<Probe url="/api/tickets/ready" every_ms={5000} />);
    await pass(35_000);
    // at 0, then 5 s after each 8-second time-out: 13 and 26
    expect(started).toHaveLength(3);
    expect(most_in_flight).toBe(1);
    expect(seen.error).toBe("Can't reach the main computer.");
  });

  it("sends one request per 5 seconds through a minute of 503s", async () => {
    answer = (_, settle) => settle(json({ error: "tidying" }, 503));
    page.draw(<Probe url="/api/tickets/ready" every_ms={5000} />);
    await pass(60_000);
    expect(started.length).toBeLessThanOrEqual(13);
    expect(most_in_flight).toBe(1);
  });

  it("drops an older answer that lands after a newer one", async () => {
    page.draw(<Probe url="/api/x" every_ms={5000} event="x-changed" />);
    const older = started[0];
    act(() => void window.dispatchEvent(new Event("x-changed")));
    started[1].settle("newer");
    await pass(0);
    older.settle("older");
    await pass(0);
    expect(seen.data).toBe("newer");
    expect(older.signal.aborted).toBe(true);
  });

  it("stops its read and its polling when the component goes", async () => {
    page.draw(<Probe url="/api/x" every_ms={5000} />);
    page.draw(null);
    expect(started[0].signal.aborted).toBe(true);
    await pass(60_000);
    expect(started).toHaveLength(1);
  });

  it("waits while the page is hidden, and reads at once when it shows again", async () => {
    page.draw(<Probe url="/api/x" every_ms={5000} />);
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    // the read under way when the page was hidden settles, and nothing follows it
    started[0].settle([]);
    await pass(60_000);
    expect(started).toHaveLength(1);
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(started).toHaveLength(2);
    started[1].settle([]);
    await pass(5000);
    expect(started).toHaveLength(3);
  });

  it("keeps what it read when a read fails, with the message, until the next success", async () => {
    page.draw(<Probe url="/api/x" every_ms={5000} />);
    started[0].settle(["a"]);
    await pass(0);
    answer = (_, settle) => settle(json({ error: "bad request: not today" }, 400));
    await pass(5000);
    expect(seen).toMatchObject({ data: ["a"], error: "not today" });
    answer = stall;
    await pass(5000);
    started[2].settle(["b"]);
    await pass(0);
    expect(seen).toMatchObject({ data: ["b"], error: null });
  });

  it("reads again at once on reload, and reads nothing without a route", async () => {
    page.draw(<Probe url="/api/x" />);
    started[0].settle(1);
    await pass(60_000);
    expect(started).toHaveLength(1);
    act(() => seen.reload());
    expect(started).toHaveLength(2);
    page.draw(<Probe url={null} />);
    expect(seen.data).toBeNull();
    act(() => seen.reload());
    expect(started).toHaveLength(2);
  });
});
