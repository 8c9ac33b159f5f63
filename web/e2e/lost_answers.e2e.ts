// Money writes on a slow phone whose answers are lost after the main computer took the request:
// the screen finds out that it went through and shows it, and the database holds each write
// once. Unsent lines survive a sign-out for the person who tapped them, and no one else.
import type { Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { open_browser, type Browser, type BrowserOptions } from "./browser";
import { start_program, type Program } from "./program";
import { MANAGER, WAITER, add_staff, call, owner_cookie, staff_id, type Person } from "./staff";
import { ASK_AGAIN_MS, ask, at, choose_person, settles, sign_in, sign_out, type_pin, until } from "./steps";

// How long the client waits before a device left alone signs itself out.
const IDLE_SIGN_OUT_MS = 5 * 60_000;

let program: Program;
let base_url: string;
let browser: Browser;
let page: Page;

// A beer at Le100, dollars at 24 to the dollar, the manager's drawer open.
beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [MANAGER, WAITER]);
  const cookie = await owner_cookie(base_url);
  const as_owner = (method: string, path: string, body?: unknown) => call(base_url, method, path, body, cookie);
  const settings = (await as_owner("GET", "/api/settings")).json;
  await as_owner("PUT", "/api/settings", { ...settings, usdEnabled: true });
  await as_owner("PUT", "/api/rate", { rate: 24 });
  const station = (await as_owner("GET", "/api/menu/setup")).json.stations[0].id;
  await as_owner("POST", "/api/menu/categories", { name: "Lost drinks", stationId: station, sort: 1, active: true });
  const category = (await as_owner("GET", "/api/menu/setup")).json.categories.find((c: { name: string }) => c.name === "Lost drinks").id;
  await as_owner("POST", "/api/menu/items", {
    categoryId: category, name: "Lost beer", price: 100, priceUsd: null, stationId: null, description: "", photo: null, sort: 0, active: true, modifierIds: [],
  });
  await as_owner("POST", "/api/floor/areas", { name: "Lost terrace", sort: 1 });
  const area = (await as_owner("GET", "/api/floor")).json.areas.find((a: { name: string }) => a.name === "Lost terrace").id;
  await as_owner("POST", "/api/floor/tables", { name: "L7", seats: 4, areaId: area, waiterId: null, shape: "SQUARE", active: true, x: 0, y: 0 });
  const manager = await staff_id(base_url, MANAGER.name);
  await as_owner("POST", "/api/shifts", { userId: manager, openingFloat: 500, openingFloatUsd: 0, isDoor: false, barId: null });
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
}, 120_000);

afterEach(() => browser?.close());
afterAll(() => program?.stop());

interface PhoneOptions {
  person?: Person;
  clock?: boolean;
  slow?: boolean;
  size?: BrowserOptions["size"];
}

async function open_on_phone(path: string, heading: string, { person = MANAGER, clock = false, slow = true, size }: PhoneOptions = {}): Promise<void> {
  browser = await open_browser(base_url, { phone: true, slow, size });
  page = browser.page;
  if (clock) await page.clock.install();
  await page.goto(path);
  await sign_in(page, person.name, person.pin);
  await at(page, path);
  await page.getByRole("heading", { name: heading }).waitFor();
}

// How the next writes to the route go, one fate each, then through: lost before the main
// computer saw it, or taken by the main computer with its answer lost on the way back.
type Fate = "through" | "never arrives" | "answer lost";
async function steer(url: string, fates: Fate[]): Promise<void> {
  await page.route(url, async (route: Route) => {
    if (route.request().method() !== "POST") return route.continue();
    const now = fates.shift() ?? "through";
    if (now === "never arrives") return route.abort("connectionfailed");
    if (now === "answer lost") {
      await route.fetch();
      return route.abort("connectionfailed");
    }
    return route.continue();
  });
}

const bill_pane = () => page.locator(".bill-pane");
const dialog = (name: string) => page.getByRole("dialog", { name });
const tile = (name: string) => page.locator(".menu-tile", { hasText: name });
// On a phone the open orders, the menu and the chosen bill are views one tap apart, and the
// send bar at the foot sends the round.
const send_bar = () => page.locator(".send-bar");
const show_list = () => page.locator(".orders-views button").nth(0).click();
const show_menu = () => page.locator(".orders-views button").nth(1).click();
const show_bill = () => page.locator(".orders-views button").nth(2).click();
const to_pay = () => bill_pane().locator(".total", { hasText: "To pay" }).locator("dd");
const shown_number = async () => /#\d+/.exec(await bill_pane().locator(".bill-head p").innerText())![0];

