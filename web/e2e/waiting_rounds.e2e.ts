// Rounds that wait on a slow phone while the main computer can't take them: they hold Pay for
// their bill, but only for the person who took them, a round refused because its bill closed
// meanwhile gets the closed bill's choices, a new bill opened for such items can't race a
// discard, and the banner says the main computer can't be reached only when it can't be read.
// A late answer on one bill holds and changes no other bill, and a round on its way is never
// called unsent.
import type { Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { open_browser, type Browser, type BrowserOptions } from "./browser";
import { start_program, type Program } from "./program";
import { MANAGER, WAITER, add_staff, call, owner_cookie, staff_id, type Person } from "./staff";
import { ask, at, settles, sign_in, sign_out, until } from "./steps";

// The phone's own pauses: a send is tried again this long after a round was left waiting; an
// answer is late past LATE_MS; a write gets no answer past its deadline; the bill is read again
// this often.
const SEND_AFTER_MS = 5000;
const LATE_MS = 4000;
const WRITE_DEADLINE_MS = 15_000;
const BILL_EVERY_MS = 8000;

let program: Program;
let base_url: string;
let browser: Browser;
let page: Page;

// A beer at Le100, water at nothing, tables W1 to W13, the manager's drawer open.
beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [MANAGER, WAITER]);
  const cookie = await owner_cookie(base_url);
  const as_owner = (method: string, path: string, body?: unknown) => call(base_url, method, path, body, cookie);
  const station = (await as_owner("GET", "/api/menu/setup")).json.stations[0].id;
  await as_owner("POST", "/api/menu/categories", { name: "Waiting drinks", stationId: station, sort: 1, active: true });
  const category = (await as_owner("GET", "/api/menu/setup")).json.categories.find((c: { name: string }) => c.name === "Waiting drinks").id;
  for (const [name, price] of [["Waiting beer", 100], ["Waiting water", 0]] as const)
    await as_owner("POST", "/api/menu/items", {
      categoryId: category, name, price, priceUsd: null, stationId: null, description: "", photo: null, sort: 0, active: true, modifierIds: [],
    });
  await as_owner("POST", "/api/floor/areas", { name: "Waiting garden", sort: 1 });
  const area = (await as_owner("GET", "/api/floor")).json.areas.find((a: { name: string }) => a.name === "Waiting garden").id;
  for (let n = 1; n <= 13; n++)
    await as_owner("POST", "/api/floor/tables", { name: `W${n}`, seats: 4, areaId: area, waiterId: null, shape: "SQUARE", active: true, x: 0, y: 0 });
  const manager = await staff_id(base_url, MANAGER.name);
  await as_owner("POST", "/api/shifts", { userId: manager, openingFloat: 500, openingFloatUsd: 0, isDoor: false, barId: null });
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
}, 120_000);

afterEach(() => browser?.close());
afterAll(() => program?.stop());

// A slowed phone whose clock the test may move on, at its usual size or another.
async function open_orders_on_phone(person: Person = MANAGER, size?: BrowserOptions["size"]): Promise<void> {
  browser = await open_browser(base_url, { phone: true, size });
  page = browser.page;
  await page.clock.install();
  await page.goto("/orders");
  await sign_in(page, person.name, person.pin);
  await at(page, "/orders");
  await page.getByRole("heading", { name: "Open orders" }).waitFor();
}

const bill_pane = () => page.locator(".bill-pane");
const banner = () => page.locator(".banner.offline");
const dialog = (name: string) => page.getByRole("dialog", { name });
const tile = (name: string) => page.locator(".menu-tile", { hasText: name });
const send_bar = () => page.locator(".send-bar");
const open_list = () => page.locator(".orders-views button").first().click();
const show_menu = () => page.locator(".orders-views button").nth(1).click();
const show_bill = () => page.locator(".orders-views button").nth(2).click();
const to_pay = () => bill_pane().locator(".total", { hasText: "To pay" }).locator("dd");
const beers = (bill: any) => bill.lines.map((l: any) => [l.name, l.quantity]);

