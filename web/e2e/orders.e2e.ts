// The till against the real program: bills, rounds, corrections, payments and printed slips,
// rounds that wait on the device while requests fail, and a long menu on a slow phone.
import type { Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { open_browser, type Browser, type BrowserOptions } from "./browser";
import { start_program, type Program } from "./program";
import { MANAGER, WAITER, add_staff, call, owner_cookie, staff_id } from "./staff";
import { ask, at, settles, sign_in, type_pin } from "./steps";

const BULK = 150;

// A program of its own: the menu, the dollar rate and the drawer made here stay out of the
// other files' way.
let program: Program;
let base_url: string;

let browser: Browser;
let page: Page;

// A menu with a beer, a wine with an option, wings with a sauce and a long list of dishes; a
// table; dollars at 24 to the dollar; the manager's drawer open.
beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [MANAGER, WAITER]);
  const cookie = await owner_cookie(base_url);
  const as_owner = (method: string, path: string, body?: unknown) => call(base_url, method, path, body, cookie);
  const settings = (await as_owner("GET", "/api/settings")).json;
  await as_owner("PUT", "/api/settings", { ...settings, usdEnabled: true });
  await as_owner("PUT", "/api/rate", { rate: 24 });

  const setup = async () => (await as_owner("GET", "/api/menu/setup")).json;
  const station = (await setup()).stations[0].id;
  await as_owner("POST", "/api/menu/modifiers", { name: "Large glass", priceDelta: 50, active: true });
  await as_owner("POST", "/api/menu/modifiers", { name: "Extra pepper sauce", priceDelta: 5_000, active: true });
  for (const [name, sort] of [["Till drinks", 1], ["Till dishes", 2]] as const)
    await as_owner("POST", "/api/menu/categories", { name, stationId: station, sort, active: true });
  const menu = await setup();
  const category = (name: string) => menu.categories.find((c: { name: string }) => c.name === name).id;
  const modifier = (name: string) => menu.modifiers.find((m: { name: string }) => m.name === name).id;
  const item = (name: string, categoryId: number, price: number, modifierIds: number[] = []) =>
    as_owner("POST", "/api/menu/items", {
      categoryId,
      name,
      price,
      priceUsd: null,
      stationId: null,
      description: "",
      photo: null,
      sort: 0,
      active: true,
      modifierIds,
    });
  await item("Till beer", category("Till drinks"), 100);
  await item("Till wine", category("Till drinks"), 150, [modifier("Large glass")]);
  await item("Chicken Wings", category("Till dishes"), 45_000, [modifier("Extra pepper sauce")]);
  for (let i = 1; i <= BULK; i++) await item(`Dish ${String(i).padStart(3, "0")}`, category("Till dishes"), 50 + i);

  await as_owner("POST", "/api/floor/areas", { name: "Till room", sort: 9, active: true, barId: null });
  const area = (await as_owner("GET", "/api/floor?all=true")).json.areas.find((a: { name: string }) => a.name === "Till room").id;
  await as_owner("POST", "/api/floor/tables", {
    areaId: area,
    name: "E7",
    seats: 4,
    shape: "SQUARE",
    x: 20,
    y: 20,
    waiterId: null,
    active: true,
  });
  const manager = await staff_id(base_url, MANAGER.name);
  await as_owner("POST", "/api/shifts", { userId: manager, openingFloat: 500, openingFloatUsd: 0, isDoor: false, barId: null });
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
}, 120_000);

afterEach(() => browser?.close());
afterAll(() => program?.stop());

// The browser's print dialog is replaced by a note of what the slip area held and how the page
// was marked for printing at that moment.
async function open_till(name: string, pin: string, options: BrowserOptions = {}): Promise<void> {
  browser = await open_browser(base_url, options);
  page = browser.page;
  await page.addInitScript(() => {
    const w = window as unknown as { printed: { text: string; classes: string; page: string }[] };
    w.printed = [];
    window.print = () => {
      w.printed.push({
        text: document.querySelector(".slip-area")?.textContent ?? "",
        classes: document.body.className,
        page: document.getElementById("print-page-style")?.textContent ?? "",
      });
    };
  });
  await page.goto("/orders");
  await sign_in(page, name, pin);
  await at(page, "/orders");
  await page.getByRole("heading", { name: "Open orders" }).waitFor();
}