async function bill_now(): Promise<any> {
  const number = await shown_number();
  const list = (await ask(page, "/api/orders?status=ALL")).json as { id: number; orderNo: number }[];
  const found = list.find((o) => `#${o.orderNo}` === number)!;
  return (await ask(page, `/api/orders/${found.id}`)).json;
}

async function counter_sale_with_beers(n: number): Promise<any> {
  await page.getByRole("button", { name: "Counter sale" }).click();
  await send_bar().getByText(/^Bar counter/).waitFor();
  for (let i = 0; i < n; i++) await tile("Lost beer").click();
  await send_bar().getByRole("button", { name: `Send ${n} ${n === 1 ? "item" : "items"} · Le${n * 100}` }).click();
  await send_bar().getByRole("button", { name: /^Send/ }).waitFor({ state: "detached" });
  await show_bill();
  await settles(() => to_pay().innerText()).toBe(`Le${n * 100}`);
  return bill_now();
}

describe("a write whose answer is lost", () => {
  it("takes a part payment once, says so, and lets a payment that never arrived be tried again", async () => {
    await open_on_phone("/orders", "Open orders");
    const bill = await counter_sale_with_beers(4);
    await steer(`**/api/orders/${bill.id}/payments`, ["never arrives", "answer lost"]);

    await bill_pane().getByRole("button", { name: "Pay Le400" }).click();
    const pay = dialog(`Pay order #${bill.orderNo}`);
    await pay.getByRole("button", { name: "÷ 2" }).click();
    await pay.getByRole("button", { name: "Take Le200 by Cash" }).click();
    await pay.getByText("It didn't go through. You can try again.").waitFor();
    expect((await ask(page, `/api/orders/${bill.id}`)).json.payments).toEqual([]);

    await pay.getByRole("button", { name: "Take Le200 by Cash" }).click();
    await pay.getByText(/^It went through: receipt \d+\.$/).waitFor();
    await pay.getByText("Already paid: Cash Le200").waitFor();
    expect(await pay.getByText("Can't reach the main computer.").count()).toBe(0);
    expect(await pay.locator(".pay-balance").innerText()).toBe("Le200");

    const payments = (await ask(page, `/api/orders/${bill.id}`)).json.payments;
    expect(payments.map((p: any) => [p.amount, p.voided])).toEqual([[200, false]]);
  });

  it("voids one of four beers once", async () => {
    await open_on_phone("/orders", "Open orders");
    const bill = await counter_sale_with_beers(4);
    await steer(`**/api/orders/${bill.id}/void`, ["answer lost"]);

    await bill_pane().getByRole("button", { name: "Lost beer", exact: true }).click();
    await bill_pane().getByRole("button", { name: "Void Lost beer" }).click();
    const void_dialog = dialog("Void Lost beer");
    for (let i = 0; i < 3; i++) await void_dialog.getByRole("button", { name: "One fewer" }).click();
    await void_dialog.getByRole("button", { name: "Wrong item entered" }).click();
    await void_dialog.getByRole("button", { name: "Void 1 · Le100" }).click();
    await void_dialog.waitFor({ state: "detached" });
    await settles(() => to_pay().innerText()).toBe("Le300");

    const lines = (await ask(page, `/api/orders/${bill.id}`)).json.lines;
    expect(lines.filter((l: any) => l.kind === "VOID").map((l: any) => l.quantity)).toEqual([-1]);
  });

  it("moves one beer onto one new bill", async () => {
    await open_on_phone("/orders", "Open orders");
    const bill = await counter_sale_with_beers(2);
    const bills_before = (await ask(page, "/api/orders?status=ALL")).json.length;
    await steer(`**/api/orders/${bill.id}/split`, ["answer lost"]);

    await bill_pane().getByRole("button", { name: "Split" }).click();
    const split = dialog(`Split bill #${bill.orderNo}`);
    await split.getByRole("button", { name: /^One more/ }).click();
    await split.getByRole("button", { name: "Move 1 item · Le100" }).click();
    await split.waitFor({ state: "detached" });
    await bill_pane().getByText(/moved to bill #\d+/).waitFor();
    await settles(() => to_pay().innerText()).toBe("Le100");

    expect((await ask(page, "/api/orders?status=ALL")).json.length).toBe(bills_before + 1);
  });

  it("takes a booking's deposit once and shows its receipt", async () => {
    await open_on_phone("/bookings", "Bookings");
    await page.getByRole("button", { name: "Book a table" }).click();
    const book = page.locator("dialog[open]");
    await book.getByLabel("Name", { exact: true }).fill("Lost Kamara");
    await book.getByLabel("Guests").fill("4");
    await book.getByLabel("Minimum spend").fill("200");
    await book.getByRole("button", { name: "Book", exact: true }).click();
    await book.waitFor({ state: "detached" });
    const row = page.locator(".booking-row", { hasText: "Lost Kamara" });
    await row.getByText("minimum spend Le200").waitFor();
    await steer("**/api/reservations/*/deposits", ["answer lost"]);

    await row.getByRole("button", { name: "Deposit", exact: true }).click();
    const deposit = page.locator("dialog[open]");
    await deposit.getByRole("button", { name: "Take Le100", exact: true }).click();
    await deposit.getByText(/^Receipt no\. \d+\.$/).waitFor();
    await deposit.getByRole("button", { name: "Done", exact: true }).click();
    await row.locator(".deposit-chip", { hasText: "Cash Le100" }).waitFor();

    const day = (await ask(page, "/api/day")).json.currentDay;
    const booking = (await ask(page, `/api/reservations?from=${day}`)).json.find((b: any) => b.name === "Lost Kamara");
    expect(booking.deposits.map((d: any) => d.amount)).toEqual([100]);
  });
});


// The phone's deadline for a write: past it, the request counts as unanswered.
const WRITE_DEADLINE_MS = 15_000;

describe("a payment that reaches the main computer late", () => {
  it("is refused once the phone was told it didn't go through; the retry and the next guest's share are each taken once, on one tap", async () => {
    await open_on_phone("/orders", "Open orders", { clock: true });
    const bill = await counter_sale_with_beers(4);
    // The first payment stalls on the network; the test lets it reach the main computer later.
    let stalled: { route: Route; body: string } | null = null;
    let stall_now = true;
    await page.route(`**/api/orders/${bill.id}/payments`, async (route: Route) => {
      if (route.request().method() !== "POST" || !stall_now) return route.continue();
      stall_now = false;
      stalled = { route, body: route.request().postData() ?? "" };
    });

    await bill_pane().getByRole("button", { name: "Pay Le400" }).click();
    const pay = dialog(`Pay order #${bill.orderNo}`);
    await pay.getByRole("button", { name: "÷ 2" }).click();
    await pay.getByRole("button", { name: "Take Le200 by Cash" }).click();
    await until(() => stalled !== null, "the payment to stall");
    await page.clock.fastForward(WRITE_DEADLINE_MS + 1000);
    await pay.getByText("It didn't go through. You can try again.").waitFor();

    // Now the stalled request arrives, as the phone sent it: it writes nothing.
    const cookie = (await page.context().cookies()).map((c) => `${c.name}=${c.value}`).join("; ");
    const late = await fetch(`${base_url}/api/orders/${bill.id}/payments`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Cookie: cookie },
      body: stalled!.body,
    });
    expect([late.status, (await late.json()).error]).toEqual([400, expect.stringContaining("arrived too late and was not recorded")]);
    await stalled!.route.abort("connectionfailed").catch(() => {});
    expect((await ask(page, `/api/orders/${bill.id}`)).json.payments).toEqual([]);
    expect(await pay.getByText(/^Already paid/).count()).toBe(0);

    // The retry goes through on its tap, and the second guest's equal share on theirs.
    await pay.getByRole("button", { name: "Take Le200 by Cash" }).click();
    await pay.getByText("Already paid: Cash Le200").waitFor();
    expect(await pay.getByText("It didn't go through. You can try again.").count()).toBe(0);
    await pay.getByRole("button", { name: "Take Le200 by Cash" }).click();
    await dialog("Paid in full").waitFor();

    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect(after.status).toBe("PAID");
    expect(after.payments.map((p: any) => [p.amount, p.voided])).toEqual([[200, false], [200, false]]);
    expect(new Set(after.payments.map((p: any) => p.clientRef)).size).toBe(2);
  });
});