// A bill at the table with one beer (or `first` drink) sent, and `unsent` more beers tapped,
// or nothing at all; the bill as the main computer has it once the round is on it (the send
// bar is free as soon as the round is on its way).
async function table_bill(table: string, unsent: number, first: [string, string] | null = ["Waiting beer", "Le100"]): Promise<any> {
  await open_list();
  await page.getByRole("button", { name: "New order" }).click();
  const new_order = dialog("New order");
  await new_order.getByRole("button", { name: table, exact: true }).click();
  await new_order.getByRole("button", { name: "Open order" }).click();
  await new_order.waitFor({ state: "detached" });
  if (first) {
    await tile(first[0]).click();
    await send_bar().getByRole("button", { name: `Send 1 item · ${first[1]}` }).click();
    await send_bar().getByRole("button", { name: /^Send/ }).waitFor({ state: "detached" });
  }
  for (let i = 0; i < unsent; i++) await tile("Waiting beer").click();
  let bill: any;
  await settles(async () => {
    [bill] = (await bills_at(table)).filter((b) => b.status === "OPEN");
    return bill ? beers(bill) : null;
  }).toEqual(first ? [[first[0], 1]] : []);
  return bill;
}

// The table's first bill once the main computer holds `lines` lines on it: a round whose send
// button is gone may still be on its way.
async function bill_holding(table: string, lines: number): Promise<any> {
  let bill: any;
  await settles(async () => {
    [bill] = await bills_at(table);
    return bill.lines.length;
  }).toBeGreaterThanOrEqual(lines);
  return bill;
}

// Once the main computer holds the round on the table's newest bill, the phone's next reading
// of the bill, brought forward, shows it, if the round's answer has not already.
async function round_on_new_bill(table: string): Promise<void> {
  await settles(async () => {
    const all = await bills_at(table);
    return all.length > 1 && all[all.length - 1].lines.length > 0;
  }).toBe(true);
  await page.clock.fastForward(BILL_EVERY_MS);
}

// Another open bill, from the list, as a waiter goes.
async function choose_bill(table: string): Promise<void> {
  await open_list();
  await page.locator(".bill-row", { hasText: `Table ${table}` }).click();
}

// Rounds for the bill get no answer until `restore`: the WiFi drops each one on its way.
async function drop_rounds(bill: any): Promise<() => Promise<void>> {
  const url = `**/api/orders/${bill.id}/items`;
  await page.route(url, (route: Route) =>
    route.request().method() === "POST" ? route.abort("connectionfailed") : route.continue(),
  );
  return () => page.unroute(url);
}

// The bill paid on another device, through the API.
async function paid_elsewhere(bill: any): Promise<void> {
  const status = await page.evaluate(async (b) => {
    const res = await fetch(`/api/orders/${b.id}/payments`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ method: "CASH", amount: b.totals.balance, clientRef: `paid-elsewhere-${b.id}` }),
    });
    return (await res.json()).order.status;
  }, bill);
  expect(status).toBe("PAID");
}

// The bills opened at the table, oldest first.
async function bills_at(table: string): Promise<any[]> {
  const all = (await ask(page, "/api/orders?status=ALL")).json as { id: number; label: string }[];
  const ids = all.filter((o) => o.label === table).map((o) => o.id).sort((a, b) => a - b);
  return Promise.all(ids.map(async (id) => (await ask(page, `/api/orders/${id}`)).json));
}

// Holds the answers to the route's writes, which the main computer has taken, until the test
// lets them go.
async function hold_answers(url: string) {
  const held: { route: Route; answer: Awaited<ReturnType<Route["fetch"]>> }[] = [];
  let holding = true;
  await page.route(url, async (route: Route) => {
    if (route.request().method() !== "POST") return route.continue();
    const answer = await route.fetch();
    if (!holding) return route.fulfill({ response: answer });
    held.push({ route, answer });
  });
  return {
    taken: () => held.length,
    async release() {
      holding = false;
      for (const h of held.splice(0)) await h.route.fulfill({ response: h.answer }).catch(() => {});
    },
  };
}

