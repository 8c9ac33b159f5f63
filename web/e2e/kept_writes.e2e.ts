// Stock and drawer writes on a slow phone whose answer is lost after the main computer took the
// request: saving or writing off again does the write once, and a cash-up shows its verdict; one
// done on another device meanwhile is shown as done, not refused.
import type { Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { MANAGER, add_staff, call, owner_cookie, staff_id, as_owner as owner_request } from "./staff";
import { at, reads, settles, sign_in } from "./steps";

let program: Program;
let base_url: string;
let browser: Browser;
let page: Page;
let gin = 0;

// A stock item of bottles, and the Store holding none of it.
beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [MANAGER]);
  const cookie = await owner_cookie(base_url);
  const made = await call(base_url, "POST", "/api/stock/items", { name: "Kept gin", category: "Spirits", baseUnit: "bottle", units: [], cost: 0 }, cookie);
  gin = made.json.id;
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
}, 120_000);

afterEach(() => browser?.close());
afterAll(() => program?.stop());

const as_owner = (method: string, path: string, body?: unknown) => owner_request(base_url, method, path, body);

async function open_on_phone(path: string, heading: string): Promise<void> {
  browser = await open_browser(base_url, { phone: true, slow: true });
  page = browser.page;
  await page.goto(path);
  await sign_in(page, MANAGER.name, MANAGER.pin);
  await at(page, path);
  await page.getByRole("heading", { name: heading, exact: true }).waitFor();
}

// The next write to the route is taken by the main computer and its answer lost on the way back.
// `asks_fail`: the phone's asks about it get no answer either, so it can't find out by itself.
async function lose_next_answer(url: string, { asks_fail = false } = {}): Promise<void> {
  if (asks_fail) await page.route("**/api/client-refs/*", (route: Route) => route.abort("connectionfailed"));
  let lost = false;
  await page.route(url, async (route: Route) => {
    if (route.request().method() !== "POST" || lost) return route.continue();
    lost = true;
    await route.fetch();
    return route.abort("connectionfailed");
  });
}

const error_line = () => page.locator("p.error[role=alert]");
const done_line = () => page.locator("p.done[role=status]");
const button = (name: string) => page.getByRole("button", { name, exact: true });
const line = () => page.getByRole("group", { name: "Line 1" });

describe("a stock write whose answer is lost", () => {
  it("saves the delivery once when it is saved again before the phone could find out", async () => {
    await open_on_phone("/stock", "Stock");

    await page.getByRole("tab", { name: "Delivery" }).click();
    await line().getByLabel("Item").selectOption(String(gin));
    await line().getByLabel("bottles").fill("12");
    await line().getByLabel("Price", { exact: true }).fill("100000");
    await page.getByText("Total Le1,200,000").waitFor();
    await lose_next_answer("**/api/stock/receipts", { asks_fail: true });
    await button("Save the delivery").click();
    await reads(error_line(), "Can't reach the main computer.");
    // the form is kept for another try
    expect(await line().getByLabel("Item").inputValue()).toBe(String(gin));
    await button("Save the delivery").click();
    await reads(done_line(), "Delivery no. 1 saved: Le1,200,000.");

    const receipts = (await as_owner("GET", "/api/stock/receipts")).receipts;
    expect(receipts.map((r: any) => [r.receiptNo, r.totalCost])).toEqual([[1, 1_200_000]]);
  });

  it("moves the bottles once when it is saved again before the phone could find out", async () => {
    const store = (await as_owner("GET", "/api/stock")).locations.find((l: any) => l.kind === "STORE").id;
    await as_owner("POST", "/api/stock/receipts", { supplierId: null, locationId: store, lines: [{ stockItemId: gin, quantity: 12, unitCost: 1 }] });
    await open_on_phone("/stock", "Stock");

    await page.getByRole("tab", { name: "Transfer" }).click();
    await line().getByLabel("Item").selectOption(String(gin));
    await line().getByLabel("bottles").fill("5");
    await lose_next_answer("**/api/stock/transfers", { asks_fail: true });
    await button("Move it").click();
    await reads(error_line(), "Can't reach the main computer.");
    await button("Move it").click();
    await reads(done_line(), "Transfer no. 1 saved.");

    const moves = await as_owner("GET", `/api/stock/moves?item=${gin}`);
    const moved = (moves.moves ?? moves).filter((m: any) => m.kind === "TRANSFER").map((m: any) => [m.location, m.quantity]);
    expect(moved.sort()).toEqual([["Bar", 5], ["Store", -5]]);
  });

  it("writes the bottle off once when it is written off again before the phone could find out", async () => {
    await open_on_phone("/stock", "Stock");

    await page.getByRole("tab", { name: "Write off" }).click();
    const form = page.locator("form.tab-body");
    await form.getByLabel("Item").selectOption(String(gin));
    await form.getByLabel("bottles").fill("1");
    await button("Broken").click();
    await lose_next_answer("**/api/stock/waste", { asks_fail: true });
    await button("Write it off").click();
    await reads(error_line(), "Can't reach the main computer.");
    await button("Write it off").click();
    await settles(() => done_line().innerText()).toMatch(/^Wrote off 1 bottle of Kept gin \(/);

    const moves = await as_owner("GET", `/api/stock/moves?item=${gin}`);
    const written_off = (moves.moves ?? moves).filter((m: any) => m.kind === "WASTE").map((m: any) => [m.location, m.quantity]);
    expect(written_off).toEqual([["Bar", -1]]);
  });
});

describe("a cash-up", () => {
  it("whose answer is lost shows its verdict", async () => {
    const manager = await staff_id(base_url, MANAGER.name);
    await as_owner("POST", "/api/shifts", { userId: manager, openingFloat: 500, openingFloatUsd: 0, isDoor: false, barId: null });
    await open_on_phone("/drawers", "Drawers");

    await button("Cash up").first().click();
    const dialog = page.locator("dialog.modal");
    await dialog.getByLabel("Leone cash in the drawer, float included").fill("450");
    await lose_next_answer("**/api/shifts/*/close");
    await dialog.getByRole("button", { name: "Close the drawer" }).click();

    await reads(dialog.locator(".modal-title"), `${MANAGER.name}'s drawer is closed`);
    await reads(dialog.locator(".drawer-result"), "Short by Le50");
    const drawers = await as_owner("GET", "/api/shifts/day");
    expect(drawers.filter((s: any) => s.userId === manager).map((s: any) => [s.status, s.difference])).toEqual([["CLOSED", -50]]);
  });

  it("made on another device meanwhile shows that verdict instead of a refusal", async () => {
    const manager = await staff_id(base_url, MANAGER.name);
    const drawer = await as_owner("POST", "/api/shifts", { userId: manager, openingFloat: 500, openingFloatUsd: 0, isDoor: false, barId: null });
    await open_on_phone("/drawers", "Drawers");

    await button("Cash up").first().click();
    const dialog = page.locator("dialog.modal");
    await dialog.getByLabel("Leone cash in the drawer, float included").fill("450");
    // the PC cashes the same drawer up first, and counted more
    await as_owner("POST", `/api/shifts/${drawer.id}/close`, { counts: { CASH: 520 }, note: "", approval: null });
    await dialog.getByRole("button", { name: "Close the drawer" }).click();

    await reads(dialog.locator(".modal-title"), `${MANAGER.name}'s drawer is closed`);
    await reads(dialog.locator(".drawer-result"), "Over by Le20");
    await settles(async () => (await as_owner("GET", `/api/shifts/${drawer.id}`)).difference).toBe(20);
  });
});