// A comp: the owner's guest's bill discounted to nothing. It is settled as paid, with no money,
// from the bill on the phone and from Close the night; never cancelled, which would need its
// items voided.
describe("a bill of nothing", () => {
  async function comped_bill(): Promise<any> {
    const bill = await counter_sale_with_beers(1);
    await bill_pane().getByRole("button", { name: "Discount" }).click();
    const discount = dialog(`Discount on order #${bill.orderNo}`);
    await discount.getByRole("button", { name: "Amount" }).click();
    await discount.getByLabel("Amount off").fill("100");
    await discount.getByLabel("Reason").fill("owner's guest");
    await discount.getByRole("button", { name: "Apply" }).click();
    await discount.waitFor({ state: "detached" });
    await settles(() => to_pay().innerText()).toBe("Le0");
    return bill;
  }

  it("is settled from the bill on the phone", async () => {
    await open_on_phone("/orders", "Open orders");
    const bill = await comped_bill();
    expect(await bill_pane().getByRole("button", { name: "Cancel order" }).count()).toBe(0);
    await bill_pane().getByRole("button", { name: "Settle · nothing to pay" }).click();
    await dialog("Paid in full").getByText(`Order #${bill.orderNo} is paid.`).waitFor();
    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, after.payments, after.lines.map((l: any) => l.kind)]).toEqual(["PAID", [], ["ITEM"]]);
  });

  it("is settled from Close the night, which says why each bill holds the night up", async () => {
    await open_on_phone("/orders", "Open orders");
    const comped = await comped_bill();
    await show_list();
    const owing = await counter_sale_with_beers(1);
    await page.goto("/reports");
    await page.getByRole("heading", { name: "Day report" }).waitFor();
    await page.getByRole("button", { name: "Close this day" }).click();
    const close = page.locator("dialog[open]");
    const row = (b: any) => close.locator(".blocking-bills li", { has: page.getByRole("link", { name: new RegExp(`^#${b.orderNo} `) }) });
    await row(comped).getByText("its items come to nothing: settle it to close it as paid").waitFor();
    await row(owing).getByText("Le100 still to pay: open it to take the payment").waitFor();
    expect(await row(owing).getByRole("button").count()).toBe(0);
    expect(await close.getByRole("button", { name: `Cancel #${comped.orderNo}` }).count()).toBe(0);

    await row(comped).getByRole("button", { name: `Settle #${comped.orderNo}` }).click();
    await row(comped).waitFor({ state: "detached" });
    await row(owing).waitFor();
    const after = (await ask(page, `/api/orders/${comped.id}`)).json;
    expect([after.status, after.payments, after.lines.map((l: any) => l.kind)]).toEqual(["PAID", [], ["ITEM"]]);
  });
});

