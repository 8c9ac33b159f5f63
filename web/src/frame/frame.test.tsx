import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { test_root } from "../test_dom";
import { note_disk_full } from "../lib/connectivity";
import { DiskFullBanner, LanNameTakenBanner, UpdateReadyBanner } from "./banners";
import { FixRequestDialog } from "./FixRequestDialog";

const page = test_root();
let routes: Record<string, () => unknown>;
let posts: [string, unknown][];

const json = (body: unknown) => new Response(JSON.stringify(body), { headers: { "content-type": "application/json" } });

beforeEach(() => {
  routes = {};
  posts = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      if (init?.method === "POST") {
        posts.push([url, JSON.parse(String(init.body))]);
        return new Response(null, { status: 204 });
      }
      const route = routes[url];
      return route ? json(route()) : new Response('{"error":"not implemented"}', { status: 501 });
    }),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (text: string) => act(() => page.button(text).click());

it("shows the owner each fix ask in turn, the next one as soon as the first is answered", async () => {
  const asks = [
    { fixId: "f1", kind: "fix.tidy_db", name: "Tidy the database", about: "It has grown large", receivedAt: 1, expiresAt: 2 },
    { fixId: "f2", kind: "fix.new_kind", name: "Clear the print queue", about: "", receivedAt: 1, expiresAt: 2 },
  ];
  routes["/api/hub/fixes"] = () => ({ asks, devicesNow: 1 });
  page.draw(<FixRequestDialog />);
  await settle();
  expect(page.el.querySelector("h2")!.textContent).toBe("Zelwyn is asking to tidy the database");
  expect(page.el.textContent).toContain("Why: It has grown large");
  expect(page.el.textContent).toContain("What happens: A backup is made first.");
  expect(page.el.textContent).toContain("Devices: 1 device is using Tapfold right now.");

  await click("Allow now");
  await settle();
  expect(posts).toEqual([["/api/hub/fixes/f1/answer", { answer: "allow" }]]);
  expect(page.el.querySelector("h2")!.textContent).toBe("Zelwyn is asking to clear the print queue");
  expect(page.el.textContent).not.toContain("Why:");
  expect(page.el.textContent).toContain("What happens: Clear the print queue");
});

it("keeps an update banner hidden for its version only", async () => {
  let version = "0.6.0";
  routes["/api/hub/status"] = () => ({
    enabled: true,
    notices: [],
    agent: { update: { stage: "ready", version, rollback: false, notes: "Faster bills\nand more" } },
  });
  page.draw(<UpdateReadyBanner />);
  await settle();
  expect(page.el.textContent).toContain("Update 0.6.0 is ready — install at close of day");
  expect(page.el.textContent).toContain("Faster bills");
  expect(page.el.textContent).not.toContain("and more");
  await click("Hide");
  expect(page.el.textContent).toBe("");

  version = "0.6.1";
  page.draw(null);
  page.draw(<UpdateReadyBanner />);
  await settle();
  expect(page.el.textContent).toContain("Update 0.6.1 is ready");
});

it("warns at the PC's window, and only there, when another device answers for its .local name", async () => {
  routes["/api/server-info"] = () => ({ port: 8150, version: "0.5.0", lanNameTaken: "tapfold.local" });
  page.draw(<LanNameTakenBanner />);
  await settle();
  expect(page.el.textContent).toBe("");

  window.__TAPFOLD_SHELL__ = { invoke: vi.fn() };
  try {
    page.draw(null);
    page.draw(<LanNameTakenBanner />);
    await vi.waitFor(() => expect(page.el.textContent).toContain("Another device on the network answers for tapfold.local."));
    expect(page.el.textContent).toContain("Settings → Network");
  } finally {
    delete window.__TAPFOLD_SHELL__;
  }
});

it("names the main computer's full disk on every screen until a change goes through", async () => {
  page.draw(<DiskFullBanner />);
  expect(page.el.textContent).toBe("");
  act(() => note_disk_full("the main computer's disk is full: free some space (old files, the recycle bin) and try again"));
  expect(page.el.querySelector("[role=alert]")!.textContent).toBe(
    "The main computer's disk is full: free some space (old files, the recycle bin) and try again. Nothing can be saved until then.",
  );
  act(() => note_disk_full(null));
  expect(page.el.textContent).toBe("");
});