// Every text shown in the selector's elements from now on, however briefly, kept by the page
// itself.
async function texts_seen(selector: string): Promise<() => Promise<string[]>> {
  await page.evaluate((selector) => {
    const seen: string[] = (((window as any).__seen ??= {})[selector] = []);
    const look = () => {
      for (const el of document.querySelectorAll(selector)) {
        const t = el.textContent ?? "";
        if (!seen.includes(t)) seen.push(t);
      }
    };
    look();
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, selector);
  return () => page.evaluate((selector) => (window as any).__seen[selector] as string[], selector);
}

describe("a round waiting on the phone", () => {
  it("holds Pay for its bill until it is sent, then the whole bill is paid", async () => {
    await open_orders_on_phone();
    const bill = await table_bill("W1", 2);
    const restore = await drop_rounds(bill);
    await send_bar().getByRole("button", { name: "Send 2 items · Le200" }).click();
    await send_bar().getByText("2 items waiting to send").waitFor();

    await show_bill();
    const pay = bill_pane().getByRole("button", { name: "Pay Le100" });
    await pay.waitFor();
    expect(await pay.isDisabled()).toBe(true);
    await bill_pane().getByText("2 items are waiting to send — they go first").waitFor();

    await restore();
    await page.clock.fastForward(SEND_AFTER_MS);
    await bill_pane().getByText("2 items are waiting to send — they go first").waitFor({ state: "detached" });
    await settles(() => to_pay().innerText()).toBe("Le300");
    await bill_pane().getByRole("button", { name: "Pay Le300" }).click();
    await dialog(`Pay order #${bill.orderNo}`).getByRole("button", { name: "Take Le300 by Cash" }).click();
    await dialog("Paid in full").waitFor();

    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, beers(after), after.payments.map((p: any) => p.amount)]).toEqual([
      "PAID",
      [["Waiting beer", 1], ["Waiting beer", 2]],
      [300],
    ]);
  });

  it("is paid without only by the waiter's choice; refused by the closed bill, its items go to a new bill at its table, once", async () => {
    await open_orders_on_phone();
    const bill = await table_bill("W2", 2);
    const restore = await drop_rounds(bill);
    await send_bar().getByRole("button", { name: "Send 2 items · Le200" }).click();
    await send_bar().getByText("2 items waiting to send").waitFor();
    await show_bill();
    await bill_pane().getByRole("button", { name: "Pay without them" }).click();
    await dialog(`Pay order #${bill.orderNo}`).getByRole("button", { name: "Take Le100 by Cash" }).click();
    await dialog("Paid in full").getByRole("button", { name: "Done" }).click();

    // back online the round goes, and the paid bill refuses it
    await restore();
    await page.clock.fastForward(SEND_AFTER_MS);
    const refused = banner().locator(".banner-line", { hasText: `Not sent — Table W2: 2 Waiting beer` });
    await refused.getByText(`order #${bill.orderNo} is already closed`).waitFor();
    await refused.getByRole("button", { name: "Choose where they go" }).click();
    await send_bar().getByRole("button", { name: "Move or discard" }).click();
    await bill_pane().getByRole("button", { name: "Send 2 items to a new bill at Table W2" }).click();
    await round_on_new_bill("W2");
    await settles(() => to_pay().innerText()).toBe("Le200");
    await refused.waitFor({ state: "detached" });

    const [first, fresh, ...more] = await bills_at("W2");
    expect([first.status, beers(first), first.payments.map((p: any) => p.amount)]).toEqual(["PAID", [["Waiting beer", 1]], [100]]);
    expect([fresh.status, beers(fresh), more]).toEqual(["OPEN", [["Waiting beer", 2]], []]);
    expect(await page.evaluate(() => localStorage.getItem("tapfold.outbox"))).toBe("[]");
  });

  it("is refused when another device pays the bill meanwhile, and its items go to a new bill at its table, once", async () => {
    await open_orders_on_phone();
    const bill = await table_bill("W5", 2);
    const restore = await drop_rounds(bill);
    await send_bar().getByRole("button", { name: "Send 2 items · Le200" }).click();
    await send_bar().getByText("2 items waiting to send").waitFor();
    await show_bill();
    await paid_elsewhere(bill);

    // back online the round goes and is refused; the bill's next reading finds it paid
    await restore();
    await page.clock.fastForward(SEND_AFTER_MS);
    await page.clock.fastForward(BILL_EVERY_MS);
    await bill_pane().getByText(`Order #${bill.orderNo} is already closed, so these 2 items can't be sent to it.`, { exact: false }).waitFor();
    expect(await bill_pane().locator(".waiting").count()).toBe(0);
    await bill_pane().getByRole("button", { name: "Send 2 items to a new bill at Table W5" }).click();
    await round_on_new_bill("W5");
    await settles(() => to_pay().innerText()).toBe("Le200");

    const [first, fresh, ...more] = await bills_at("W5");
    expect([first.status, beers(first)]).toEqual(["PAID", [["Waiting beer", 1]]]);
    expect([fresh.status, beers(fresh), more]).toEqual(["OPEN", [["Waiting beer", 2]], []]);
    expect(await page.evaluate(() => localStorage.getItem("tapfold.outbox"))).toBe("[]");
  });

  it("tells the main computer can't be reached only when a read gets no answer", async () => {
    await open_orders_on_phone();
    const bill = await table_bill("W3", 2);
    const held = await hold_answers(`**/api/orders/${bill.id}/items`);
    const seen = await texts_seen(".banner.offline");
    await send_bar().getByRole("button", { name: "Send 2 items · Le200" }).click();
    await until(() => held.taken() === 1, "the main computer to take the round");
    // past the phone's deadline the round waits on the device, while the main computer answers
    // every read
    await page.clock.fastForward(WRITE_DEADLINE_MS + 1000);
    await send_bar().getByText("2 items waiting to send").waitFor();
    await banner().getByText("Sending · 1 round waiting on this device. Don't reload this page.").waitFor();
    await page.clock.fastForward(BILL_EVERY_MS);
    await banner().getByText("Sending · 1 round waiting on this device. Don't reload this page.").waitFor();
    expect((await seen()).filter((t) => t.includes("Can't reach"))).toEqual([]);

    // the WiFi goes: the next reads get no answer
    await page.route("**/api/**", (route: Route) => route.abort("connectionfailed"));
    await page.clock.fastForward(BILL_EVERY_MS);
    await banner().getByText("Can't reach the main computer · 1 round waiting on this device. Don't reload this page.").waitFor();
    await page.unroute("**/api/**");
    await held.release();
  });
});