// Cancel and the use of deposits take no body; a caller that sends none is answered by the
// route's own rules.
describe("writes that take no body", () => {
  it("cancel an empty bill, and answer a deposit use on a bill without a booking with its reason", async () => {
    const cookie = await owner_cookie(base_url);
    const open = async () =>
      (await call(base_url, "POST", "/api/orders", { kind: "COUNTER", label: "", covers: 0, note: "", tableId: null, barId: null }, cookie)).json;
    const empty = await open();
    const cancelled = await call(base_url, "POST", `/api/orders/${empty.id}/cancel`, undefined, cookie);
    expect(cancelled.json.status).toBe("CANCELLED");

    const plain = await open();
    const res = await fetch(`${base_url}/api/orders/${plain.id}/use-deposit`, { method: "POST", headers: { Cookie: cookie } });
    expect([res.status, (await res.json()).error]).toEqual([400, expect.stringContaining("there is no deposit left to use on this bill")]);
    await call(base_url, "POST", "/auth/logout", undefined, cookie);
  });
});

describe("dollar change", () => {
  it("shows the change the payment records", async () => {
    await open_on_phone("/orders", "Open orders");
    const bill = await counter_sale_with_beers(1);
    // Le33 left to pay: a discount of Le67 as the manager
    await bill_pane().getByRole("button", { name: "Discount" }).click();
    const discount = dialog(`Discount on order #${bill.orderNo}`);
    await discount.getByRole("button", { name: "Amount" }).click();
    await discount.getByLabel("Amount off").fill("67");
    await discount.getByLabel("Reason").fill("owner's guest");
    await discount.getByRole("button", { name: "Apply" }).click();
    await discount.waitFor({ state: "detached" });
    await settles(() => to_pay().innerText()).toBe("Le33");

    await bill_pane().getByRole("button", { name: "Pay Le33" }).click();
    const pay = dialog(`Pay order #${bill.orderNo}`);
    await pay.getByRole("button", { name: "Dollars" }).click();
    await pay.getByLabel("Dollars handed over · 24 to the dollar").fill("2");
    await pay.getByLabel("Give the change in dollars").check();
    await pay.getByText("Change: $0.62 + Le0.12").waitFor();
    await pay.getByRole("button", { name: "Take $2 (Le33)" }).click();
    await dialog("Paid in full").waitFor();
    const [payment] = (await ask(page, `/api/orders/${bill.id}`)).json.payments;
    expect([payment.fxChange, payment.changeGiven]).toEqual([0.62, 0.12]);
  });
});

