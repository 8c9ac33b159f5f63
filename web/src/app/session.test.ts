import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { waiting_round } from "../lib/outbox.fixture";
import { hook_value } from "../test_dom";

type SessionModule = typeof import("./session");

const MARK = "tapfold.signOutPending";
const MARIAMA = { id: 3, name: "Mariama", role: "MANAGER", canEditPrices: false, defaultPin: false };

// The main computer's side: one session behind the cookie, ended by /auth/logout.
let signed_in: typeof MARIAMA | null;
let paths: string[];
let hold: Record<string, "no answer" | "stall" | number>;
let released: (() => void)[];

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

function server(url: string, init: RequestInit): Promise<Response> {
  paths.push(url);
  const held = hold[url];
  if (held === "no answer") return Promise.reject(new TypeError("Failed to fetch"));
  if (typeof held === "number") return Promise.resolve(json({ error: "fault" }, held));
  const answer = () => {
    if (url === "/auth/logout") {
      const had = signed_in;
      signed_in = null;
      return had ? new Response(null, { status: 204 }) : json({ error: "unauthorized" }, 401);
    }
    if (url === "/auth/login") {
      signed_in = MARIAMA;
      return new Response(null, { status: 204 });
    }
    if (url === "/auth/me") return signed_in ? json(signed_in) : json({ error: "unauthorized" }, 401);
    return json({});
  };
  if (held !== "stall") return Promise.resolve(answer());
  // answers only when released, with the server as it is then, unless aborted first
  return new Promise((done, fail) => {
    init.signal?.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError")));
    released.push(() => done(answer()));
  });
}

// A page load: the modules start afresh, device storage stays.
async function load(): Promise<SessionModule> {
  vi.resetModules();
  return import("./session");
}

beforeEach(() => {
  signed_in = MARIAMA;
  paths = [];
  hold = {};
  released = [];
  vi.stubGlobal("fetch", vi.fn(server));
});

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("signing out", () => {
  it.each(["stall", "no answer"] as const)("forgets the person at once when the sign-out gets %s", async (trouble) => {
    const s = await load();
    await s.check_session();
    expect(hook_value(s.use_session).user?.name).toBe("Mariama");
    hold["/auth/logout"] = trouble;
    void s.sign_out();
    expect(hook_value(s.use_session).user).toBeNull();
    expect(localStorage.getItem(MARK)).not.toBeNull();
  });

  it("sends a lost sign-out on the next start, before who-am-I, so a reload stays signed out", async () => {
    let s = await load();
    await s.check_session();
    hold["/auth/logout"] = "no answer";
    await s.sign_out();
    expect(signed_in).toEqual(MARIAMA);

    delete hold["/auth/logout"];
    paths = [];
    s = await load();
    await s.check_session();
    expect(paths.slice(0, 2)).toEqual(["/auth/logout", "/auth/me"]);
    expect(hook_value(s.use_session)).toMatchObject({ checked: true, user: null, failed: null });
    expect(signed_in).toBeNull();
    expect(localStorage.getItem(MARK)).toBeNull();
  });

  it("lets nobody back in while the pending sign-out still can't get through, and offers to try again", async () => {
    localStorage.setItem(MARK, "earlier");
    hold["/auth/logout"] = "no answer";
    const s = await load();
    await s.check_session();
    expect(paths).not.toContain("/auth/me");
    expect(hook_value(s.use_session)).toMatchObject({ checked: true, user: null, failed: { status: null } });
    expect(localStorage.getItem(MARK)).toBe("earlier");
  });

  it("never lets a late who-am-I answer bring back someone who signed out", async () => {
    const s = await load();
    await s.check_session();
    hold["/auth/me"] = "stall";
    const rechecking = s.check_session();
    await s.sign_out();
    hold = {};
    signed_in = MARIAMA; // as if the sign-out had not reached the server yet
    for (const release of released) release();
    await rechecking;
    expect(hook_value(s.use_session).user).toBeNull();
  });

  it("clears only its own mark: a slow sign-out that ends late leaves a newer one pending", async () => {
    const s = await load();
    await s.check_session();
    hold["/auth/logout"] = "stall";
    const first = s.sign_out();
    hold["/auth/logout"] = "no answer";
    expect(await s.log_in(MARIAMA.id, "1357")).toBe(0);
    await s.check_session();
    await s.sign_out();
    const newer = localStorage.getItem(MARK);
    for (const release of released) release();
    await first;
    expect(localStorage.getItem(MARK)).toBe(newer);
  });
});

describe("signing in", () => {
  it("ends the last person's pending session before signing in", async () => {
    localStorage.setItem(MARK, "earlier");
    const s = await load();
    expect(await s.log_in(MARIAMA.id, "1357")).toBe(0);
    expect(paths).toEqual(["/auth/logout", "/auth/login"]);
    expect(localStorage.getItem(MARK)).toBeNull();
  });

  it("forgets a sign-out that still can't get through once signed in, so the next start keeps the new session", async () => {
    localStorage.setItem(MARK, "earlier");
    hold["/auth/logout"] = "no answer";
    let s = await load();
    expect(await s.log_in(MARIAMA.id, "1357")).toBe(0);
    delete hold["/auth/logout"];
    paths = [];
    s = await load();
    await s.check_session();
    expect(paths).toEqual(["/auth/me", "/api/settings"]);
    expect(hook_value(s.use_session).user?.name).toBe("Mariama");
  });

  it.each([
    ["no answer", "no answer", { status: null }],
    ["a server fault", 500, { status: 500 }],
  ] as const)("offers to try who-am-I again after %s, and signs in when it answers", async (_, trouble, failed) => {
    const s = await load();
    hold["/auth/me"] = trouble;
    expect(await s.log_in(MARIAMA.id, "1357")).toBe(0);
    await s.check_session();
    expect(hook_value(s.use_session)).toMatchObject({ checked: true, user: null, failed });
    delete hold["/auth/me"];
    await s.check_session();
    expect(hook_value(s.use_session)).toMatchObject({ user: { name: "Mariama" }, failed: null });
  });

  it("counts a 401 as nobody signed in, and an answer it can't read as a fault", async () => {
    signed_in = null;
    let s = await load();
    await s.check_session();
    expect(hook_value(s.use_session)).toMatchObject({ checked: true, user: null, failed: null });

    vi.stubGlobal("fetch", vi.fn(async () => json({ id: "3" })));
    s = await load();
    await s.check_session();
    expect(hook_value(s.use_session)).toMatchObject({ user: null, failed: { status: 200 } });
  });

  it("gives the outbox the person signed in, whose waiting rounds then go out", async () => {
    vi.useFakeTimers();
    localStorage.setItem("tapfold.outbox", JSON.stringify([waiting_round("r1", MARIAMA)]));
    const s = await load();
    await s.check_session();
    await vi.advanceTimersByTimeAsync(5000);
    expect(paths).toContain("/api/orders/4/items");
  });
});
