import { act } from "preact/test-utils";
import { afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { test_root } from "../test_dom";

const page = test_root();
let routes: Record<string, () => unknown>;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const shown = (check: () => void) => vi.waitFor(check, { timeout: 2000 });

// The first import compiles every screen; the tests then import a fresh copy of compiled code.
beforeAll(() => import("./AppRoot"), 60_000);

beforeEach(() => {
  routes = {
    "/auth/me": () => ({ id: 2, name: "Mariama", role: "MANAGER", canEditPrices: false, defaultPin: false }),
  };
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => (routes[url] ? json(routes[url]()) : json({ error: "not built yet" }, 501))),
  );
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  history.replaceState(null, "", "/");
});

async function open_at(path: string) {
  history.replaceState(null, "", path);
  vi.resetModules();
  const { AppRoot } = await import("./AppRoot");
  page.draw(<AppRoot />);
}

it("keeps the frame working when a screen's reading lacks what it expects; 'Try again' draws it afresh", async () => {
  // a bill without its items: the screen can't draw it, nor can the menu's badge count it
  routes["/api/tickets/ready?all=true"] = () => [{ orderId: 1, orderNo: 7, label: "T1" }];
  await open_at("/ready");
  const guard = () => page.el.querySelector(".guard")?.textContent;
  await shown(() => expect(guard()).toContain("This part of the screen ran into a problem."));
  expect(page.el.querySelector(".topbar")?.textContent).toContain("Lock");
  expect(page.el.querySelector(".badge")).toBeNull();

  routes["/api/tickets/ready?all=true"] = () => [];
  act(() => page.button("Try again").click());
  await shown(() => expect(page.el.textContent).toContain("Nothing waiting at the pass."));
  expect(page.el.querySelector(".guard")).toBeNull();
});

it("gives another screen a fresh start after one failed", async () => {
  routes["/api/tickets/ready?all=true"] = () => [{ orderId: 1 }];
  await open_at("/ready");
  await shown(() => expect(page.el.querySelector(".guard")).not.toBeNull());
  const { navigate } = await import("./router");
  act(() => navigate("/orders"));
  await shown(() => expect(page.el.querySelector("h1")?.textContent).toBe("Orders"));
  expect(page.el.querySelector(".guard")).toBeNull();
});