describe("unsent lines through a sign-out", () => {
  it("come back for the person who tapped them, and no one else sees them", async () => {
    await open_on_phone("/orders", "Open orders", { clock: true });
    const bill = await counter_sale_with_beers(1);
    await show_menu();
    await tile("Lost beer").click();
    await tile("Lost beer").click();
    await send_bar().getByRole("button", { name: "Send 2 items · Le200" }).waitFor();

    // the device is left alone until it signs itself out
    await page.clock.fastForward(IDLE_SIGN_OUT_MS + 1000);
    await page.getByText("Who's signing in?").waitFor();
    await choose_person(page, WAITER.name);
    expect(await page.getByText(/you tapped/).count()).toBe(0);
    await page.getByRole("button", { name: `Not ${WAITER.name}?` }).click();
    await choose_person(page, MANAGER.name);
    await page.getByText("2 items you tapped are kept for you").waitFor();
    await type_pin(page, MANAGER.pin);
    await send_bar().getByRole("button", { name: "Send 2 items · Le200" }).waitFor();
    await show_bill();
    expect(await shown_number()).toBe(`#${bill.orderNo}`);

    // Lock keeps them too; the waiter signing in on this device neither sees nor sends them
    await sign_out(page);
    await sign_in(page, WAITER.name, WAITER.pin);
    await page.getByRole("heading", { name: "Open orders" }).waitFor();
    await page.goto("/orders");
    await page.getByRole("heading", { name: "Open orders" }).waitFor();
    expect(await page.getByRole("button", { name: /^Send \d+ items?/ }).count()).toBe(0);
    const lines = (await ask(page, `/api/orders/${bill.id}`)).json.lines;
    expect(lines.map((l: any) => l.quantity)).toEqual([1]);
  });
});

// The phone's own pauses: past this an answer is late and the screen says it is checking; the
// bill on screen is read again this often.
const LATE_MS = 4000;
const BILL_EVERY_MS = 8000;

// Holds the answers to the route's writes, which the main computer has taken, until the test
// lets them go; writes after that go through.
async function hold_answers(on: Page, url: string) {
  const held: { route: Route; answer: Awaited<ReturnType<Route["fetch"]>> }[] = [];
  let holding = true;
  let taken = 0;
  await on.route(url, async (route: Route) => {
    if (route.request().method() !== "POST") return route.continue();
    const answer = await route.fetch();
    taken++;
    if (!holding) return route.fulfill({ response: answer });
    held.push({ route, answer });
  });
  return {
    taken: () => taken,
    async release() {
      holding = false;
      // a request the page gave up on meanwhile takes no answer
      for (const h of held.splice(0)) await h.route.fulfill({ response: h.answer }).catch(() => {});
    },
  };
}

