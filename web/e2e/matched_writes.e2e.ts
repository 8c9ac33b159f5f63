// Writes on a slow phone whose answer is lost after the main computer took them, while the
// phone's asks about them fail for a while (Wi-Fi coming back): the next confirm is matched to
// the kept write by what it writes. An identical one says the earlier one went through and that
// nothing was taken for it, and one more tap takes it; a form told it couldn't check says so in
// place once the earlier one is found; a different one is always sent; a form ends as saved only
// by its own write, and a late answer leaves the form that moved on to another; the banner
// names the kept write, and the screen showing its target reads it again.
import type { APIResponse, Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "./browser";
import { start_program, type Program } from "./program";
import { manager_phone_at, seed_write_venue } from "./write_venue";
import { CASHIER, MANAGER, WAITER, add_staff, as_owner as owner_request, staff_id } from "./staff";
import { ask, ASK_AGAIN_MS, counter_bill, menu_to, reads, settles, until, worded } from "./steps";

let program: Program;
let base_url: string;
let browser: Browser;
let page: Page;
let gin = 0;
let limes = 0;
let day = "";

// A beer at Le100, a gate fee of Le50, the manager's drawer open, a stock item of bottles with
// twelve in the Store, and limes.
beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [MANAGER, CASHIER, WAITER]);
  ({ gin, day } = await seed_write_venue(base_url, { name: "Matched", beer_price: 100, fee: 50, drawers: [MANAGER], bottles: 12 }));
  limes = (await as_owner("POST", "/api/stock/items", { name: "Limes", category: "Fruit", baseUnit: "lime", units: [], cost: 0 })).id;
}, 120_000);

afterEach(() => browser?.close());
afterAll(() => program?.stop());

const as_owner = (method: string, path: string, body?: unknown) => owner_request(base_url, method, path, body);

async function open_on_phone(path: string, heading: string): Promise<void> {
  browser = await manager_phone_at(base_url, path, heading);
  page = browser.page;
}

// The next write to the route is taken by the main computer and its answer lost on the way
// back, and from then on the phone's asks about any write get no answer until `asks_answer`.
// `late_resend`: the very write sent again is taken too, its answer held until `answer_late`.
async function answer_lost(url: string, { late_resend = false } = {}) {
  let posts = 0;
  let taken = false;
  let asks_fail = true;
  let late: { route: Route; answer: APIResponse } | null = null;
  await page.route("**/api/client-refs/*", (route: Route) => (asks_fail ? route.abort("connectionfailed") : route.continue()));
  await page.route(url, async (route: Route) => {
    if (route.request().method() !== "POST") return route.continue();
    const post = ++posts;
    if (post > (late_resend ? 2 : 1)) return route.continue();
    const answer = await route.fetch();
    taken = true;
    if (post === 1) return route.abort("connectionfailed");
    late = { route, answer };
  });
  return {
    taken: () => taken,
    held: () => late !== null,
    // The asks are answered from now on: the phone's next one, made after its pause, comes now.
    async asks_answer() {
      asks_fail = false;
      await page.clock.fastForward(ASK_AGAIN_MS);
    },
    // The held answer comes, still within the phone's wait for it, unless the page let that
    // send go once it found its write recorded.
    async answer_late() {
      const { route, answer } = late!;
      await route.fulfill({ response: answer }).catch(() => {});
      const response = await route.request().response().catch(() => null);
      if (response) expect(await response.finished(), "the late answer reaches the page").toBeNull();
    },
  };
}

// Another screen through the side menu, as a person goes: the page itself stays.
const go_to = (label: string, heading: string) => menu_to(page, label, heading);

const open_dialog = () => page.locator("dialog[open]");
const banner = (text: string) => page.locator(".banner", { hasText: text });
const button = (name: string) => page.getByRole("button", { name, exact: true });
const error_line = () => page.locator("p.error[role=alert]");
const done_line = () => page.locator("p.done[role=status]");
const line = () => page.getByRole("group", { name: "Line 1" });
const LAST_ONE = "Checking whether the last one went through…";
const NOT_CHECKED = "Couldn't check whether the last one went through, so this one was not sent. Try again in a moment.";