describe("a new bill for items of a closed bill", () => {
  it("says it is opening, and a discard made before its answer sends nothing and cancels the empty bill", async () => {
    await open_orders_on_phone();
    const bill = await table_bill("W4", 2);
    await paid_elsewhere(bill);
    // the phone's next reading of the bill finds it closed
    await page.clock.fastForward(BILL_EVERY_MS);
    await send_bar().getByRole("button", { name: "Move or discard" }).click();
    const held = await hold_answers("**/api/orders");

    await bill_pane().getByRole("button", { name: "Send 2 items to a new bill at Table W4" }).click();
    await bill_pane().getByRole("button", { name: "Opening a new bill at Table W4…" }).waitFor();
    await until(() => held.taken() === 1, "the main computer to open the bill");
    await page.clock.fastForward(LATE_MS + 100);
    await bill_pane().getByRole("button", { name: "Checking whether it went through…" }).waitFor();
    await bill_pane().getByRole("button", { name: "Discard 2 items" }).click();
    await bill_pane().locator(".closed-bill-lines").waitFor({ state: "detached" });
    await held.release();

    await settles(async () => (await bills_at("W4")).map((b) => [b.status, beers(b)])).toEqual([
      ["PAID", [["Waiting beer", 1]]],
      ["CANCELLED", []],
    ]);
  });
});

// The new bill's readings, each taken by the main computer when the phone sends it: the first,
// sent before the round, reaches the phone only once the test lets it go (after the round's
// answer); later ones wait until the test lets them all through. Rounds to the bill go once the
// first reading is taken.
async function readings_of_new_bill(closed: any) {
  const held: (() => Promise<void>)[] = [];
  let through = false;
  let first_taken!: () => void;
  const taken = new Promise<void>((r) => (first_taken = r));
  const id_of = (url: string) => Number(/\/api\/orders\/(\d+)/.exec(url)![1]);
  await page.route(/\/api\/orders\/\d+$/, async (route: Route) => {
    if (through || route.request().method() !== "GET" || id_of(route.request().url()) <= closed.id) return route.continue();
    const answer = await route.fetch();
    held.push(() => route.fulfill({ response: answer }).catch(() => {}));
    if (held.length === 1) first_taken();
  });
  await page.route(/\/api\/orders\/\d+\/items$/, async (route: Route) => {
    if (id_of(route.request().url()) > closed.id) await taken;
    return route.continue();
  });
  return {
    count: () => held.length,
    first: () => held[0](),
    async all_through() {
      through = true;
      for (const answer of held.splice(1)) await answer();
    },
  };
}