// Every text matching the pattern that the page shows from now on, however briefly, kept by the
// page itself.
async function watch_for(on: Page, pattern: RegExp): Promise<() => Promise<string[]>> {
  await on.evaluate((source) => {
    const re = new RegExp(source);
    const seen: string[] = ((window as any).__seen = []);
    const look = () => {
      for (const el of document.querySelectorAll("button, .error, [role=alert], p")) {
        const t = el.textContent ?? "";
        if (re.test(t) && !seen.includes(t)) seen.push(t);
      }
    };
    look();
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, pattern.source);
  return () => on.evaluate(() => (window as any).__seen as string[]);
}

describe("a slow answer on a phone", () => {
  it("names a payment whose answer is held, never offers a form for Le0, and ends on paid when the bill shows it", async () => {
    await open_on_phone("/orders", "Open orders", { clock: true });
    const bill = await counter_sale_with_beers(3);
    const held = await hold_answers(page, `**/api/orders/${bill.id}/payments`);
    await bill_pane().getByRole("button", { name: "Pay Le300" }).click();
    const pay = dialog(`Pay order #${bill.orderNo}`);
    const seen = await watch_for(page, /Take (Le|\$)0\b|already closed/);

    await pay.getByRole("button", { name: "Take Le300 by Cash" }).click();
    await pay.getByText("Taking Le300…").waitFor();
    await until(() => held.taken() === 1, "the main computer to take the payment");
    await page.clock.fastForward(LATE_MS + 100);
    await pay.getByText("Checking whether it went through…").waitFor();
    // the bill's next reading holds the payment, while its answer is still held
    await page.clock.fastForward(BILL_EVERY_MS);
    await dialog("Paid in full").getByText(`Order #${bill.orderNo} is paid.`).waitFor();
    await held.release();

    expect(await seen()).toEqual([]);
    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, after.payments.map((p: any) => p.amount)]).toEqual(["PAID", [300]]);
  });

  it("ends on paid on the second of two phones paying one bill, without a form for Le0", async () => {
    // the first phone only pays: the slowed one is the second, which is looked at
    await open_on_phone("/orders", "Open orders", { slow: false });
    const bill = await counter_sale_with_beers(2);
    // the second phone's own readings wait on its clock: it sees the bill as it was
    const second = await open_browser(base_url, { phone: true });
    try {
      const other = second.page;
      await other.clock.install();
      await other.goto(`/orders?order=${bill.id}`);
      await sign_in(other, MANAGER.name, MANAGER.pin);
      await other.locator(".orders-views button").nth(2).click();
      await other.locator(".bill-pane").getByRole("button", { name: "Pay Le200" }).click();
      const other_pay = other.getByRole("dialog", { name: `Pay order #${bill.orderNo}` });
      await other_pay.getByRole("button", { name: "Take Le200 by Cash" }).waitFor();
      const seen = await watch_for(other, /Take (Le|\$)0\b|already closed/);

      await bill_pane().getByRole("button", { name: "Pay Le200" }).click();
      await dialog(`Pay order #${bill.orderNo}`).getByRole("button", { name: "Take Le200 by Cash" }).click();
      await dialog("Paid in full").waitFor();

      await other_pay.getByRole("button", { name: "Take Le200 by Cash" }).click();
      const paid = other.getByRole("dialog", { name: "Paid in full" });
      await paid.getByText("Paid on another device.").waitFor();
      await paid.getByRole("button", { name: "Done" }).click();
      await paid.waitFor({ state: "detached" });
      expect(await seen()).toEqual([]);
    } finally {
      await second.close();
    }
    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, after.payments.map((p: any) => p.amount)]).toEqual(["PAID", [200]]);
  });

  it("sends unsent items of a bill paid meanwhile to a new bill at its table, once", async () => {
    await open_on_phone("/orders", "Open orders", { clock: true });
    await page.getByRole("button", { name: "New order" }).click();
    const new_order = dialog("New order");
    await new_order.getByRole("button", { name: "L7", exact: true }).click();
    await new_order.getByRole("button", { name: "Open order" }).click();
    await new_order.waitFor({ state: "detached" });
    await tile("Lost beer").click();
    await send_bar().getByRole("button", { name: "Send 1 item · Le100" }).click();
    await send_bar().getByRole("button", { name: /^Send/ }).waitFor({ state: "detached" });
    await show_bill();
    await settles(() => to_pay().innerText()).toBe("Le100");
    const first = await bill_now();
    await show_menu();
    await tile("Lost beer").click();
    await tile("Lost beer").click();

    // the bill is paid on another device, through the API, while the two wait unsent here
    const paid = await page.evaluate(async (id) => {
      const res = await fetch(`/api/orders/${id}/payments`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ method: "CASH", amount: 100, clientRef: `paid-elsewhere-${id}` }),
      });
      return (await res.json()).order.status;
    }, first.id);
    expect(paid).toBe("PAID");
    // the phone's next reading of the bill finds it closed
    await page.clock.fastForward(BILL_EVERY_MS);
    await send_bar().getByRole("button", { name: "Move or discard" }).click();
    const choices = bill_pane().locator(".closed-bill-lines button");
    await choices.first().waitFor();
    // the guests' own table first; letting them go last
    const words = await choices.allInnerTexts();
    expect([words[0], words[words.length - 1]]).toEqual(["Send 2 items to a new bill at Table L7", "Discard 2 items"]);
    await choices.first().click();
    await settles(() => shown_number()).not.toBe(`#${first.orderNo}`);
    // once the main computer holds the round on the new bill, the phone's next reading of the
    // bill, brought forward, shows it, if the round's answer has not already
    const lines_on_new = async () => {
      const fresh = (await ask(page, "/api/orders?status=OPEN")).json.find((o: any) => o.label === "L7");
      return fresh ? (await ask(page, `/api/orders/${fresh.id}`)).json.lines.length : 0;
    };
    await settles(lines_on_new).toBeGreaterThan(0);
    await page.clock.fastForward(BILL_EVERY_MS);
    await settles(() => to_pay().innerText()).toBe("Le200");

    const fresh = await bill_now();
    expect([fresh.status, fresh.tableId, fresh.openedBy]).toEqual(["OPEN", first.tableId, MANAGER.name]);
    expect(fresh.lines.map((l: any) => [l.name, l.quantity])).toEqual([["Lost beer", 2]]);
    const before = (await ask(page, `/api/orders/${first.id}`)).json;
    expect(before.lines.map((l: any) => l.quantity)).toEqual([1]);
  });

  it("names a round whose answer is held, and sends its lines once when the answer never comes", async () => {
    await open_on_phone("/orders", "Open orders", { clock: true });
    const bill = await counter_sale_with_beers(1);
    await show_menu();
    await tile("Lost beer").click();
    await tile("Lost beer").click();
    const held = await hold_answers(page, `**/api/orders/${bill.id}/items`);

    await send_bar().getByRole("button", { name: "Send 2 items · Le200" }).click();
    await send_bar().getByRole("button", { name: "Sending 2 items…" }).waitFor();
    await until(() => held.taken() === 1, "the main computer to take the round");
    await page.clock.fastForward(LATE_MS + 100);
    await send_bar().getByRole("button", { name: "Checking whether it went through…" }).waitFor();
    // the bill's reading shows the round while its answer is held: it is not offered again
    await page.clock.fastForward(BILL_EVERY_MS);
    await settles(() => send_bar().locator(".send-bar-bill .small").innerText()).toBe("Le300");
    expect(await page.getByRole("button", { name: /^Send 2 items/ }).count()).toBe(0);

    // past the phone's deadline the round waits on the device, and is sent again under its
    // reference, which the main computer answers from the first
    await page.clock.fastForward(WRITE_DEADLINE_MS);
    await send_bar().getByText("2 items waiting to send").waitFor();
    await held.release();
    await page.clock.fastForward(5000);
    await send_bar().getByText("2 items waiting to send").waitFor({ state: "detached" });
    await show_bill();
    await settles(() => to_pay().innerText()).toBe("Le300");
    const lines = (await ask(page, `/api/orders/${bill.id}`)).json.lines;
    expect(lines.map((l: any) => l.quantity)).toEqual([1, 2]);
  });
});