const stock_moves = async (kind: string, location: string) => {
  const moves = await as_owner("GET", `/api/stock/moves?item=${gin}`);
  return (moves.moves ?? moves).filter((m: any) => m.kind === kind && m.location === location).length;
};
// The deliveries' totals, oldest first.
const delivered = async () =>
  ((await as_owner("GET", "/api/stock/receipts")).receipts as any[]).sort((a, b) => a.receiptNo - b.receiptNo).map((r) => r.totalCost);
const booked = async (name: string) => ((await as_owner("GET", `/api/reservations?from=${day}`)) as any[]).filter((b) => b.name === name);

describe("an identical confirm after a write whose answer was lost", () => {
  it("the next guest's equal half is taken: the till says the first went through and nothing was taken for this one", async () => {
    await open_on_phone("/orders", "Open orders");
    const { number, id } = await counter_bill(page, "Matched beer", 2, "Send 2 items · Le200");
    const bill = { id };
    const bill_pane = page.locator(".bill-pane");
    const wifi = await answer_lost(`**/api/orders/${bill.id}/payments`);

    await bill_pane.getByRole("button", { name: "Pay Le200" }).click();
    const pay = page.getByRole("dialog", { name: `Pay order #${number}` });
    await pay.getByRole("button", { name: "÷ 2" }).click();
    await pay.getByRole("button", { name: "Take Le100 by Cash" }).click();
    await pay.getByText("Checking whether it went through…").waitFor();
    expect(wifi.taken()).toBe(true);
    await pay.getByRole("button", { name: "Close" }).click();
    await pay.waitFor({ state: "detached" });

    // the second guest's equal half, while the phone still can't find out about the first
    await bill_pane.getByRole("button", { name: /^Pay Le/ }).click();
    await pay.getByRole("button", { name: "÷ 2" }).click();
    await pay.getByRole("button", { name: "Take Le100 by Cash" }).click();
    await pay.getByText(LAST_ONE).waitFor();
    await wifi.asks_answer();
    const receipt = (await ask(page, `/api/orders/${bill.id}`)).json.payments[0].receiptNo;
    await reads(
      pay.locator(".write-note"),
      worded(`Earlier, the Le100 cash payment on #${number} went through at HH:MM — receipt ${receipt}. Nothing was taken for this one: tap Take again if it is another guest's.`),
    );
    await pay.getByRole("button", { name: "Take Le100 by Cash" }).click();
    await page.getByRole("dialog", { name: "Paid in full" }).waitFor();

    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, after.payments.map((p: any) => p.amount)]).toEqual(["PAID", [100, 100]]);
    expect(await page.locator(".banner", { hasText: "went through" }).count()).toBe(0);
  });

  it("the next party of one at the door is let in: the screen says the first went through and nothing was recorded for this party", async () => {
    await open_on_phone("/door", "Door");
    const before = (await ask(page, "/api/door")).json.entries.length;
    const wifi = await answer_lost("**/api/door/entries");
    await button("Let 1 in · Le50").click();
    await page.getByText("Checking whether it went through…").waitFor();
    await go_to("Orders", "Open orders");

    await go_to("Door", "Door");
    await button("Let 1 in · Le50").click();
    await page.getByText(LAST_ONE).waitFor();
    await wifi.asks_answer();
    await page
      .getByText(worded("Earlier, the entry of 1 in · Le50 at the door went through at HH:MM. Nothing was recorded for this party: tap Let in again if it is another party."))
      .waitFor();
    expect((await ask(page, "/api/door")).json.entries.length).toBe(before + 1);
    await button("Let 1 in · Le50").click();
    await page.getByText("Done: 1 in · Le50").waitFor();
    expect((await ask(page, "/api/door")).json.entries.length).toBe(before + 2);
  });

  // The form of each, filled in the same way twice: opened and left again, the earlier write's
  // news, how its save is told, and how many of its writes the main computer holds.
  const AGAIN = [
    {
      what: "transfer",
      path: "/stock",
      heading: "Stock",
      route: "**/api/stock/transfers",
      fill: async () => {
        await page.getByRole("tab", { name: "Transfer" }).click();
        await line().getByLabel("Item").selectOption(String(gin));
        await line().getByLabel("bottles").fill("2");
      },
      save: "Move it",
      leave: () => page.getByRole("tab", { name: "History" }).click(),
      errors: error_line,
      news: () => "Earlier, transfer no. N (2 bottles of Matched gin, Store → Bar) went through at HH:MM.",
      saved: () => reads(done_line(), worded("Transfer no. N saved.")),
      count: () => stock_moves("TRANSFER", "Bar"),
    },
    {
      what: "delivery",
      path: "/stock",
      heading: "Stock",
      route: "**/api/stock/receipts",
      fill: async () => {
        await page.getByRole("tab", { name: "Delivery" }).click();
        await line().getByLabel("Item").selectOption(String(gin));
        await line().getByLabel("bottles").fill("12");
        await line().getByLabel("Price", { exact: true }).fill("100000");
        await page.getByText("Total Le1,200,000").waitFor();
      },
      save: "Save the delivery",
      leave: () => page.getByRole("tab", { name: "History" }).click(),
      errors: error_line,
      news: () => "Earlier, delivery no. N (12 bottles of Matched gin into Store) went through at HH:MM.",
      saved: () => reads(done_line(), worded("Delivery no. N saved: Le1,200,000.")),
      count: async () => (await delivered()).filter((total) => total === 1_200_000).length,
    },
    {
      what: "booking",
      path: "/bookings",
      heading: "Bookings",
      route: "**/api/reservations",
      fill: async () => {
        await button("Book a table").click();
        await open_dialog().getByLabel("Name", { exact: true }).fill("Ada Twice");
        await open_dialog().getByLabel("Guests").fill("2");
      },
      save: "Book",
      leave: async () => {
        await open_dialog().getByRole("button", { name: "Cancel" }).click();
        await open_dialog().waitFor({ state: "detached" });
      },
      errors: () => open_dialog().locator("p.error[role=alert]"),
      news: () => `Earlier, the booking for Ada Twice (2 guests, ${day} at 20:00) was saved at HH:MM.`,
      saved: () => open_dialog().waitFor({ state: "detached" }),
      count: async () => (await booked("Ada Twice")).length,
    },
  ];

  it.each(AGAIN)(
    "the same $what made again while the phone can't ask about the first: once it can, the form says the first went through, and one more tap saves it",
    async (form) => {
      await open_on_phone(form.path, form.heading);
      const before = await form.count();
      const wifi = await answer_lost(form.route);
      await form.fill();
      await button(form.save).click();
      await reads(form.errors(), "Can't reach the main computer.");
      await form.leave();
      await form.fill();

      // while the phone can't ask about the first, nothing is sent, and it says why
      await button(form.save).click();
      await reads(form.errors(), NOT_CHECKED);
      await wifi.asks_answer();
      // found in the background: the form says so in place of "try again", and nothing more
      // went through
      await reads(form.errors(), worded(`${form.news()} This one was not saved: save it again if it is another.`));
      expect(await banner("went through").count()).toBe(0);
      expect(await form.count()).toBe(before + 1);

      await button(form.save).click();
      await form.saved();
      expect(await form.count()).toBe(before + 2);
    },
  );

  it("a deposit taken again after one whose dialog was cancelled: its news names the booking, the row shows it, and one more tap takes the second", async () => {
    await as_owner("POST", "/api/reservations", { name: "Dee", phone: "", date: day, time: "21:00", guests: 4, tableId: null, areaId: null, minSpend: 0, note: "" });
    const deposits = async () => (await booked("Dee"))[0].deposits as { amount: number; receiptNo: number }[];
    await open_on_phone("/bookings", "Bookings");
    const row = page.locator(".booking-row", { hasText: "Dee" });
    const take = async () => {
      await row.getByRole("button", { name: "Deposit", exact: true }).click();
      await open_dialog().getByLabel(/^Amount/).fill("50000");
      await open_dialog().getByRole("button", { name: "Take Le50,000" }).click();
    };
    const wifi = await answer_lost("**/api/reservations/*/deposits");
    await take();
    await open_dialog().getByText("Checking whether it went through…").waitFor();
    await open_dialog().getByRole("button", { name: "Cancel" }).click();
    await open_dialog().waitFor({ state: "detached" });

    await wifi.asks_answer();
    const receipt = (await deposits())[0].receiptNo;
    await banner(`The Le50,000 deposit on Dee's booking went through — receipt no. ${receipt}`).waitFor();
    await row.getByText("deposit Le50,000").waitFor();

    // the same deposit again: held, with the earlier one named where the host taps
    await take();
    await reads(
      open_dialog().locator(".write-note"),
      worded(
        `Earlier, the Le50,000 deposit on Dee's booking went through at HH:MM — receipt no. ${receipt}. Nothing was taken for this one: tap Take again if it is another deposit.`,
      ),
    );
    expect(await banner("went through").count()).toBe(0);
    expect((await deposits()).map((d) => d.amount)).toEqual([50_000]);
    await open_dialog().getByRole("button", { name: "Take Le50,000" }).click();
    await open_dialog().getByText(/^Receipt no\. \d+\.$/).waitFor();
    expect((await deposits()).map((d) => d.amount)).toEqual([50_000, 50_000]);
  });
});

