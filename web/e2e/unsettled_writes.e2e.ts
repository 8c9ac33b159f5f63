// A write on a slow phone whose answer is lost while the Wi-Fi drops, and whose dialog or screen
// is left before its outcome is shown: once the main computer answers again the phone finds out
// that it went through and says so in the banner; the next guest's equal write is held once,
// where it is confirmed, in words naming the first, and one more tap makes it a write of its
// own. A write on its way when the phone is locked stays its person's: the next person's equal
// write is theirs.
import type { Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { CASHIER, MANAGER, add_staff, call, owner_cookie, staff_id } from "./staff";
import { ASK_AGAIN_MS, ask, at, counter_bill, reads, settles, sign_in, until, worded } from "./steps";

let program: Program;
let base_url: string;
let browser: Browser;
let page: Page;

// A beer at Le100, a gate fee of Le50, dollars at 24 to the dollar, the manager's and the cash
// desk's drawers open.
beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [MANAGER, CASHIER]);
  const cookie = await owner_cookie(base_url);
  const as_owner = (method: string, path: string, body?: unknown) => call(base_url, method, path, body, cookie);
  const station = (await as_owner("GET", "/api/menu/setup")).json.stations[0].id;
  await as_owner("POST", "/api/menu/categories", { name: "Kept drinks", stationId: station, sort: 1, active: true });
  const category = (await as_owner("GET", "/api/menu/setup")).json.categories.find((c: { name: string }) => c.name === "Kept drinks").id;
  await as_owner("POST", "/api/menu/items", {
    categoryId: category, name: "Kept beer", price: 100, priceUsd: null, stationId: null, description: "", photo: null, sort: 0, active: true, modifierIds: [],
  });
  await as_owner("PUT", "/api/door/fee", { fee: 50 });
  const settings = (await as_owner("GET", "/api/settings")).json;
  await as_owner("PUT", "/api/settings", { ...settings, usdEnabled: true });
  await as_owner("PUT", "/api/rate", { rate: 24 });
  for (const person of [MANAGER, CASHIER]) {
    const id = await staff_id(base_url, person.name);
    await as_owner("POST", "/api/shifts", { userId: id, openingFloat: 500, openingFloatUsd: 0, isDoor: false, barId: null });
  }
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
}, 120_000);

afterEach(() => browser?.close());
afterAll(() => program?.stop());

// The phone's timers run at their pace, and the test moves its clock on past a pause it waits out.
async function open_on_phone(path: string, heading: string): Promise<void> {
  browser = await open_browser(base_url, { phone: true });
  page = browser.page;
  await page.clock.install();
  await page.goto(path);
  await sign_in(page, MANAGER.name, MANAGER.pin);
  await at(page, path);
  await page.getByRole("heading", { name: heading }).waitFor();
}

// Another screen through the side menu, as a person goes: the page itself stays.
async function go_to(label: string, heading: string): Promise<void> {
  await page.getByRole("button", { name: "Open menu" }).click();
  await page.getByRole("navigation", { name: "Main menu" }).getByRole("link", { name: label, exact: true }).click();
  await page.getByRole("heading", { name: heading }).waitFor();
}

// The next write to the route is taken by the main computer, then the Wi-Fi drops before its
// answer reaches the phone; `back_online` brings the Wi-Fi back.
async function answer_lost_with_the_wifi(url: string) {
  let lost = false;
  await page.route(url, async (route: Route) => {
    if (route.request().method() !== "POST" || lost) return route.continue();
    lost = true;
    await route.fetch();
    await browser.context.setOffline(true);
    await route.abort("connectionfailed");
  });
  return {
    taken: () => lost,
    // the phone's next ask, made after its pause, comes now
    async back_online() {
      await browser.context.setOffline(false);
      await page.clock.fastForward(ASK_AGAIN_MS);
    },
  };
}

// How long a write may take to reach the main computer.
const SEND_TIME_MS = 15_000;

const banner = () => page.locator(".banner", { hasText: "went through" });
const bill_pane = () => page.locator(".bill-pane");
const dialog = (name: string) => page.getByRole("dialog", { name });
const to_pay = () => bill_pane().locator(".total", { hasText: "To pay" }).locator("dd");

