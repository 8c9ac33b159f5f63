import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  APP_VERSION,
  RequestError,
  UnreachableError,
  api,
  api_request,
  hold_reload,
  is_aborted,
  page,
} from "./api";
import { disk_full, is_online } from "./connectivity";

type Answer = { status: number; body?: string; statusText?: string; version?: string };

function answer_of({ status, body = "", statusText = "", version }: Answer): Response {
  const headers = new Headers();
  if (version) headers.set("x-app-version", version);
  return new Response(status === 204 ? null : body, { status, statusText, headers });
}

let fetch_mock: ReturnType<typeof vi.fn>;
let reload: ReturnType<typeof vi.fn>;

function answers(...list: Answer[]) {
  for (const a of list) fetch_mock.mockResolvedValueOnce(answer_of(a));
}

beforeEach(() => {
  fetch_mock = vi.fn();
  vi.stubGlobal("fetch", fetch_mock);
  reload = vi.fn();
  page.reload = reload as () => void;
  sessionStorage.clear();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("api_request", () => {
  it("gives nothing for a 204 or a blank body, and the parsed JSON otherwise", async () => {
    answers({ status: 204 }, { status: 200, body: "  \n" }, { status: 200, body: '{"id":7}' });
    expect(await api.post("/api/x")).toBeUndefined();
    expect(await api.get("/api/x")).toBeUndefined();
    expect(await api.get("/api/x")).toEqual({ id: 7 });
  });

  it("sends a JSON body with its content type, and no body or content type without one", async () => {
    answers({ status: 204 }, { status: 204 }, { status: 204 });
    await api.put("/api/a", { n: 1 });
    await api.post("/api/b");
    await api.get("/api/c");
    const [put, post, get] = fetch_mock.mock.calls.map((c) => c[1] as RequestInit);
    expect(put).toMatchObject({ method: "PUT", body: '{"n":1}', headers: { "Content-Type": "application/json" } });
    expect(post.body).toBe("{}");
    expect(get).toMatchObject({ method: "GET" });
    expect(get).not.toHaveProperty("body");
    expect(get).not.toHaveProperty("headers");
  });

  it.each([
    ["a JSON error loses a leading 'bad request: '", 400, '{"error":"bad request: give a reason"}', "give a reason"],
    ["the prefix goes only at the start", 400, '{"error":"note: bad request: x"}', "note: bad request: x"],
    ["other errors show as they come", 403, '{"error":"forbidden"}', "forbidden"],
    ["a body without JSON gives the status and its text", 502, "<html>proxy</html>", "502 Bad Gateway"],
    ["JSON without an error field gives the status", 500, '{"message":"x"}', "500 Internal Server Error"],
  ])("%s", async (_, status, body, message) => {
    const statusText = status === 502 ? "Bad Gateway" : status === 500 ? "Internal Server Error" : "";
    answers({ status, body, statusText });
    const e = await api.get("/api/x").catch((e) => e);
    expect(e).toBeInstanceOf(RequestError);
    expect(e).toMatchObject({ message, status });
  });

  it("throws UnreachableError at once when no answer comes, without retrying", async () => {
    fetch_mock.mockRejectedValue(new TypeError("Failed to fetch"));
    const e = await api.get("/api/x").catch((e) => e);
    expect(e).toBeInstanceOf(UnreachableError);
    expect(e).toHaveProperty("message", "Can't reach the main computer.");
    expect(fetch_mock).toHaveBeenCalledTimes(1);
  });

  it("retries a 503 every 5 seconds and gives up after 25 answers", async () => {
    vi.useFakeTimers();
    fetch_mock.mockImplementation(async () =>
      answer_of({ status: 503, body: '{"error":"Tapfold is tidying its database. Try again in a minute."}' }),
    );
    const result = api_request("GET", "/api/x").catch((e) => e);
    for (let i = 1; i < 25; i++) {
      await vi.advanceTimersByTimeAsync(4999);
      expect(fetch_mock).toHaveBeenCalledTimes(i);
      await vi.advanceTimersByTimeAsync(1);
    }
    const e = await result;
    expect(fetch_mock).toHaveBeenCalledTimes(25);
    expect(e).toBeInstanceOf(RequestError);
    expect(e).toMatchObject({ status: 503, message: "Tapfold is tidying its database. Try again in a minute." });
  });

  it("carries on once the 503s stop", async () => {
    vi.useFakeTimers();
    answers({ status: 503 }, { status: 503 }, { status: 200, body: "[1]" });
    const result = api.get("/api/x");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await result).toEqual([1]);
  });
});

// A request that never gets an answer, as on a WiFi that hangs, until it is aborted.
function stall(_url: string, init: RequestInit): Promise<Response> {
  return new Promise((_, fail) =>
    init.signal!.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError"))),
  );
}

describe("time-outs and stopping", () => {
  it.each([
    ["GET", 8000],
    ["POST", 15_000],
    ["PUT", 15_000],
    ["DELETE", 15_000],
  ])("gives up on an unanswered %s after %i ms, as unreachable, and frees its connection", async (method, ms) => {
    vi.useFakeTimers();
    fetch_mock.mockImplementation(stall);
    const result = api_request(method, "/api/x", method === "GET" || method === "DELETE" ? undefined : {}).catch((e) => e);
    await vi.advanceTimersByTimeAsync(ms - 1);
    const signal = fetch_mock.mock.calls[0][1].signal as AbortSignal;
    expect(signal.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBeInstanceOf(UnreachableError);
    expect(signal.aborted).toBe(true);
    expect(fetch_mock.mock.calls.filter((c) => c[0] === "/api/x")).toHaveLength(1);
  });

  it("stops when its caller says so, whether waiting for an answer or for a 503 retry", async () => {
    vi.useFakeTimers();
    fetch_mock.mockImplementationOnce(stall);
    const waiting = new AbortController();
    const first = api.get("/api/x", { signal: waiting.signal }).catch((e) => e);
    waiting.abort();
    expect(is_aborted(await first)).toBe(true);

    answers({ status: 503 });
    const retrying = new AbortController();
    const second = api.get("/api/x", { signal: retrying.signal }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(1000);
    retrying.abort();
    expect(is_aborted(await second)).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetch_mock).toHaveBeenCalledTimes(2);
  });

  it("shows a 503 at once to a caller that asks for no retry", async () => {
    answers({ status: 503, body: '{"error":"tidying"}' });
    await expect(api.get("/api/x", { retry_503: false })).rejects.toMatchObject({ status: 503, message: "tidying" });
  });
});

describe("connectivity", () => {
  it("counts any answer as the main computer being there, and no answer as it not being there", async () => {
    vi.useFakeTimers();
    const steps: [string, () => void, boolean][] = [
      ["a network failure", () => fetch_mock.mockRejectedValueOnce(new TypeError("Failed to fetch")), false],
      ["a refusal", () => answers({ status: 403, body: '{"error":"forbidden"}' }), true],
      ["a time-out", () => fetch_mock.mockImplementationOnce(stall), false],
      ["a server fault", () => answers({ status: 500 }), true],
    ];
    for (const [what, arrange, online] of steps) {
      arrange();
      const done = api.get("/api/x", { retry_503: false }).catch(() => {});
      await vi.advanceTimersByTimeAsync(8000);
      await done;
      expect(is_online(), what).toBe(online);
    }
  });

  // On bad WiFi a write's answer can be late while the bill's reads are answered: only a read
  // says the main computer can't be reached, so a write without an answer makes one.
  it.each([
    ["while reads are answered", () => answers({ status: 200, body: "{}" }), true],
    ["when the read gets none either", () => fetch_mock.mockRejectedValueOnce(new TypeError("Failed to fetch")), false],
    ["when the read times out too", () => fetch_mock.mockImplementationOnce(stall), false],
  ])("counts a write without an answer as nothing, and asks with a read: %s", async (_, read, online) => {
    vi.useFakeTimers();
    answers({ status: 200, body: "{}" });
    await api.get("/api/x");
    fetch_mock.mockImplementationOnce(stall);
    read();
    const write = api.post("/api/orders/4/items", {}).catch((e) => e);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await write).toBeInstanceOf(UnreachableError);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(fetch_mock.mock.calls.map((c) => [c[0], (c[1] as RequestInit).method])).toEqual([
      ["/api/x", "GET"],
      ["/api/orders/4/items", "POST"],
      ["/api/server-info", "GET"],
    ]);
    expect(is_online()).toBe(online);
  });

  it("leaves it alone when the caller stops a request", async () => {
    answers({ status: 200, body: "{}" });
    await api.get("/api/x");
    fetch_mock.mockImplementationOnce(stall);
    const c = new AbortController();
    const stopped = api.get("/api/x", { signal: c.signal }).catch(() => {});
    c.abort();
    await stopped;
    expect(is_online()).toBe(true);
  });
});

describe("check_app_version", () => {
  it("reloads once per server version and tab", async () => {
    const versions = [APP_VERSION, "0.6.0", "0.6.0", "0.6.1", "0.6.1", undefined];
    for (const version of versions) answers({ status: 200, body: "{}", version });
    for (const _ of versions) await api.get("/api/x");
    expect(reload).toHaveBeenCalledTimes(2);
    expect(sessionStorage.getItem("tf-reloaded-for")).toBe("0.6.1");
  });

  it("marks a refusal that carries the server's own sentence", async () => {
    answers({ status: 409, body: '{"error":"that bill is closed"}' }, { status: 409, body: "<html>proxy</html>" });
    await expect(api.get("/api/x")).rejects.toMatchObject({ status: 409, from_server: true });
    await expect(api.get("/api/x")).rejects.toMatchObject({ status: 409, from_server: false });
  });

  it("also looks at refused answers", async () => {
    answers({ status: 401, body: '{"error":"unauthorized"}', version: "0.7.0" });
    await expect(api.get("/api/x")).rejects.toThrow("unauthorized");
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("waits while work on screen holds it, and reloads once the last hold goes", async () => {
    const first = hold_reload();
    const second = hold_reload();
    answers({ status: 200, body: "{}", version: "0.8.0" });
    await api.get("/api/x");
    first();
    first(); // a second release of the same hold changes nothing
    expect(reload).not.toHaveBeenCalled();
    second();
    expect(reload).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem("tf-reloaded-for")).toBe("0.8.0");
    hold_reload()();
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("a full disk on the main computer", () => {
  it("shows the server's words as any refusal, and is noted until a change goes through", async () => {
    const full = "the main computer's disk is full: free some space (old files, the recycle bin) and try again";
    // A full cloud folder is not the main computer's disk: its words show, and no banner.
    const folder_full = "the backup folder G:\\My Drive\\Tapfold backups is full: free some space on its drive and try again";
    answers(
      { status: 500, body: '{"error":"internal server error"}' },
      { status: 500, body: JSON.stringify({ error: folder_full }) },
      { status: 500, body: JSON.stringify({ error: full }) },
      { status: 200, body: "[]" },
      { status: 400, body: '{"error":"bad request: give a name"}' },
      { status: 204 },
    );
    await expect(api.post("/api/a")).rejects.toMatchObject({ message: "internal server error", status: 500 });
    await expect(api.post("/api/backups/cloud/copy")).rejects.toMatchObject({ message: folder_full, status: 500 });
    expect(disk_full()).toBeNull();
    await expect(api.post("/api/a")).rejects.toMatchObject({ message: full, status: 500, from_server: true });
    expect(disk_full()).toBe(full);
    // Reads still answer on a full disk, and a refused change says nothing of its room.
    await api.get("/api/a");
    await expect(api.post("/api/a")).rejects.toMatchObject({ status: 400 });
    expect(disk_full()).toBe(full);
    await api.post("/api/a");
    expect(disk_full()).toBeNull();
  });
});