describe("a late answer of a write saved again after a lost answer", () => {
  it("leaves the next booking's dialog open with what was typed", async () => {
    await open_on_phone("/bookings", "Bookings");
    const wifi = await answer_lost("**/api/reservations", { late_resend: true });
    await button("Book a table").click();
    await open_dialog().getByLabel("Name", { exact: true }).fill("Ada Late");
    await open_dialog().getByLabel("Guests").fill("2");
    await button("Book").click();
    await reads(open_dialog().locator("p.error[role=alert]"), "Can't reach the main computer.");
    await button("Book").click();
    await until(wifi.held, "the main computer to take the booking again");
    // found in the background meanwhile: the dialog closes as saved
    await wifi.asks_answer();
    await open_dialog().waitFor({ state: "detached" });

    await button("Book a table").click();
    await open_dialog().getByLabel("Name", { exact: true }).fill("Bea Late");
    await open_dialog().getByLabel("Guests").fill("5");
    await wifi.answer_late();
    // read through the page after the late answer came: the page has taken that answer in
    expect((await ask(page, `/api/reservations?from=${day}`)).json.filter((b: any) => b.name.endsWith("Late")).length).toBe(1);
    expect(await open_dialog().count()).toBe(1);
    expect(await open_dialog().getByLabel("Name", { exact: true }).inputValue()).toBe("Bea Late");
    expect(await open_dialog().getByLabel("Guests").inputValue()).toBe("5");

    await button("Book").click();
    await open_dialog().waitFor({ state: "detached" });
    const late = [...(await booked("Ada Late")), ...(await booked("Bea Late"))];
    expect(late.map((b) => [b.name, b.guests])).toEqual([["Ada Late", 2], ["Bea Late", 5]]);
  });

  it("leaves the next delivery's typed lines", async () => {
    await open_on_phone("/stock", "Stock");
    await page.getByRole("tab", { name: "Delivery" }).click();
    const before = (await delivered()).length;
    const wifi = await answer_lost("**/api/stock/receipts", { late_resend: true });
    await line().getByLabel("Item").selectOption(String(gin));
    await line().getByLabel("bottles").fill("6");
    await line().getByLabel("Price", { exact: true }).fill("100000");
    await button("Save the delivery").click();
    await reads(error_line(), "Can't reach the main computer.");
    await button("Save the delivery").click();
    await until(wifi.held, "the main computer to take the delivery again");
    // found in the background meanwhile: the form is told it was saved
    await wifi.asks_answer();
    await reads(done_line(), worded("Delivery no. N saved: Le600,000."));

    await line().getByLabel("Item").selectOption(String(limes));
    await line().getByLabel("limes").fill("25");
    await line().getByLabel("Price", { exact: true }).fill("9000");
    await page.getByText("Total Le225,000").waitFor();
    await wifi.answer_late();
    await settles(() => button("Save the delivery").isEnabled()).toBe(true);
    expect(await page.getByText("Total Le225,000").count()).toBe(1);
    expect(await line().getByLabel("limes").inputValue()).toBe("25");

    await button("Save the delivery").click();
    await reads(done_line(), worded("Delivery no. N saved: Le225,000."));
    expect((await delivered()).slice(before)).toEqual([600_000, 225_000]);
  });
});

