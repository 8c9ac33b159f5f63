// A waiter's phone on the venue's WiFi: a small touch screen, a processor four times slower,
// and a network that drops, hangs, refuses and answers 503, each put in the way of the real
// program's answers.
import type { Page, Request, Route } from "playwright-core";
import { afterEach, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import { waiting_round } from "../src/lib/outbox.fixture";
import { open_browser, type Browser } from "./browser";
import { MANAGER, OWNER_PIN, add_staff, staff_id } from "./staff";
import { at, choose_person, path, sign_in, type_pin, until } from "./steps";

const base_url = inject("base_url");
const READY = "**/api/tickets/ready**";
const WIFI = "Can't reach the main computer. Check that you are on the venue's WiFi.";

let browser: Browser;
let page: Page;
let manager_id: number;

beforeAll(async () => {
  await add_staff(base_url, [MANAGER]);
  manager_id = await staff_id(base_url, MANAGER.name);
});

beforeEach(async () => {
  browser = await open_browser(base_url, { phone: true });
  page = browser.page;
});

afterEach(() => browser.close());

const json = (body: unknown, status = 200) => ({ status, contentType: "application/json", body: JSON.stringify(body) });
const signin_screen = (timeout?: number) => page.getByText("Who's signing in?").waitFor({ timeout });
const banner = () => page.locator(".banner.offline");

async function manager_on_orders(): Promise<void> {
  await page.goto("/");
  await sign_in(page, MANAGER.name, MANAGER.pin);
  await at(page, "/orders");
}

async function open_ready_screen(): Promise<void> {
  await page.getByRole("button", { name: "Open menu" }).click();
  await page.getByRole("link", { name: "Ready to serve" }).click();
  await page.getByRole("heading", { name: "Ready to serve" }).waitFor();
}

// Lets the page's clock run a second at a time, so each step's answers land before the next.
async function run_clock(seconds: number): Promise<void> {
  for (let s = 0; s < seconds; s++) await page.clock.runFor(1000);
}

// Requests to `pattern` that the page started and that have not ended yet.
function track(pattern: RegExp) {
  const seen = { started: 0, in_flight: 0, most_in_flight: 0 };
  const end = (r: Request) => {
    if (pattern.test(r.url())) seen.in_flight--;
  };
  page.on("request", (r) => {
    if (!pattern.test(r.url())) return;
    seen.started++;
    seen.most_in_flight = Math.max(seen.most_in_flight, ++seen.in_flight);
  });
  page.on("requestfailed", end);
  page.on("requestfinished", end);
  return seen;
}

describe("signing out", () => {
  it.each(["lost", "stalled"])("forgets the person at once when the sign-out is %s; a reload stays signed out", async (trouble) => {
    await manager_on_orders();
    const held: Route[] = [];
    await page.route("**/auth/logout", (route) =>
      trouble === "lost" ? route.abort("connectionfailed") : void held.push(route),
    );
    await page.getByRole("button", { name: "Lock" }).click();
    await signin_screen(3000);

    for (const route of held) await route.abort("connectionfailed");
    await page.unroute("**/auth/logout");
    await page.reload();
    await signin_screen();
    expect(path(page)).toBe("/orders");
    expect(await page.evaluate(async () => (await fetch("/auth/me")).status)).toBe(401);
  });
});

describe("reading", () => {
  it("lets reads that hang time out one at a time, and Lock still reaches the main computer", async () => {
    await page.clock.install();
    await manager_on_orders();
    const reads = track(/\/api\/tickets\/ready/);
    await page.route(READY, () => {}); // never answered
    await open_ready_screen();
    await run_clock(35);
    // the screen's reading and the menu's badge: one each at a time
    expect(reads.most_in_flight).toBeLessThanOrEqual(2);
    expect(reads.started).toBeLessThanOrEqual(7);
    await page.getByRole("alert").getByText("Can't reach the main computer.", { exact: true }).waitFor();

    const logout = page.waitForRequest("**/auth/logout");
    await page.getByRole("button", { name: "Lock" }).click();
    await logout;
    await signin_screen();
  });

  it("asks once per 5 seconds through a minute of 503s, and carries on when they stop", async () => {
    await page.clock.install();
    await manager_on_orders();
    const reads = track(/\/api\/tickets\/ready/);
    let tidying = true;
    const tidying_answer = { ...json({ error: "Tapfold is tidying its database." }, 503), headers: { "retry-after": "5" } };
    await page.route(READY, (route) => route.fulfill(tidying ? tidying_answer : json([])));
    await open_ready_screen();
    await run_clock(60);
    // two readers, each asking every 5 seconds (13 times in a minute), never two at a time
    expect(reads.started).toBeLessThanOrEqual(28);
    expect(reads.most_in_flight).toBeLessThanOrEqual(2);

    tidying = false;
    await run_clock(6);
    await page.getByText("Nothing waiting at the pass.").waitFor();
  });
});

describe("signing in", () => {
  it("offers 'Try again' when the staff list is lost, and shows the names once it comes", async () => {
    await page.route("**/auth/staff", (route) => route.abort("connectionfailed"));
    await page.goto("/");
    await page.getByRole("alert").getByText(WIFI).waitFor();
    await page.unroute("**/auth/staff");
    await page.getByRole("button", { name: "Try again" }).click();
    await page.locator(".staff-name", { hasText: MANAGER.name }).waitFor();
  });

  it("offers 'Try again' when who-am-I is lost after a right PIN, and signs in once it answers", async () => {
    await page.goto("/");
    await choose_person(page, MANAGER.name);
    await page.route("**/auth/me", (route) => route.abort("connectionfailed"));
    await type_pin(page, MANAGER.pin);
    await page.getByRole("alert").getByText(WIFI).waitFor();
    await page.unroute("**/auth/me");
    await page.getByRole("button", { name: "Try again" }).click();
    await at(page, "/orders");
  });
});

describe("rounds waiting on the device", () => {
  const waiting = (ref: string) => waiting_round(ref, { id: manager_id, name: MANAGER.name });

  const store = (value: string) => page.addInitScript((v) => localStorage.setItem("tapfold.outbox", v), value);

  it("opens the sign-in screen over a stored queue it can't read", async () => {
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await store("[null]");
    await page.goto("/");
    await signin_screen();
    expect(errors).toEqual([]);
  });

  it("knows the main computer is back when it refuses a round, and shows its words", async () => {
    await store(JSON.stringify([waiting("dev-r1")]));
    let sends = 0;
    await page.route("**/api/orders/4/items", (route) =>
      ++sends === 1
        ? route.abort("connectionfailed")
        : route.fulfill(json({ error: "that bill no longer takes items" }, 409)),
    );
    // the orders screen's menu read sends what waits at once
    await manager_on_orders();
    // the screen's reads are answered: the banner says it is sending, not that it can't reach
    await banner().getByText("Sending · 1 round waiting on this device").waitFor();
    await banner().getByRole("button", { name: "Try now" }).click();
    await banner()
      .getByText("Not sent — Table T4: 2 Star beer. The main computer said: that bill no longer takes items")
      .waitFor();
    expect(await banner().innerText()).not.toContain("Can't reach the main computer");
  });
});

describe("keyboard and screen reader", () => {
  it("keeps the closed phone menu out of the Tab order, and moves the focus into it and back", async () => {
    await manager_on_orders();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Open menu");
    await page.keyboard.press("Enter");
    await until(async () => (await focused()) === "Close menu", "the focus in the menu");
    await page.keyboard.press("Escape");
    await until(async () => (await focused()) === "Open menu", "the focus back on Open menu");
    expect(await page.locator("nav.side").evaluate((n) => (n as HTMLElement).inert)).toBe(true);
  });

  it("keeps Tab inside the fix dialog, keeps it open on Escape, and gives the focus back after the answer", async () => {
    const ask = { fixId: "f1", kind: "fix.tidy_db", name: "Tidy the database", about: "", receivedAt: 1, expiresAt: 2 };
    let asks = [ask];
    let release!: () => void;
    const released = new Promise<void>((done) => (release = done));
    await page.route("**/api/hub/fixes", async (route) => {
      await released;
      await route.fulfill(json({ asks, devicesNow: 0 }));
    });
    await page.route("**/api/hub/fixes/f1/answer", (route) => {
      asks = [];
      return route.fulfill({ status: 204 });
    });
    await page.goto("/");
    await sign_in(page, "Owner", OWNER_PIN);
    await page.getByRole("heading", { name: "Tonight", exact: true }).waitFor();
    const my_pin = page.getByRole("link", { name: "My PIN" });
    await my_pin.focus();
    release();

    const dialog = page.getByRole("dialog", { name: "Zelwyn is asking to tidy the database" });
    await dialog.waitFor();
    const inside = () => page.evaluate(() => !!document.activeElement?.closest("dialog"));
    // past its last button the focus may leave the page for the browser's own controls, but
    // never lands on the page behind the dialog
    const behind = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        return !!a && a !== document.body && !a.closest("dialog");
      });
    await until(inside, "the focus in the dialog");
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Tab");
      expect(await behind()).toBe(false);
    }
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    // A browser that closes it anyway fires "close" in a task of its own after the key, and the
    // dialog opens again: a frame and a task later that has happened.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    await until(() => dialog.isVisible(), "the fix dialog still open after Escape");

    await dialog.getByRole("button", { name: "Not now" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await my_pin.evaluate((a) => a === document.activeElement)).toBe(true);
  });
});