describe("a new bill for items of a closed bill, on a 360 × 740 phone", () => {
  it("shows its round from the round's answer, and a hurried second send of the same items shows on it beside the first", async () => {
    await open_orders_on_phone(MANAGER, { width: 360, height: 740 });
    const bill = await table_bill("W13", 2);
    await paid_elsewhere(bill);
    // the phone's next reading of the bill finds it closed
    await page.clock.fastForward(BILL_EVERY_MS);
    await send_bar().getByRole("button", { name: "Move or discard" }).click();
    const readings = await readings_of_new_bill(bill);
    const seen = await texts_seen(".bill-pane");

    await bill_pane().getByRole("button", { name: "Send 2 items to a new bill at Table W13" }).click();
    // the round's answer: no reading of the new bill has reached the phone yet
    await settles(() => to_pay().innerText()).toBe("Le200");
    // the reading sent before the round comes after its answer; the next, brought forward, is
    // sent once the phone has taken it in
    await readings.first();
    await page.clock.fastForward(BILL_EVERY_MS);
    await until(() => readings.count() > 1, "the bill's next reading");
    expect((await seen()).filter((t) => t.includes("Nothing on this order yet"))).toEqual([]);
    expect(await to_pay().innerText()).toBe("Le200");
    await readings.all_through();

    // a hurried waiter taps the same two beers again: the bill shows the first two beside them
    await show_menu();
    await tile("Waiting beer").click();
    await tile("Waiting beer").click();
    await show_bill();
    expect(await bill_pane().locator(".bill-lines").first().innerText()).toMatch(/^2\s+Waiting beer/);
    await bill_pane().getByRole("button", { name: "Send 2 items · Le200" }).click();
    await settles(() => to_pay().innerText()).toBe("Le400");
    expect(await bill_pane().locator(".bill-lines").first().locator(".bill-line").count()).toBe(2);

    const [first, fresh, ...more] = await bills_at("W13");
    expect([first.status, beers(first)]).toEqual(["PAID", [["Waiting beer", 1]]]);
    expect([fresh.status, beers(fresh), more]).toEqual(["OPEN", [["Waiting beer", 2], ["Waiting beer", 2]], []]);
  });
});

describe("a round another person left waiting on the phone", () => {
  it("holds nothing for the next person signed in there, and their bill says whose items wait", async () => {
    await open_orders_on_phone(WAITER);
    const bill = await table_bill("W10", 2);
    const restore = await drop_rounds(bill);
    await send_bar().getByRole("button", { name: "Send 2 items · Le200" }).click();
    await send_bar().getByText("2 items waiting to send").waitFor();
    await sign_out(page);

    await sign_in(page, MANAGER.name, MANAGER.pin);
    await page.getByRole("heading", { name: "Open orders" }).waitFor();
    await choose_bill("W10");
    await show_bill();
    const pay = bill_pane().getByRole("button", { name: "Pay Le100" });
    await pay.waitFor();
    expect(await pay.isDisabled()).toBe(false);
    await bill_pane().getByText(`${WAITER.name}'s 2 items wait until ${WAITER.name} signs in on this phone`).waitFor();
    expect(await bill_pane().getByText("they go first").count()).toBe(0);
    await restore();
  });
});