describe("a different confirm after a write whose answer was lost", () => {
  it("opens the second drawer too, and names the first in the banner", async () => {
    await open_on_phone("/drawers", "Drawers");
    const wifi = await answer_lost("**/api/shifts");
    const open_for = async (name: string) => {
      await button("Open a drawer").click();
      await open_dialog().getByLabel("Whose drawer").selectOption({ label: name });
      await open_dialog().getByRole("button", { name: "Open with Le0" }).click();
    };
    await open_for(CASHIER.name);
    await open_dialog().getByText("Checking whether it went through…").waitFor();
    await open_dialog().getByRole("button", { name: "Cancel" }).click();

    await open_for(WAITER.name);
    await open_dialog().getByText(LAST_ONE).waitFor();
    await wifi.asks_answer();
    await open_dialog().waitFor({ state: "detached" });
    await banner(`Opening ${CASHIER.name}'s drawer went through`).waitFor();

    const ids = await Promise.all([CASHIER.name, WAITER.name].map((n) => staff_id(base_url, n)));
    const open_ids = (await as_owner("GET", "/api/shifts/day")).filter((s: any) => s.status === "OPEN").map((s: any) => s.userId);
    expect(open_ids).toEqual(expect.arrayContaining(ids));
  });

  it("books the second party while the first booking's outcome can't be asked, and the banner names the first", async () => {
    await open_on_phone("/bookings", "Bookings");
    const wifi = await answer_lost("**/api/reservations");
    const book = async (name: string, guests: string) => {
      await button("Book a table").click();
      await open_dialog().getByLabel("Name", { exact: true }).fill(name);
      await open_dialog().getByLabel("Guests").fill(guests);
      await open_dialog().getByRole("button", { name: "Book", exact: true }).click();
    };
    await book("Ada Matched", "2");
    await reads(open_dialog().locator("p.error[role=alert]"), "Can't reach the main computer.");
    await open_dialog().getByRole("button", { name: "Cancel" }).click();

    await book("Bea Matched", "8");
    await open_dialog().waitFor({ state: "detached" });
    await page.locator(".booking-row", { hasText: "Bea Matched" }).waitFor();
    await wifi.asks_answer();
    await banner("The booking for Ada Matched (2 guests,").waitFor();

    const day = (await as_owner("GET", "/api/day")).currentDay;
    const booked = (await as_owner("GET", `/api/reservations?from=${day}`)).filter((b: any) => b.name.endsWith("Matched"));
    expect(booked.map((b: any) => [b.name, b.guests]).sort()).toEqual([["Ada Matched", 2], ["Bea Matched", 8]]);
  });

  it("saves a second event while the first one's outcome is still being asked about", async () => {
    await open_on_phone("/bookings", "Bookings");
    await page.getByRole("tab", { name: "Events" }).click();
    const wifi = await answer_lost("**/api/events");
    const add_event = async (name: string, price: string) => {
      await button("New event").click();
      await open_dialog().getByLabel("Name", { exact: true }).fill(name);
      await open_dialog().getByLabel("Package price").fill(price);
      await open_dialog().getByRole("button", { name: "Save", exact: true }).click();
    };
    await add_event("Aminata 30th", "1500000");
    await reads(open_dialog().locator("p.error[role=alert]"), "Can't reach the main computer.");
    await open_dialog().getByRole("button", { name: "Cancel" }).click();

    await add_event("Kadie group", "900000");
    await open_dialog().waitFor({ state: "detached" });
    await wifi.asks_answer();
    await banner("The event Aminata 30th was saved").waitFor();
    const day = (await as_owner("GET", "/api/day")).currentDay;
    const events = (await as_owner("GET", `/api/events?from=${day}`)).map((e: any) => e.name);
    expect(events).toEqual(expect.arrayContaining(["Aminata 30th", "Kadie group"]));
  });

  it("counts the Store after a Bar count whose answer was lost, and shows the Store's result", async () => {
    await open_on_phone("/stock", "Stock");
    await page.getByRole("tab", { name: "Count" }).click();
    const count = async (bottles: string) => {
      await page.locator(".count-row", { hasText: "Matched gin" }).getByLabel("bottles").fill(bottles);
      await button("Save the count (1)").click();
      await button("Save the count").click();
    };
    const wifi = await answer_lost("**/api/stock/counts");
    await count("2");
    await reads(error_line(), "Can't reach the main computer.");
    // the Bar's figures are still typed: moving to the Store asks first
    await page.getByRole("group", { name: "Where" }).getByRole("button", { name: "Store", exact: true }).click();
    await button("Leave them").click();
    await count("10");
    await page.getByText(/Count no\. \d+ · Store/).waitFor();
    await wifi.asks_answer();
    await banner("The Bar count went through").waitFor();

    const day = (await as_owner("GET", "/api/day")).currentDay;
    const counts = (await as_owner("GET", `/api/stock/variance?from=${day}&to=${day}`)).counts.map((c: any) => c.location);
    expect(counts.sort()).toEqual(["Bar", "Store"]);
  });
});