const printed = () => page.evaluate(() => (window as unknown as { printed: { text: string; classes: string; page: string }[] }).printed);
const bill_pane = () => page.locator(".bill-pane");
const dialog = (name: string) => page.getByRole("dialog", { name });
const tile = (name: string) => page.locator(".menu-tile", { hasText: name });
const to_pay = () => bill_pane().locator(".total", { hasText: "To pay" }).locator("dd");

async function add_and_send(name: string, times: number, send_label: string): Promise<void> {
  // on a phone the menu and the bill are views of their own, and the send bar sends
  const phone = await page.locator(".orders-views").isVisible();
  if (phone) await page.locator(".orders-views button").nth(1).click();
  for (let i = 0; i < times; i++) await tile(name).click();
  await (phone ? page.locator(".send-bar") : bill_pane()).getByRole("button", { name: send_label }).click();
  if (phone) await page.locator(".orders-views button").nth(2).click();
}

async function server_bill(order_no: string): Promise<any> {
  const list = (await ask(page, "/api/orders?status=ALL")).json as { id: number; orderNo: number }[];
  const found = list.find((o) => `#${o.orderNo}` === order_no)!;
  return (await ask(page, `/api/orders/${found.id}`)).json;
}

const shown_number = async () => /#\d+/.exec(await bill_pane().locator(".bill-head p").innerText())![0];