// Requests to the route get no answer until the test calls `answer`: they fail at once (the
// Wi-Fi down), or are held open until the page gives up on them (the Wi-Fi stalling).
async function unanswered(url: string, how: "fail" | "hold") {
  let answering = false;
  let left = 0;
  await page.route(url, (route: Route) => {
    if (answering || route.request().method() !== "GET") return route.continue();
    left++;
    return how === "fail" ? route.abort("connectionfailed") : undefined;
  });
  return { left: () => left, answer: () => void (answering = true) };
}

const LAST_ONE = "Checking whether the last one went through…";

// A bill of two beers whose first payment's answer will be lost, with the phone's asks about it
// unanswered; `halves` opens its payment dialog split in two.
async function two_halves_to_pay(asks_are: "fail" | "hold", size?: BrowserOptions["size"]) {
  await open_on_phone("/orders", "Open orders", { clock: true, size });
  const bill = await counter_sale_with_beers(2);
  await steer(`**/api/orders/${bill.id}/payments`, ["answer lost"]);
  const asks = await unanswered("**/api/client-refs/*", asks_are);
  const pay = dialog(`Pay order #${bill.orderNo}`);
  const halves = async () => {
    await bill_pane().getByRole("button", { name: "Pay Le200" }).click();
    await pay.getByRole("button", { name: "÷ 2" }).click();
  };
  return { bill, asks, pay, halves, take: pay.getByRole("button", { name: "Take Le100 by Cash" }) };
}

describe("a payment typed again after its answer was lost", () => {
  it("is the same payment without the cash handed over: held with what became of the first, and one more tap takes the next guest's", async () => {
    // the asks about the payment fail until the Wi-Fi is back, and the bill is not read meanwhile
    const { bill, asks, pay, halves, take } = await two_halves_to_pay("fail");
    const bill_reads = await unanswered(`**/api/orders/${bill.id}`, "fail");
    const handed_over = pay.getByLabel("Cash handed over (optional)");

    await halves();
    await handed_over.fill("150");
    await take.click();
    await pay.getByText("Checking whether it went through…").waitFor();
    await pay.getByRole("button", { name: "Close" }).click();
    await pay.waitFor({ state: "detached" });

    // the same guest's half again, this time without the cash handed over
    await halves();
    expect(await handed_over.inputValue()).toBe("");
    await take.click();
    await pay.getByText(LAST_ONE).waitFor();
    asks.answer();
    // the phone's next ask, made after its pause, comes now
    await page.clock.fastForward(ASK_AGAIN_MS);
    const paid = dialog("Paid in full");
    await pay.locator(".write-note", { hasText: /^Earlier/ }).or(paid).waitFor();
    bill_reads.answer();
    const first = (await ask(page, `/api/orders/${bill.id}`)).json.payments;
    expect(first.map((p: any) => [p.amount, p.tendered])).toEqual([[100, 150]]);
    // with the change the first guest is still owed, which no screen showed
    expect(await pay.locator(".write-note").innerText()).toMatch(
      new RegExp(
        `^Earlier, the Le100 cash payment on #${bill.orderNo} went through at \\d\\d:\\d\\d — receipt ${first[0].receiptNo}\\. Change to give: Le50\\. ` +
          "Nothing was taken for this one: tap Take again if it is another guest's\\.$",
      ),
    );

    await take.click();
    await paid.waitFor();
    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, after.payments.map((p: any) => p.amount)]).toEqual(["PAID", [100, 100]]);
  });

  // The first guest's half went through unseen; the waiter types the next guest's cash, and the
  // bill's reading that shows the first half lands after her held Take.
  it("keeps the next guest's cash typed before a reading lands: one more tap records its tendered and change, and shows the change", async () => {
    const { bill, asks, pay, halves, take } = await two_halves_to_pay("fail", { width: 360, height: 740 });
    const bill_reads = await unanswered(`**/api/orders/${bill.id}`, "fail");
    const handed_over = pay.getByLabel("Cash handed over (optional)");

    await halves();
    await take.click();
    await pay.getByText("Checking whether it went through…").waitFor();
    await pay.getByRole("button", { name: "Close" }).click();
    await pay.waitFor({ state: "detached" });

    // the next guest hands over Le150 for their half
    await halves();
    await handed_over.fill("150");
    await pay.getByText("Change: Le50").waitFor();
    await take.click();
    await pay.getByText(LAST_ONE).waitFor();
    asks.answer();
    await page.clock.fastForward(ASK_AGAIN_MS);
    await pay.locator(".write-note", { hasText: /^Earlier/ }).waitFor();
    // the bill's next reading shows the first half paid
    bill_reads.answer();
    await page.clock.fastForward(BILL_EVERY_MS);
    await settles(() => pay.locator(".pay-balance").innerText()).toBe("Le100");
    expect(await handed_over.inputValue()).toBe("150");
    await pay.getByText("Change: Le50").waitFor();

    await take.click();
    await dialog("Paid in full").getByText("Change to give: Le50").waitFor();
    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, after.payments.map((p: any) => [p.amount, p.tendered, p.changeGiven])]).toEqual([
      "PAID",
      [[100, expect.anything(), 0], [100, 150, 50]],
    ]);
  });
});