describe("a write whose outcome the person was not shown", () => {
  it("half a bill paid with its answer lost and the dialog closed: the second guest's equal half is held once, naming the first, then taken", async () => {
    await open_on_phone("/orders", "Open orders");
    const { number, id } = await counter_bill(page, "Kept beer", 2, "Send 2 items · Le200");
    const bill = { id };
    await settles(() => to_pay().innerText()).toBe("Le200");
    const wifi = await answer_lost_with_the_wifi(`**/api/orders/${bill.id}/payments`);

    await bill_pane().getByRole("button", { name: "Pay Le200" }).click();
    const pay = dialog(`Pay order #${number}`);
    await pay.getByRole("button", { name: "÷ 2" }).click();
    await pay.getByRole("button", { name: "Take Le100 by Cash" }).click();
    await pay.getByText("Checking whether it went through…").waitFor();
    expect(wifi.taken()).toBe(true);
    await pay.getByRole("button", { name: "Close" }).click();
    await pay.waitFor({ state: "detached" });

    await wifi.back_online();
    const receipt = (await ask(page, `/api/orders/${bill.id}`)).json.payments[0].receiptNo;
    await banner().getByText(`The Le100 cash payment on #${number} went through — receipt ${receipt}`).waitFor();
    await settles(() => to_pay().innerText()).toBe("Le100");

    // the second guest hands over the other half; in dollars the dialog first asks how many
    await bill_pane().getByRole("button", { name: "Pay Le100" }).click();
    const second = dialog(`Pay order #${number}`);
    await second.getByRole("button", { name: "Dollars" }).click();
    const ask_dollars = second.getByRole("button", { name: "Enter the dollars handed over" });
    expect(await ask_dollars.isDisabled()).toBe(true);
    expect(await second.getByRole("button", { name: /^Take \$0/ }).count()).toBe(0);
    await second.getByRole("button", { name: "Cash", exact: true }).click();
    await second.getByRole("button", { name: "Take Le100 by Cash" }).click();
    await reads(
      second.locator(".write-note"),
      worded(`Earlier, the Le100 cash payment on #${number} went through at HH:MM — receipt ${receipt}. Nothing was taken for this one: tap Take again if it is another guest's.`),
    );
    expect(await banner().count()).toBe(0);
    expect((await ask(page, `/api/orders/${bill.id}`)).json.payments.length).toBe(1);
    await second.getByRole("button", { name: "Take Le100 by Cash" }).click();
    await dialog("Paid in full").waitFor();
    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, after.payments.map((p: any) => [p.amount, p.voided])]).toEqual(["PAID", [[100, false], [100, false]]]);
  });

  it("a party let in at the door with its answer lost and the screen left: the next party of one is held once, naming the first, then let in", async () => {
    await open_on_phone("/door", "Door");
    const entries_before = (await ask(page, "/api/door")).json.entries.length;
    const wifi = await answer_lost_with_the_wifi("**/api/door/entries");
    await page.getByRole("button", { name: "Let 1 in · Le50" }).click();
    await page.getByText("Checking whether it went through…").waitFor();
    expect(wifi.taken()).toBe(true);
    await go_to("Orders", "Open orders");

    await wifi.back_online();
    await banner().getByText("The entry of 1 in · Le50 at the door went through").waitFor();
    await go_to("Door", "Door");
    await page.getByRole("button", { name: "Let 1 in · Le50" }).click();
    await page
      .getByText(worded("Earlier, the entry of 1 in · Le50 at the door went through at HH:MM. Nothing was recorded for this party: tap Let in again if it is another party."))
      .waitFor();
    expect((await ask(page, "/api/door")).json.entries.length).toBe(entries_before + 1);
    await page.getByRole("button", { name: "Let 1 in · Le50" }).click();
    await page.getByText("Done: 1 in · Le50").waitFor();
    const night = (await ask(page, "/api/door")).json;
    expect(night.entries.length).toBe(entries_before + 2);
  });
});

describe("a write on its way when the phone is locked", () => {
  it("stays its person's: the next person's equal deposit on the phone is a deposit of their own", async () => {
    await open_on_phone("/bookings", "Bookings");
    await page.getByRole("button", { name: "Book a table" }).click();
    const book = page.locator("dialog[open]");
    await book.getByLabel("Name", { exact: true }).fill("Kept Sesay");
    await book.getByLabel("Guests").fill("6");
    await book.getByLabel("Minimum spend").fill("200");
    await book.getByRole("button", { name: "Book", exact: true }).click();
    await book.waitFor({ state: "detached" });
    const row = page.locator(".booking-row", { hasText: "Kept Sesay" });
    await row.getByText("minimum spend Le200").waitFor();

    // the main computer takes the manager's deposit; its answer, and the phone's asks about it,
    // are still on their way when the phone is locked
    let taken = 0;
    const held: Route[] = [];
    await page.route("**/api/reservations/*/deposits", async (route: Route) => {
      if (route.request().method() !== "POST") return route.continue();
      const answer = await route.fetch();
      taken++;
      if (taken > 1) return route.fulfill({ response: answer });
      held.push(route);
    });
    await page.route("**/api/client-refs/*", (route: Route) => void held.push(route));
    await row.getByRole("button", { name: "Deposit", exact: true }).click();
    const deposit = page.locator("dialog[open]");
    await deposit.getByRole("button", { name: "Take Le100", exact: true }).click();
    await until(() => taken === 1, "the main computer to take the deposit");
    await deposit.getByRole("button", { name: "Cancel" }).click();
    await deposit.waitFor({ state: "detached" });
    // the Lock waits until the deposit's send time is over, as it may still reach the main computer
    await page.getByRole("button", { name: "Lock" }).click();
    await page.getByText("Locking once what you sent is answered…").waitFor();
    await page.clock.fastForward(SEND_TIME_MS);
    await page.getByText("Who's signing in?").waitFor();

    // the page stays as it is: only what it keeps in memory could cross
    await sign_in(page, CASHIER.name, CASHIER.pin);
    await page.getByRole("heading", { name: "Bookings" }).waitFor();
    await row.getByRole("button", { name: "Deposit", exact: true }).click();
    await deposit.getByLabel(/^Amount/).fill("100");
    await deposit.getByRole("button", { name: "Take Le100", exact: true }).click();
    await deposit.getByText(/^Receipt no\. \d+\.$/).waitFor();
    await page.unroute("**/api/client-refs/*");
    for (const route of held) await route.abort("connectionfailed").catch(() => {});

    const cookie = await owner_cookie(base_url);
    const day = (await call(base_url, "GET", "/api/day", undefined, cookie)).json.currentDay;
    const bookings = (await call(base_url, "GET", `/api/reservations?from=${day}`, undefined, cookie)).json;
    await call(base_url, "POST", "/auth/logout", undefined, cookie);
    const booking = bookings.find((b: any) => b.name === "Kept Sesay");
    expect(booking.deposits.map((d: any) => [d.amount, d.takenBy])).toEqual([
      [100, MANAGER.name],
      [100, CASHIER.name],
    ]);
  });
});