describe("the orders screen", () => {
  it("lets a waiter open a table bill, send a round, void with a manager's PIN and print the bill", async () => {
    await open_till(WAITER.name, WAITER.pin);
    await page.getByRole("button", { name: "New order" }).click();
    const new_order = dialog("New order");
    await new_order.getByRole("button", { name: "E7", exact: true }).click();
    await new_order.getByLabel("Guests").fill("2");
    await new_order.getByRole("button", { name: "Open order" }).click();
    await bill_pane().getByRole("heading", { name: "Table E7" }).waitFor();

    await tile("Till beer").click();
    await tile("Till beer").click();
    await tile("Till wine").click();
    const options = dialog("Till wine");
    await options.getByLabel("Large glass +Le50").check();
    await options.getByLabel("Note for the kitchen or bar").fill("no ice");
    await options.getByRole("button", { name: "Add · Le200" }).click();
    await bill_pane().getByRole("button", { name: "Send 3 items · Le400" }).click();
    await bill_pane().getByText("Large glass · no ice").waitFor();
    await settles(() => to_pay().innerText()).toBe("Le400");

    await bill_pane().getByRole("button", { name: "Till beer", exact: true }).click();
    await bill_pane().getByRole("button", { name: "Void Till beer" }).click();
    const void_dialog = dialog("Void Till beer");
    await void_dialog.getByRole("button", { name: "One fewer" }).click();
    await void_dialog.getByRole("button", { name: "Wrong item entered" }).click();
    await void_dialog.getByRole("button", { name: "Void 1 · Le100" }).click();
    await void_dialog.getByText("Void 1 x Till beer (Le100) — Wrong item entered").waitFor();
    await void_dialog.getByRole("button", { name: MANAGER.name }).click();
    await type_pin(page, "0000");
    await void_dialog.getByText("that manager PIN isn't right").waitFor();
    await type_pin(page, MANAGER.pin);
    await void_dialog.waitFor({ state: "detached" });
    await bill_pane().getByText("Void: Till beer").waitFor();
    await settles(() => to_pay().innerText()).toBe("Le300");

    await bill_pane().getByRole("button", { name: "Print bill" }).click();
    await settles(async () => (await printed()).length).toBe(1);
    const [slip] = await printed();
    expect(slip.classes).toContain("print-slip print-thermal80");
    expect(slip.page).toBe("@page { margin: 2mm; }");
    for (const text of ["Bill", "Table E7", "1 x Till beer", "Le100", "1 x Till wine", "Large glass", "Total", "Le300", "To pay"])
      expect(slip.text).toContain(text);
    // printing an open bill asks for it: the floor shows the table as BILL
    const bill = await server_bill(await shown_number());
    await settles(async () => (await ask(page, `/api/orders/${bill.id}`)).json.billRequestedAt).not.toBeNull();
  });

  it("discounts, splits and merges, takes cash with change and dollars with dollar change, and prints the receipt", async () => {
    await open_till(MANAGER.name, MANAGER.pin);
    await page.getByRole("button", { name: "Counter sale" }).click();
    await bill_pane().getByRole("heading", { name: /^Bar counter #\d+$/ }).waitFor();
    const counter = await shown_number();
    await add_and_send("Till beer", 3, "Send 3 items · Le300");
    await settles(() => to_pay().innerText()).toBe("Le300");

    await bill_pane().getByRole("button", { name: "Discount" }).click();
    const discount = dialog(`Discount on order ${counter}`);
    await discount.getByRole("button", { name: "Amount" }).click();
    await discount.getByLabel("Amount off").fill("50");
    await discount.getByText("Le50 off Le300 of items. Enter 0 to remove a discount.").waitFor();
    await discount.getByLabel("Reason").fill("regular customer");
    await discount.getByRole("button", { name: "Apply" }).click();
    await discount.waitFor({ state: "detached" });
    await settles(() => to_pay().innerText()).toBe("Le250");

    await bill_pane().getByRole("button", { name: "Split" }).click();
    const split = dialog(`Split bill ${counter}`);
    await split.getByRole("button", { name: "One more" }).click();
    await split.getByRole("button", { name: "Move 1 item · Le100" }).click();
    await split.waitFor({ state: "detached" });
    await bill_pane().getByText(/moved to bill #\d+/).waitFor();
    await settles(() => to_pay().innerText()).toBe("Le150");
    const moved_to = /#\d+/.exec(await bill_pane().getByText(/moved to bill #\d+/).innerText())![0];

    // the new bill goes back onto the first whole
    await page.locator(".bill-row", { hasText: moved_to }).click();
    await settles(() => shown_number()).toBe(moved_to);
    await bill_pane().getByRole("button", { name: "Merge" }).click();
    const merge = dialog(`Merge bill ${moved_to}`);
    await merge.getByRole("option", { name: new RegExp(`${counter} · ${MANAGER.name}`) }).click();
    await merge.getByRole("button", { name: "Merge" }).click();
    await merge.waitFor({ state: "detached" });
    await settles(() => shown_number()).toBe(counter);
    await settles(() => to_pay().innerText()).toBe("Le250");

    // cash: part of it, with change
    await bill_pane().getByRole("button", { name: "Pay Le250" }).click();
    const pay = dialog(`Pay order ${counter}`);
    await pay.getByLabel(/^Amount for this payment/).fill("130");
    await pay.getByLabel("Cash handed over (optional)").fill("150");
    await pay.getByText("Change: Le20").waitFor();
    await pay.getByRole("button", { name: "Take Le130 by Cash" }).click();
    await pay.getByText("Already paid: Cash Le130").waitFor();

    // dollars: $6 at 24 for the Le120 left, the change in dollars
    await pay.getByRole("button", { name: "Dollars" }).click();
    expect(await pay.getByLabel(/^Amount for this payment/).inputValue()).toBe("120");
    await pay.getByLabel("Dollars handed over · 24 to the dollar").fill("6");
    await pay.getByText("$6 = Le144").waitFor();
    await pay.getByText("Change: Le24").waitFor();
    await pay.getByLabel("Give the change in dollars").check();
    await pay.getByText("Change: $1").waitFor();
    await pay.getByRole("button", { name: "Take $6 (Le120)" }).click();
    const paid = dialog("Paid in full");
    await paid.getByText("Change to give: $1").waitFor();
    await paid.getByRole("button", { name: "Print receipt" }).click();
    await settles(async () => (await printed()).length).toBe(1);
    const [slip] = await printed();
    for (const text of ["Receipt", "2 x Till beer", "1 x Till beer", "Discount", "-Le50", "Cash", "Le150", "Change", "Le20", "Dollars @ 24", "$6 = Le144", "Change in dollars", "$1", "Receipt no."])
      expect(slip.text).toContain(text);
    expect(slip.text).not.toContain("To pay");
    await paid.getByRole("button", { name: "Done" }).click();

    const bill = await server_bill(counter);
    expect(bill.status).toBe("PAID");
    expect(bill.payments.map((p: any) => [p.currency, p.amount, p.changeGiven, p.fxChange])).toEqual([
      ["LE", 130, 20, 0],
      ["USD", 120, 0, 1],
    ]);
  });
});

describe("rounds that wait on the device", () => {
  it("keeps a round through lost answers and the LAN gate, and sends its lines once", async () => {
    await open_till(MANAGER.name, MANAGER.pin, { phone: true });
    await page.getByRole("button", { name: "Counter sale" }).click();
    await page.locator(".orders-views button").nth(2).click(); // the bill's view
    await bill_pane().getByRole("heading", { name: /^Bar counter #\d+$/ }).waitFor();
    const counter = await shown_number();
    const bill = await server_bill(counter);

    let mode: "down" | "gate" | "lose answer" | "through" = "down";
    const items = `**/api/orders/${bill.id}/items`;
    await page.route(items, async (route: Route) => {
      if (mode === "down") return route.abort("connectionfailed");
      if (mode === "gate") return route.fulfill({ status: 403, contentType: "application/json", body: '{"error":"forbidden"}' });
      if (mode === "lose answer") {
        // the main computer takes the round, and its answer never arrives
        await route.fetch();
        return route.abort("connectionfailed");
      }
      return route.continue();
    });
    const banner = page.locator(".banner.offline");

    await add_and_send("Till beer", 2, "Send 2 items · Le200");
    // the screen's reads are answered: the round is being sent, not cut off
    await banner.getByText("Sending · 1 round waiting on this device").waitFor();
    await bill_pane().locator(".waiting").getByText("2 Till beer").waitFor();

    mode = "gate";
    await banner.getByRole("button", { name: "Try now" }).click();
    await page.waitForResponse(items);
    await banner.getByText(/1 round waiting on this device/).waitFor();
    expect(await banner.getByText("Not sent").count()).toBe(0);

    mode = "lose answer";
    await banner.getByRole("button", { name: "Try now" }).click();
    await settles(async () => (await ask(page, `/api/orders/${bill.id}`)).json.lines.length).toBe(1);
    await banner.getByText(/1 round waiting on this device/).waitFor();

    mode = "through";
    await banner.getByRole("button", { name: "Try now" }).click();
    await banner.waitFor({ state: "detached" });
    await bill_pane().locator(".bill-line", { hasText: "Till beer" }).waitFor();
    const lines = (await ask(page, `/api/orders/${bill.id}`)).json.lines;
    expect(lines.map((l: any) => [l.kind, l.name, l.quantity])).toEqual([["ITEM", "Till beer", 2]]);
  });

  it("opens a counter sale while the main computer can't be reached, and its rounds make it the server's bill", async () => {
    await open_till(MANAGER.name, MANAGER.pin);
    let down = true;
    await page.route("**/api/orders", (route) =>
      down && route.request().method() === "POST" ? route.abort("connectionfailed") : route.continue(),
    );
    await page.getByRole("button", { name: "Counter sale" }).click();
    await bill_pane().getByText("Not on the main computer yet").waitFor();
    expect(await bill_pane().getByRole("heading").innerText()).toBe("Bar counter");
    expect(await bill_pane().getByRole("button", { name: "Print bill" }).isDisabled()).toBe(true);
    await add_and_send("Till beer", 1, "Send 1 item · Le100");
    await add_and_send("Dish 001", 1, "Send 1 item · Le51");
    const dish_id = `"menuItemId":${(await ask(page, "/api/menu")).json.items.find((i: any) => i.name === "Dish 001").id},`;
    const waiting = bill_pane().locator(".waiting li");
    await settles(() => waiting.allInnerTexts()).toEqual(["1 Till beer", "1 Dish 001"]);
    await page.locator(".bill-row", { hasText: "Opened on this device · waiting to send" }).waitFor();

    // the dish went off the menu meanwhile: its round is refused, the beer's goes through
    await page.route("**/api/orders/*/items", (route) =>
      route.request().postData()?.includes('"quantity":1') && route.request().postData()!.includes(dish_id)
        ? route.fulfill({ status: 409, contentType: "application/json", body: '{"error":"one of those items is no longer on the menu"}' })
        : route.continue(),
    );
    down = false;
    await page.locator(".banner.offline").getByRole("button", { name: "Try now" }).click();
    await bill_pane().getByRole("heading", { name: /^Bar counter #\d+$/ }).waitFor();
    await settles(() => bill_pane().locator(".bill-line .line-name").allInnerTexts()).toEqual(["Till beer"]);
    await settles(() => waiting.allTextContents()).toEqual(["1 Dish 001 Refused: one of those items is no longer on the menu"]);
    await page
      .locator(".banner.offline")
      .getByText("Not sent — Bar counter: 1 Dish 001. The main computer said: one of those items is no longer on the menu")
      .waitFor();
    const bill = await server_bill(await shown_number());
    expect(bill.lines.map((l: any) => l.name)).toEqual(["Till beer"]);
    expect(await page.locator(".bill-row", { hasText: "waiting to send" }).count()).toBe(0);
  });

  it("returns to sign-in when the session has ended, keeping the round, which goes once the person is back", async () => {
    await open_till(MANAGER.name, MANAGER.pin);
    await page.getByRole("button", { name: "Counter sale" }).click();
    await bill_pane().getByRole("heading", { name: /^Bar counter #\d+$/ }).waitFor();
    const bill = await server_bill(await shown_number());
    await tile("Till beer").click();
    // the session ends on the main computer (a PIN reset, or it ran out)
    await page.evaluate(() => fetch("/auth/logout", { method: "POST" }));
    await bill_pane().getByRole("button", { name: "Send 1 item · Le100" }).click();
    await page.getByText("Who's signing in?").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("tapfold.outbox"))).toContain("Till beer");

    await sign_in(page, MANAGER.name, MANAGER.pin);
    await settles(async () => (await ask(page, `/api/orders/${bill.id}`)).json.lines.length).toBe(1);
    await settles(() => page.evaluate(() => localStorage.getItem("tapfold.outbox"))).toBe("[]");
  });

  // How fast this draws is measured by the client benchmark (npm run bench), beside a baseline.
  it("shows and filters a menu of 150 dishes on a phone four times slower", async () => {
    await open_till(MANAGER.name, MANAGER.pin, { phone: true });
    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.locator(".menu-tile", { hasText: "Dish 150" }).waitFor();
    const dishes = page.locator(".menu-tile:visible", { hasText: "Dish" });
    await page.locator(".chip", { hasText: /^Till drinks$/ }).click();
    await settles(() => dishes.count()).toBe(0);
    await page.locator(".chip", { hasText: /^All$/ }).click();
    await settles(() => dishes.count()).toBe(150);
    await page.getByLabel("Find an item").fill("dish 1");
    await settles(() => dishes.count()).toBe(51);
  });
});

// Every control the page shows under the given element that is smaller than 44 × 44 CSS px
// (a box inside a label counts as its label).
const small_targets = (within: string) =>
  page.evaluate((selector) => {
    const out: string[] = [];
    for (const root of document.querySelectorAll(selector))
      for (const el of root.querySelectorAll<HTMLElement>("button, a[href], select, input, textarea, [role=button]")) {
        const target = (el.closest("label") as HTMLElement | null) ?? el;
        const r = target.getBoundingClientRect();
        if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
        if (r.width < 44 - 0.5 || r.height < 44 - 0.5)
          out.push(`${el.getAttribute("aria-label") ?? el.textContent?.trim() ?? el.tagName} ${Math.round(r.width)}×${Math.round(r.height)}`);
      }
    return out;
  }, within);

describe("the till on a phone", () => {
  it("adds five items from the long menu and sends them without the send bar leaving the view", async () => {
    await open_till(WAITER.name, WAITER.pin, { phone: true });
    await page.getByRole("button", { name: "New order" }).click();
    const new_order = dialog("New order");
    await new_order.getByRole("button", { name: "E7", exact: true }).click();
    await new_order.getByRole("button", { name: "Open order" }).click();
    await page.locator(".send-bar").getByText("Table E7").waitFor();

    const bar = page.locator(".send-bar");
    const in_view = async () => {
      const box = (await bar.boundingBox())!;
      return box.y >= 0 && box.y + box.height <= 844;
    };
    const dishes = ["Dish 003", "Dish 041", "Dish 088", "Dish 120", "Dish 150"];
    for (const [i, name] of dishes.entries()) {
      await tile(name).click();
      await bar.getByRole("button", { name: new RegExp(`^Send ${i + 1} items? · `) }).waitFor();
      expect(await in_view(), `the send bar after ${name}`).toBe(true);
    }
    // the tiles are compact: three a row, so 150 dishes are a few screens, not dozens
    const first = (await tile("Dish 001").boundingBox())!;
    expect(first.width).toBeLessThan(390 / 2.5);
    expect(first.height).toBeLessThan(110);
    expect(await small_targets(".orders-screen")).toEqual([]);

    await bar.getByRole("button", { name: /^Send 5 items · / }).click();
    await bar.getByRole("button", { name: /^Send/ }).waitFor({ state: "detached" });
    await bar.getByRole("button", { name: /Table E7/ }).click();
    await bill_pane().getByText("Dish 150").waitFor();
    // what the bill shows may still be the round on its way
    const number = await shown_number();
    await settles(async () => (await server_bill(number)).lines.length).toBeGreaterThanOrEqual(dishes.length);
    const bill = await server_bill(number);
    expect(bill.lines.map((l: { name: string }) => l.name).sort()).toEqual(dishes);
  });

  it("gives every control of the bill, its lines and New order at least 44 × 44 px", async () => {
    await open_till(MANAGER.name, MANAGER.pin, { phone: true });
    await page.getByRole("button", { name: "Counter sale" }).click();
    await page.locator(".send-bar").waitFor();
    await tile("Till beer").click();
    await tile("Till beer").click();
    await page.locator(".send-bar").getByRole("button", { name: "Send 2 items · Le200" }).click();
    await page.locator(".send-bar").getByRole("button", { name: /^Send/ }).waitFor({ state: "detached" });
    await tile("Dish 002").click();
    await page.locator(".send-bar .send-bar-bill").click();
    await bill_pane().getByRole("button", { name: "Till beer", exact: true }).click();
    await bill_pane().getByRole("button", { name: "Void Till beer" }).waitFor();
    await bill_pane().getByRole("button", { name: "One more Dish 002" }).click();
    await page.getByText("Dish 002: 2").waitFor({ state: "attached" });
    expect(await small_targets(".orders-screen")).toEqual([]);

    await page.getByRole("button", { name: "Open orders", exact: true }).click();
    await page.getByRole("button", { name: "New order" }).click();
    await page.getByRole("button", { name: "Leave them" }).click();
    await dialog("New order").getByRole("button", { name: "Open order" }).waitFor();
    expect(await small_targets("dialog[open]")).toEqual([]);
    // the submit button is in view however long the table list
    const submit = (await dialog("New order").getByRole("button", { name: "Open order" }).boundingBox())!;
    expect(submit.y + submit.height).toBeLessThanOrEqual(844);
  });
});

// What is wrong with each line of the bill: a word of its name, modifiers or note wider than the
// name's box or split over two rows, or another part of the line (quantity, status, stepper,
// amount, buttons) over the name. Each line is given by its item's name.
const line_faults = () =>
  bill_pane()
    .locator(".bill-line")
    .evaluateAll((lines) => {
      const overlap = (a: DOMRect, b: DOMRect) =>
        Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
      return lines.map((li) => {
        const name = li.querySelector(":scope > .line-name")!;
        const box = name.getBoundingClientRect();
        const faults: string[] = [];
        const texts = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
        for (let t = texts.nextNode(); t; t = texts.nextNode())
          for (const word of t.textContent!.matchAll(/\S+/g)) {
            const range = document.createRange();
            range.setStart(t, word.index!);
            range.setEnd(t, word.index! + word[0].length);
            const r = range.getBoundingClientRect();
            if (range.getClientRects().length > 1 || r.left < box.left - 0.5 || r.right > box.right + 0.5)
              faults.push(`"${word[0]}" (${Math.round(r.width)} px) in a name ${Math.round(box.width)} px wide`);
          }
        for (const part of li.querySelectorAll(":scope > :not(.line-name)")) {
          const r = part.getBoundingClientRect();
          if (r.width > 0 && r.height > 0 && overlap(r, box)) faults.push(`${part.className} over the name`);
        }
        return { line: name.firstChild!.textContent!, faults };
      });
    });

describe("the bill's lines", () => {
  // the PC window, a small PC or a tablet on its side, a wide screen, the commonest phone and a
  // small one
  it.each([
    { screen: "1320 × 880", size: { width: 1320, height: 880 }, phone: false },
    { screen: "1024 × 768", size: { width: 1024, height: 768 }, phone: false },
    { screen: "1920 × 1080", size: { width: 1920, height: 1080 }, phone: false },
    { screen: "a 360 × 740 phone", size: { width: 360, height: 740 }, phone: true },
    { screen: "a 320 × 568 phone", size: { width: 320, height: 568 }, phone: true },
  ])("shows each name whole, with its modifiers and note, clear of its line's controls at $screen", async ({ size, phone }) => {
    // sent: wings with a sauce and a note, ready to serve, and beers; not sent yet: the same
    const cookie = await owner_cookie(base_url);
    const owner = async (method: string, path: string, body?: unknown) => (await call(base_url, method, path, body, cookie)).json;
    const menu = await owner("GET", "/api/menu");
    const id = (list: { id: number; name: string }[], name: string) => list.find((x) => x.name === name)!.id;
    const ref = `bill-lines-${size.width}`;
    const label = `Wings ${size.width}`;
    const bill = await owner("POST", "/api/orders", { kind: "TAB", label, covers: 0, note: "", tableId: null, barId: null, clientRef: ref });
    const sauce = id(menu.modifiers, "Extra pepper sauce");
    const sent = await owner("POST", `/api/orders/${bill.id}/items`, {
      items: [
        { menuItemId: id(menu.items, "Chicken Wings"), quantity: 2, modifierIds: [sauce], note: "sauce on the side" },
        { menuItemId: id(menu.items, "Till beer"), quantity: 3, modifierIds: [], note: "" },
      ],
      clientRef: `${ref}-round`,
    });
    const wings = sent.lines.find((l: { name: string }) => l.name === "Chicken Wings").id;
    await owner("POST", "/api/tickets/status", { itemIds: [wings], status: "READY" });
    await call(base_url, "POST", "/auth/logout", undefined, cookie);

    await open_till(MANAGER.name, MANAGER.pin, { phone, slow: false, size });
    await page.locator(".bill-row", { hasText: label }).click();
    // on a phone the till shows the menu once a bill is chosen, the bill on a tab of its own
    await bill_pane().locator(".bill-line", { hasText: "Mark served" }).waitFor({ state: "attached" });
    await tile("Chicken Wings").click();
    const options = dialog("Chicken Wings");
    await options.getByLabel(/^Extra pepper sauce/).check();
    await options.getByLabel("Note for the kitchen or bar").fill("no onions");
    await options.getByRole("button", { name: /^Add · / }).click();
    await tile("Till beer").click();
    if (phone) await page.locator(".orders-views button").nth(2).click();
    // the beers' void button out too
    await bill_pane().getByRole("button", { name: "Till beer", exact: true }).click();
    await bill_pane().getByRole("button", { name: "Void Till beer" }).waitFor();
    await bill_pane().locator(".unsent .bill-line").nth(1).waitFor();

    const lines = await line_faults();
    expect(lines.map((l) => l.line)).toEqual(["Chicken Wings", "Till beer", "Chicken Wings", "Till beer"]);
    expect(lines.filter((l) => l.faults.length > 0)).toEqual([]);
    expect(await small_targets(".bill-lines")).toEqual([]);
  });
});

describe("the keyboard", () => {
  it("shows a focus ring on the date fields and buttons of the day report, sales and sales reports", async () => {
    await open_till(MANAGER.name, MANAGER.pin);
    for (const path of ["/reports", "/sales", "/sales-reports"]) {
      await page.goto(path);
      await page.locator('input[type="date"]').first().waitFor();
      // Tab along until a date field has the focus, then on to the next control
      const ring = async () =>
        page.evaluate(() => {
          const el = document.activeElement as HTMLElement;
          const s = getComputedStyle(el);
          return { tag: `${el.tagName}:${(el as HTMLInputElement).type ?? ""}`, style: s.outlineStyle, width: parseFloat(s.outlineWidth) };
        });
      let at_date = false;
      for (let i = 0; i < 60 && !at_date; i++) {
        await page.keyboard.press("Tab");
        at_date = (await ring()).tag === "INPUT:date";
      }
      expect(at_date, `a date field on ${path} takes the focus`).toBe(true);
      expect(await ring(), path).toMatchObject({ style: "solid" });
      expect((await ring()).width).toBeGreaterThanOrEqual(2);
    }
  });
});