describe("a write a reading of the bill shows, while the asks about it hang", () => {
  it("frees Take for the next guest's half once the dialog says the first went through", async () => {
    const { bill, asks, pay, halves, take } = await two_halves_to_pay("hold");
    await halves();
    await take.click();
    await pay.getByText("Checking whether it went through…").waitFor();
    // the bill's next reading holds the payment
    await page.clock.fastForward(BILL_EVERY_MS);
    await pay.getByText(/^It went through: receipt \d+\.$/).waitFor();
    await settles(() => take.isEnabled()).toBe(true);
    expect(asks.left()).toBeGreaterThan(0);

    await take.click();
    await dialog("Paid in full").waitFor();
    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, after.payments.map((p: any) => p.amount)]).toEqual(["PAID", [100, 100]]);
  });

  it("sends the next void at once once the bill lists the void whose dialog was closed", async () => {
    await open_on_phone("/orders", "Open orders", { clock: true });
    const bill = await counter_sale_with_beers(3);
    await steer(`**/api/orders/${bill.id}/void`, ["answer lost"]);
    const asks = await unanswered("**/api/client-refs/*", "hold");
    const void_dialog = dialog("Void Lost beer");
    // one of the `live` beers left on the line, for the reason given
    const void_one = async (live: number, reason: string) => {
      const line = bill_pane().getByRole("button", { name: "Lost beer", exact: true });
      if ((await line.getAttribute("aria-expanded")) !== "true") await line.click();
      await bill_pane().getByRole("button", { name: "Void Lost beer" }).click();
      for (let i = 1; i < live; i++) await void_dialog.getByRole("button", { name: "One fewer" }).click();
      await void_dialog.getByRole("button", { name: reason }).click();
      await void_dialog.getByRole("button", { name: "Void 1 · Le100" }).click();
    };

    await void_one(3, "Wrong item entered");
    await void_dialog.getByText("Checking whether it went through…").waitFor();
    await void_dialog.getByRole("button", { name: "Close" }).click();
    await void_dialog.waitFor({ state: "detached" });
    // the bill's next reading lists the void
    await page.clock.fastForward(BILL_EVERY_MS);
    await settles(() => to_pay().innerText()).toBe("Le200");

    const seen = await watch_for(page, new RegExp(LAST_ONE));
    await void_one(2, "Spilt / broken");
    await until(async () => (await seen()).length > 0 || (await void_dialog.count()) === 0, "the void to go, or to wait on the last one");
    expect(await seen()).toEqual([]);
    await settles(() => to_pay().innerText()).toBe("Le100");
    await page.locator(".banner", { hasText: "Voiding 1 Lost beer went through" }).waitFor();
    expect(asks.left()).toBeGreaterThan(0);
    const lines = (await ask(page, `/api/orders/${bill.id}`)).json.lines;
    expect(lines.filter((l: any) => l.kind === "VOID").map((l: any) => [l.quantity, l.voidReason])).toEqual([
      [-1, "Wrong item entered"],
      [-1, "Spilt / broken"],
    ]);
  });
});