// The main computer takes the write on the first bill at once; its answer reaches the phone only
// once the waiter has gone on to another bill and tapped a beer there.
describe("a late answer on one bill", () => {
  it.each([
    [
      "settling it",
      "W6",
      "W7",
      "payments",
      ["Waiting water", "Le0"] as [string, string],
      () => bill_pane().getByRole("button", { name: "Settle · nothing to pay" }).click(),
    ],
    [
      "cancelling it",
      "W8",
      "W9",
      "cancel",
      null,
      async () => {
        await bill_pane().getByRole("button", { name: "Cancel order" }).click();
        await page.locator("dialog[open]").getByRole("button", { name: "Cancel order" }).click();
      },
    ],
  ])("%s holds and changes nothing on the other bill", async (_, table, other_table, action, first, write) => {
    await open_orders_on_phone();
    const other = await table_bill(other_table, 0);
    const bill = await table_bill(table, 0, first);
    const held = await hold_answers(`**/api/orders/${bill.id}/${action}`);
    await show_bill();
    await write();
    await until(() => held.taken() === 1, "the main computer to take the write");

    await choose_bill(other_table);
    await tile("Waiting beer").click();
    const send = send_bar().getByRole("button", { name: "Send 1 item · Le100" });
    expect(await send.isDisabled()).toBe(false);
    await held.release();
    await page.locator(".bill-row", { hasText: `Table ${table}` }).waitFor({ state: "detached" });
    expect(await dialog("Paid in full").count()).toBe(0);
    expect(await send_bar().locator(".send-bar-title").innerText()).toBe(`Table ${other_table}`);
    await send.click();
    await send.waitFor({ state: "detached" });
    expect(await send_bar().locator(".send-bar-title").innerText()).toBe(`Table ${other_table}`);

    const theirs = await bill_holding(other_table, 2);
    const [closed] = await bills_at(table);
    expect([closed.status, beers(closed)]).toEqual([action === "cancel" ? "CANCELLED" : "PAID", first ? [[first[0], 1]] : []]);
    expect([theirs.id, theirs.status, beers(theirs)]).toEqual([other.id, "OPEN", [["Waiting beer", 1], ["Waiting beer", 1]]]);
  });
});

// The main computer takes the round at once; its answer reaches the phone only once the waiter
// has gone on to another bill and tapped a beer there.
describe("a round on its way when the waiter goes on to another bill", () => {
  it("is not called unsent, ends on its own bill once, and leaves the other bill as it was", async () => {
    await open_orders_on_phone();
    const other = await table_bill("W12", 0);
    const bill = await table_bill("W11", 2);
    const held = await hold_answers(`**/api/orders/${bill.id}/items`);
    const asked = await texts_seen("dialog");
    await send_bar().getByRole("button", { name: "Send 2 items · Le200" }).click();
    await until(() => held.taken() === 1, "the main computer to take the round");
    await page.clock.fastForward(LATE_MS + 100);
    await send_bar().getByRole("button", { name: "Checking whether it went through…" }).waitFor();

    await choose_bill("W12");
    const unsent_question = page.getByText("You have items that haven't been sent. Leave them?");
    await send_bar().locator(".send-bar-title", { hasText: "Table W12" }).or(unsent_question).waitFor();
    expect((await asked()).filter((t) => t.includes("haven't been sent"))).toEqual([]);
    await tile("Waiting beer").click();
    const send = send_bar().getByRole("button", { name: "Send 1 item · Le100" });
    await held.release();
    expect(await send.isDisabled()).toBe(false);
    await send.click();
    await send.waitFor({ state: "detached" });
    expect(await send_bar().locator(".send-bar-title").innerText()).toBe("Table W12");

    // back on the first bill, the round is on it once, and nothing is left to send
    await choose_bill("W11");
    await show_bill();
    await bill_pane().locator(".on-way").waitFor({ state: "detached" });
    await settles(() => to_pay().innerText()).toBe("Le300");
    expect(await bill_pane().getByRole("button", { name: /^Send/ }).count()).toBe(0);
    expect((await asked()).filter((t) => t.includes("haven't been sent"))).toEqual([]);

    const [ours] = await bills_at("W11");
    const theirs = await bill_holding("W12", 2);
    expect([ours.id, beers(ours)]).toEqual([bill.id, [["Waiting beer", 1], ["Waiting beer", 2]]]);
    expect([theirs.id, beers(theirs)]).toEqual([other.id, [["Waiting beer", 1], ["Waiting beer", 1]]]);
  });
});
