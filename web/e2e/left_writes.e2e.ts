// Writes on a slow phone whose answer is late or lost after the main computer took them, and
// whose form was left, cancelled or reloaded meanwhile: the same write made again is recorded
// once and the form names the earlier one, one more tap saves the second; the cash handed over
// at the door does not make a party another; a waiter's own payment stays hers when another
// phone completes the bill; a split the bill already shows frees its dialog at once. What the
// phone keeps of a person's writes is theirs, whichever tab saved it and whoever is signed in
// when its answer comes; a table move found recorded is told in its panel, or after a reload in
// the banner. A write held in the network is not asked about, by any tab, before its send time
// is over, however its dialog, screen or tab was left, and a Lock waits for it: it is recorded as
// it arrives and told; one arriving later is told as not recorded.
import type { APIResponse, Locator, Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { manager_phone_at, seed_write_venue } from "./write_venue";
import { CASHIER, MANAGER, add_staff, as_owner as owner_request, staff_id, type Person } from "./staff";
import { ASK_AGAIN_MS, ask, counter_bill, menu_to, reads, settles, sign_in, sign_out, until } from "./steps";

let program: Program;
let base_url: string;
let browser: Browser;
let page: Page;
let gin = 0;
let day = "";
// the floor's tables by name
let tables: Record<string, number> = {};

// The manager who takes the phone over when the first one locks it.
const DEPUTY: Person = { name: "Fatu Deputy", role: "MANAGER", pin: "8642" };

// A beer at Le15,000, a gate fee of Le10,000, the manager's and the cashier's drawers open, a
// stock item of bottles with plenty in the Store, and a floor of eight tables, T19, T21, T23 and
// T25 with a bill each.
beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [MANAGER, CASHIER, DEPUTY]);
  ({ gin, day } = await seed_write_venue(base_url, { name: "Left", beer_price: 15_000, fee: 10_000, drawers: [MANAGER, CASHIER], bottles: 48 }));
  await as_owner("POST", "/api/floor/areas", { name: "Left floor", sort: 1, active: true, barId: null });
  const area = (await as_owner("GET", "/api/floor?all=true")).areas.find((a: any) => a.name === "Left floor").id;
  for (const [i, name] of ["T19", "T20", "T21", "T22", "T23", "T24", "T25", "T26"].entries())
    await as_owner("POST", "/api/floor/tables", { areaId: area, name, seats: 4, shape: "SQUARE", x: 12 + (i % 4) * 15, y: 15 + Math.floor(i / 4) * 30, waiterId: null, active: true });
  tables = Object.fromEntries((await as_owner("GET", "/api/floor?all=true")).tables.map((t: any) => [t.name, t.id]));
  for (const name of ["T19", "T21", "T23", "T25"])
    await as_owner("POST", "/api/orders", { kind: "TABLE", label: "", covers: 2, note: "", tableId: tables[name], barId: null, clientRef: `left-${name}` });
}, 120_000);

afterEach(() => browser?.close());
afterAll(() => program?.stop());

const as_owner = (method: string, path: string, body?: unknown) => owner_request(base_url, method, path, body);

async function open_on_phone(path: string, heading: string, size?: { width: number; height: number }, locks = true): Promise<void> {
  browser = await manager_phone_at(base_url, path, heading, size, { locks });
  page = browser.page;
}
const SMALL_PHONE = { width: 360, height: 740 };

// The next write to the route is taken by the main computer and its answer `held` (until
// `release`: that write, and the same write sent again under its reference) or `lost`; or it is
// `late` itself, on its way until `release` before the main computer takes it. The phone's asks
// about any write `work`, `fail` at once, or `hang` until `asks_answer`. `on`: the tab.
async function steer(url: string, answer: "held" | "lost" | "late", asks: "work" | "fail" | "hang" = "work", on: Page = page) {
  let first_ref: string | null = null;
  let taken = false;
  let holding = answer === "held";
  let asks_fail = asks !== "work";
  const held: { route: Route; answer: APIResponse }[] = [];
  const on_way: Route[] = [];
  await on.route("**/api/client-refs/*", (route: Route) => {
    if (!asks_fail) return route.continue();
    return asks === "fail" ? route.abort("connectionfailed") : undefined;
  });
  await on.route(url, async (route: Route) => {
    if (route.request().method() !== "POST") return route.continue();
    const ref = route.request().postDataJSON()?.clientRef ?? null;
    const first = first_ref === null;
    if (first) first_ref = ref;
    if (!first && !(holding && ref === first_ref)) return route.continue();
    if (answer === "late") {
      on_way.push(route);
      return;
    }
    const got = await route.fetch();
    taken = true;
    if (answer === "lost") return route.abort("connectionfailed");
    // one the main computer answered after the release goes straight on
    if (!holding) return route.fulfill({ response: got }).catch(() => {});
    held.push({ route, answer: got });
  });
  return {
    taken: () => taken,
    on_way: () => on_way.length > 0,
    asks_answer: () => void (asks_fail = false),
    async release() {
      holding = false;
      for (const r of on_way.splice(0)) await r.continue().catch(() => {});
      // a request the page gave up on meanwhile takes no answer
      for (const h of held.splice(0)) await h.route.fulfill({ response: h.answer }).catch(() => {});
    },
  };
}

// Another screen through the side menu, as a person goes: the page itself stays.
const go_to = (label: string, heading: string) => menu_to(page, label, heading);

// The page loaded again (pull-to-refresh, a dropped background tab), signed in again if it asks.
async function reload(heading: string): Promise<void> {
  await page.reload();
  const signin = page.getByText("Who's signing in?");
  await signin.or(page.getByRole("heading", { name: heading, exact: true })).waitFor();
  if (await signin.isVisible()) await sign_in(page, MANAGER.name, MANAGER.pin);
  await page.getByRole("heading", { name: heading, exact: true }).waitFor();
}

const open_dialog = () => page.locator("dialog[open]");
const button = (name: string) => page.getByRole("button", { name, exact: true });
const error_line = () => page.locator("p.error[role=alert]");
const done_line = () => page.locator("p.done[role=status]");
const bill_pane = () => page.locator(".bill-pane");
const LAST_ONE = "Checking whether the last one went through…";
// The held write's news in the form's own words, whatever the earlier write's details.
const HELD_SAVE = /^Earlier, .*This one was not saved/;
// The client reads a shown bill this often.
const BILL_EVERY_MS = 8000;
// How long a write may take to reach the main computer: the phone gives up on its answer then,
// and no tab asks about it before.
const SEND_TIME_MS = 15_000;

const transfers = async () => {
  const moves = await as_owner("GET", `/api/stock/moves?item=${gin}`);
  return (moves.moves ?? moves).filter((m: any) => m.kind === "TRANSFER" && m.location === "Bar").length;
};
const booked = async (name: string) => ((await as_owner("GET", `/api/reservations?from=${day}`)) as any[]).filter((b) => b.name === name);

// Gin from the Store to the Bar, two bottles unless told, typed on the Transfer tab of a tab.
async function fill_transfer(bottles = 2, on: Page = page): Promise<void> {
  const first = on.getByRole("group", { name: "Line 1" });
  await on.getByRole("tab", { name: "Transfer" }).click();
  await first.getByLabel("Item").selectOption(String(gin));
  await first.getByLabel("bottles").fill(String(bottles));
}

// The form of each, filled in the same way twice: its save, how it is left while the first
// save's answer is held, where it says what became of a save, and how many it records.
const LEFT = [
  {
    what: "transfer",
    path: "/stock",
    heading: "Stock",
    route: "**/api/stock/transfers",
    fill: fill_transfer,
    save: "Move it",
    leave: () => page.getByRole("tab", { name: "History" }).click(),
    errors: error_line,
    // saved, or held: what the form ends on
    ended: () => done_line().or(error_line().filter({ hasText: "This one was not saved" })),
    saved: () => reads(done_line(), /^Transfer no\. \d+ saved\.$/),
    count: transfers,
  },
  {
    what: "booking",
    path: "/bookings",
    heading: "Bookings",
    route: "**/api/reservations",
    fill: async () => {
      await button("Book a table").click();
      await open_dialog().getByLabel("Name", { exact: true }).fill("Ada Left");
      await open_dialog().getByLabel("Guests").fill("2");
    },
    save: "Book",
    leave: async () => {
      await open_dialog().getByRole("button", { name: "Cancel" }).click();
      await open_dialog().waitFor({ state: "detached" });
    },
    errors: () => open_dialog().locator("p.error[role=alert]"),
    ended: () => page.locator("dialog[open] p.error[role=alert]", { hasText: "This one was not saved" }).or(page.locator("body:not(:has(dialog[open]))")),
    saved: () => open_dialog().waitFor({ state: "detached" }),
    count: async () => (await booked("Ada Left")).length,
  },
];

describe("a save whose form is left while its answer is still on its way", () => {
  it.each(LEFT)(
    "the same $what made again before the first answer comes is held with the first one's news, and one more tap saves it",
    async (form) => {
      await open_on_phone(form.path, form.heading);
      const before = await form.count();
      const late = await steer(form.route, "held");
      await form.fill();
      await button(form.save).click();
      await until(late.taken, `the main computer to take the ${form.what}`);
      await form.leave();

      await form.fill();
      await button(form.save).click();
      // the phone waits on the first, or has sent the second already
      await page.getByText(LAST_ONE).or(form.ended()).first().waitFor();
      await late.release();
      await form.ended().first().waitFor();
      expect(await form.count()).toBe(before + 1);
      await reads(form.errors(), HELD_SAVE);

      await button(form.save).click();
      await form.saved();
      expect(await form.count()).toBe(before + 2);
    },
  );
});

describe("after a reload", () => {
  it("the same transfer typed again is held, named with the earlier one's news", async () => {
    await open_on_phone("/stock", "Stock");
    const before = await transfers();
    const wifi = await steer("**/api/stock/transfers", "lost", "fail");
    await fill_transfer();
    await button("Move it").click();
    await reads(error_line(), "Can't reach the main computer.");
    await reload("Stock");
    wifi.asks_answer();

    await fill_transfer();
    await button("Move it").click();
    // the page that sent the first is gone, so its request may still be on its way until then
    await page.clock.fastForward(SEND_TIME_MS);
    const news = page.getByText(/Earlier, .*transfer.*2 bottles of Left gin, Store → Bar/i);
    await news.or(done_line()).first().waitFor();
    expect(await transfers()).toBe(before + 1);
    await news.first().waitFor();
  });

  it("the same deposit taken again is held, named with the earlier one's news", async () => {
    await as_owner("POST", "/api/reservations", { name: "Dee Left", phone: "", date: day, time: "21:00", guests: 4, tableId: null, areaId: null, minSpend: 0, note: "" });
    const deposits = async () => ((await booked("Dee Left"))[0].deposits as { amount: number }[]).map((d) => d.amount);
    await open_on_phone("/bookings", "Bookings");
    const take = async () => {
      await page.locator(".booking-row", { hasText: "Dee Left" }).getByRole("button", { name: "Deposit", exact: true }).click();
      await open_dialog().getByLabel(/^Amount/).fill("50000");
      await open_dialog().getByRole("button", { name: "Take Le50,000" }).click();
    };
    const wifi = await steer("**/api/reservations/*/deposits", "lost", "fail");
    await take();
    await open_dialog().getByText("Checking whether it went through…").waitFor();
    await reload("Bookings");
    wifi.asks_answer();

    await take();
    const news = page.getByText(/Earlier, .*Le50,000 deposit on Dee Left's booking/);
    await news.or(open_dialog().getByText(/^Receipt no\. \d+\.$/)).first().waitFor();
    expect(await deposits()).toEqual([50_000]);
    await news.first().waitFor();
  });
});

describe("at the door", () => {
  it("the same party let in again without the cash handed over is held, and nothing more recorded", async () => {
    await open_on_phone("/door", "Door");
    const entries = async () => (await ask(page, "/api/door")).json.entries.length;
    const party_of_two = () => page.getByRole("button", { name: "One more" }).click();
    const before = await entries();
    const wifi = await steer("**/api/door/entries", "lost", "fail");
    await party_of_two();
    await page.getByLabel("Cash handed over (optional)").fill("50000");
    await button("Let 2 in · Le20,000").click();
    await page.getByText("Checking whether it went through…").waitFor();
    await go_to("Orders", "Open orders");

    await go_to("Door", "Door");
    await party_of_two();
    expect(await page.getByLabel("Cash handed over (optional)").inputValue()).toBe("");
    await button("Let 2 in · Le20,000").click();
    await page.getByText(LAST_ONE).waitFor();
    wifi.asks_answer();
    const held = page.getByText(/^Earlier, .*Nothing was recorded for this party: tap Let in again if it is another party\.$/);
    await held.or(page.getByText(/^Done: /)).first().waitFor();
    expect(await entries()).toBe(before + 1);
    await held.first().waitFor();
  });
});

describe("a payment whose answer was lost", () => {
  it("stays the waiter's own, with its receipt and change, when another phone completes the bill", async () => {
    await open_on_phone("/orders", "Open orders");
    const bill = await counter_bill(page, "Left beer", 2, "Send 2 items · Le30,000");
    await steer(`**/api/orders/${bill.id}/payments`, "lost");
    await bill_pane().getByRole("button", { name: "Pay Le30,000" }).click();
    const pay = open_dialog();
    await pay.getByRole("button", { name: "÷ 2" }).click();
    await pay.getByLabel("Cash handed over (optional)").fill("20000");
    await pay.getByText("Change: Le5,000").waitFor();
    await pay.getByRole("button", { name: "Take Le15,000 by Cash" }).click();
    await pay.getByText(/^It went through: receipt \d+\.$/).waitFor();
    const [mine] = (await ask(page, `/api/orders/${bill.id}`)).json.payments;

    // the second waiter completes the bill on her own phone
    const second = await open_browser(base_url, { phone: true, slow: false });
    try {
      const other = second.page;
      await other.goto(`/orders?order=${bill.id}`);
      await sign_in(other, CASHIER.name, CASHIER.pin);
      await other.locator(".orders-views button").nth(2).click();
      await other.locator(".bill-pane").getByRole("button", { name: "Pay Le15,000" }).click();
      await other.getByRole("button", { name: "Take Le15,000 by Cash" }).click();
      await other.getByRole("dialog", { name: "Paid in full" }).waitFor();
    } finally {
      await second.close();
    }

    // the first phone's next reading of the bill finds it paid
    await page.clock.fastForward(BILL_EVERY_MS);
    await bill_pane().locator(".bill-actions button", { hasText: "Receipt" }).waitFor({ state: "attached" });
    const said = await page.locator("dialog[open]").innerText();
    expect(said).not.toContain("Paid on another device");
    expect(said).toMatch(new RegExp(`went through.*receipt (no\\. )?${mine.receiptNo}\\b`, "is"));
    expect(said).toContain("Le5,000");
    const after = (await ask(page, `/api/orders/${bill.id}`)).json;
    expect([after.status, after.payments.map((p: any) => p.amount)]).toEqual(["PAID", [15_000, 15_000]]);
  });
});

describe("a split retapped after its answer was lost", () => {
  it("is not waited on once the bill shows the moved line: its dialog is free, and it is recorded once", async () => {
    await open_on_phone("/orders", "Open orders");
    const bill = await counter_bill(page, "Left beer", 2, "Send 2 items · Le30,000");
    const bills = async () => (await ask(page, "/api/orders?status=ALL")).json.length;
    const before = await bills();
    await steer(`**/api/orders/${bill.id}/split`, "lost", "hang");
    const split = open_dialog();
    const move_one = async () => {
      await bill_pane().getByRole("button", { name: "Split" }).click();
      await split.getByRole("button", { name: /^One more/ }).click();
      await split.getByRole("button", { name: "Move 1 item · Le15,000" }).click();
    };
    await move_one();
    await split.getByText("Checking whether it went through…").waitFor();
    await split.getByRole("button", { name: "Close" }).click();
    await split.waitFor({ state: "detached" });
    // the bill's next reading shows the line moved
    await page.clock.fastForward(BILL_EVERY_MS);
    await bill_pane().getByText(/moved to bill #\d+/).waitFor();

    await move_one();
    await page.clock.fastForward(BILL_EVERY_MS);
    // free while the asks still hang: no longer checking, and its button (or the bill) back
    const state = async () => {
      if ((await page.getByText(LAST_ONE).count()) > 0) return LAST_ONE;
      if ((await split.count()) === 0) return "free";
      return (await split.getByRole("button", { name: /^Move 1 item/ }).isEnabled()) ? "free" : "busy";
    };
    await settles(state).toBe("free");
    expect(await bills()).toBe(before + 1);
  });
});

// What the phone keeps of a person's writes, as the page holds it in device storage.
const kept_on_phone = async (on: Page, person: Person) => {
  const key = `tapfold.writes.${await staff_id(base_url, person.name)}`;
  const stored = await on.evaluate((k) => localStorage.getItem(k), key);
  return JSON.parse(stored ?? "{}") as { kept?: unknown[]; unshown?: unknown[] };
};
const news_banner = (on: Page, text: string | RegExp) => on.locator(".banner", { hasText: text });
// A transfer's news, with its number where the page that tells it could fetch its answer again.
const TRANSFER_NEWS = (bottles: number) => new RegExp(`^(Transfer no\\. \\d+|The transfer) \\(${bottles} bottles of Left gin, Store → Bar\\) went through`);

describe("the person's writes kept on the phone", () => {
  it("a transfer kept by a tab that was closed stays kept through another tab's write-off: the same transfer typed in a new tab is held", async () => {
    await open_on_phone("/stock", "Stock", SMALL_PHONE);
    const before = await transfers();
    // the second tab saves the transfer; its answer is still on its way when the tab is closed
    const second = await browser.open_tab();
    await second.goto("/stock");
    await second.getByRole("heading", { name: "Stock", exact: true }).waitFor();
    const late = await steer("**/api/stock/transfers", "held", "work", second);
    await fill_transfer(3, second);
    await second.getByRole("button", { name: "Move it", exact: true }).click();
    await until(late.taken, "the main computer to take the transfer");
    await settles(async () => (await kept_on_phone(page, MANAGER)).kept?.length ?? 0).toBe(1);

    // the first tab writes a bottle off, answered at once
    await page.getByRole("tab", { name: "Write off" }).click();
    const form = page.locator("form.tab-body");
    await form.getByLabel("Item").selectOption(String(gin));
    await form.getByLabel("bottles").fill("1");
    await button("Broken").click();
    await button("Write it off").click();
    await reads(done_line(), /^Wrote off 1 bottle of Left gin/);
    expect((await kept_on_phone(page, MANAGER)).kept?.length).toBe(1);
    await second.close();
    // the first tab takes up what the closed one kept once its request can no longer be on its
    // way, and tells it
    await page.clock.fastForward(SEND_TIME_MS);
    await news_banner(page, TRANSFER_NEWS(3)).waitFor();

    const third = await browser.open_tab();
    await third.goto("/stock");
    await third.getByRole("heading", { name: "Stock", exact: true }).waitFor();
    await fill_transfer(3, third);
    await third.getByRole("button", { name: "Move it", exact: true }).click();
    const held = third.locator("p.error[role=alert]", { hasText: HELD_SAVE });
    await held.or(third.locator("p.done[role=status]")).first().waitFor();
    expect(await transfers()).toBe(before + 1);
    await held.waitFor();
  });

  // A Lock waits for a write on its way, so none is answered while another person is signed in;
  // one whose answer was lost is asked about only in its own person's session.
  it("a transfer whose answer was lost before the phone was locked stays its manager's while another manager is signed in: told to her when she is back, and holds her same transfer once", async () => {
    await open_on_phone("/stock", "Stock", SMALL_PHONE);
    const before = await transfers();
    const wifi = await steer("**/api/stock/transfers", "lost", "fail");
    await fill_transfer(6);
    await button("Move it").click();
    await reads(error_line(), "Can't reach the main computer.");
    await sign_out(page);

    await sign_in(page, DEPUTY.name, DEPUTY.pin);
    await page.getByRole("heading", { name: "Stock", exact: true }).waitFor();
    wifi.asks_answer();
    // the deputy's own equal transfer is hers: sent at once, and nothing of the first told to her
    await fill_transfer(6);
    await button("Move it").click();
    await reads(done_line(), /^Transfer no\. \d+ saved\.$/);
    expect(await transfers()).toBe(before + 2);
    expect(await news_banner(page, "went through").count()).toBe(0);
    // the manager's is still kept for her, never asked about in the deputy's session
    expect((await kept_on_phone(page, MANAGER)).kept?.length).toBe(1);
    await sign_out(page);

    await sign_in(page, MANAGER.name, MANAGER.pin);
    await page.getByRole("heading", { name: "Stock", exact: true }).waitFor();
    await fill_transfer(6);
    await button("Move it").click();
    await error_line().or(done_line()).first().waitFor();
    expect(await transfers()).toBe(before + 2);
    await reads(error_line(), HELD_SAVE);
    await button("Move it").click();
    await reads(done_line(), /^Transfer no\. \d+ saved\.$/);
    expect(await transfers()).toBe(before + 3);
  });
});

// A transfer on its way 'late' in the first tab, the main computer not reached yet, while a second
// tab of the phone loads (and reloads), or taps the same transfer: no tab asks about it meanwhile,
// as an ask would close its reference and the main computer refuse it once it arrives. Over plain
// HTTP on the venue's network a page has no Web Locks; on this machine's loopback it has them.
describe("a transfer on its way in one tab", () => {
  const stock_tab = async () => {
    const tab = await browser.open_tab();
    await tab.goto("/stock");
    await tab.getByRole("heading", { name: "Stock", exact: true }).waitFor();
    return tab;
  };
  const CASES = [false, true].flatMap((locks) => [
    { locks, what: "is recorded once when a new tab opens and reloads meanwhile", tapped: false },
    { locks, what: "is recorded once when the same transfer is tapped in a second tab, and both tabs tell it", tapped: true },
  ]);
  it.each(CASES)("with Web Locks: $locks, $what", async ({ locks, tapped }) => {
    await open_on_phone("/stock", "Stock", SMALL_PHONE, locks);
    expect(await page.evaluate(() => "locks" in navigator)).toBe(locks);
    const before = await transfers();
    const wifi = await steer("**/api/stock/transfers", "late");
    await fill_transfer(4);
    await button("Move it").click();
    await until(wifi.on_way, "the transfer to be on its way");
    await settles(async () => (await kept_on_phone(page, MANAGER)).kept?.length ?? 0).toBe(1);

    const second = await stock_tab();
    if (tapped) {
      await fill_transfer(4, second);
      await second.getByRole("button", { name: "Move it", exact: true }).click();
      await second.getByText(LAST_ONE).waitFor();
    } else {
      await second.reload();
      await second.getByRole("heading", { name: "Stock", exact: true }).waitFor();
    }
    await wifi.release();
    await reads(done_line(), /^Transfer no\. \d+ saved\.$/);
    if (tapped) await reads(second.locator("p.error[role=alert]"), HELD_SAVE);
    expect(await transfers()).toBe(before + 1);
    await second.close();
  });
});

describe("a table move whose answer is lost", () => {
  const panel = () => page.locator("dialog.modal");
  const tile = (name: string) => page.getByRole("button", { name: new RegExp(`^${name},`) });
  // The party at one table moved to another, the answer lost, the asks failing for now.
  async function move(from: string, to: string) {
    const wifi = await steer(`**/api/floor/tables/${tables[from]}/move`, "lost", "fail");
    await page.getByRole("group", { name: "Areas" }).getByRole("button", { name: /^Left floor/ }).click();
    await tile(from).click();
    await panel().getByRole("button", { name: "Move to another table" }).click();
    await panel().getByRole("button", { name: to, exact: true }).click();
    await reads(panel().locator("p.error[role=alert]"), "Can't reach the main computer.");
    return wifi;
  }
  const at_table = async (name: string) => {
    const bills = (await as_owner("GET", "/api/orders?status=ALL")) as any[];
    return bills.filter((b) => b.tableId === tables[name]).length;
  };

  it.each([
    { where: "in its panel, while the panel still shows it", from: "T19", to: "T20", reload: false },
    { where: "in the banner, after the panel was closed and the page reloaded", from: "T21", to: "T22", reload: true },
  ])("is told $where", async ({ from, to, reload: reloaded }) => {
    await open_on_phone("/floor", "Floor", SMALL_PHONE);
    const wifi = await move(from, to);
    expect([await at_table(from), await at_table(to)]).toEqual([0, 1]);
    if (reloaded) {
      await page.keyboard.press("Escape");
      await panel().waitFor({ state: "detached" });
      await reload("Floor");
    }
    wifi.asks_answer();
    // the reloaded page can't know whether the move's request is still on its way: it waits out
    // the send time before it asks
    await page.clock.fastForward(reloaded ? SEND_TIME_MS : ASK_AGAIN_MS);
    const news = `Moving the party at ${from} to ${to} went through`;
    if (reloaded) {
      await news_banner(page, news).waitFor();
    } else {
      await reads(panel().locator(".write-note"), news);
      expect(await panel().locator("p.error").count()).toBe(0);
      expect(await news_banner(page, "went through").count()).toBe(0);
    }
  });
});


// The next write to the route held in the network on its way to the main computer: the program
// sees nothing of it until `arrive` brings it there as the phone sent it, under the session the
// phone had then; the page gets the answer if it still waits for one. `arrive` gives the main
// computer's status and sentence.
async function held_in_network(url: string, on: Page = page) {
  let held: { route: Route; body: string; cookie: string } | null = null;
  await on.route(url, async (route: Route) => {
    if (route.request().method() !== "POST" || held) return route.continue();
    const cookie = (await on.context().cookies()).map((c) => `${c.name}=${c.value}`).join("; ");
    held = { route, body: route.request().postData() ?? "", cookie };
  });
  return {
    on_way: () => held !== null,
    cookie: () => held!.cookie,
    // the page no longer waits for it
    leave_page: () => held!.route.abort().catch(() => {}),
    async arrive(): Promise<{ status: number; error?: string }> {
      const { route, body, cookie } = held!;
      const res = await fetch(route.request().url(), { method: "POST", headers: { "Content-Type": "application/json", Cookie: cookie }, body });
      const text = await res.text();
      await route.fulfill({ status: res.status, contentType: "application/json", body: text }).catch(() => {});
      return { status: res.status, error: text ? JSON.parse(text).error : undefined };
    },
  };
}

// The tab's asks about its writes, each of which closes a reference not recorded yet.
function watch_asks(on: Page): string[] {
  const asks: string[] = [];
  on.on("request", (r) => void (r.url().includes("/api/client-refs/") && asks.push(r.url())));
  return asks;
}

// No ask is made within a write's send time: a moment into it, once a request the page makes
// after the write was left has come back, none has gone out since `from`.
async function none_asked_yet(on: Page, asks: string[], from: number): Promise<void> {
  await on.clock.fastForward(BILL_EVERY_MS);
  await ask(on, "/api/day");
  expect(asks.slice(from)).toEqual([]);
}

const payments_on = async (id: number) => (await as_owner("GET", `/api/orders/${id}`)).payments.map((p: any) => [p.amount, p.tendered]);

// Cash for a bill of three beers, Le50,000 handed over for Le45,000, in the bill's payment dialog
// of `on`, its request held in the network.
async function take_cash_held(bill: { id: number }, on: Page = page) {
  const held = await held_in_network(`**/api/orders/${bill.id}/payments`, on);
  await on.locator(".bill-pane").getByRole("button", { name: "Pay Le45,000" }).click();
  const pay = on.locator("dialog[open]");
  await pay.getByLabel("Cash handed over (optional)").fill("50000");
  await pay.getByRole("button", { name: "Take Le45,000 by Cash" }).click();
  await until(held.on_way, "the payment to be on its way");
  return { held, pay };
}

// A phone on the PC's network address has no Web Locks; on this machine's loopback it has them.
describe("a write held in the network before it reaches the main computer", () => {
  it.each([false, true])(
    "with Web Locks: %s, a payment whose dialog is closed, a party whose door is left and a payment before a Lock are each recorded as they arrive, and told to the waiter",
    async (locks) => {
      await open_on_phone("/orders", "Open orders", SMALL_PHONE, locks);
      const asks = watch_asks(page);

      // the payment dialog closed while the cash payment is on its way
      const first = await counter_bill(page, "Left beer", 3, "Send 3 items · Le45,000");
      const paid = await take_cash_held(first);
      await paid.pay.getByText("Taking Le45,000…").waitFor();
      let left = asks.length;
      await paid.pay.getByRole("button", { name: "Close" }).click();
      await paid.pay.waitFor({ state: "detached" });
      await none_asked_yet(page, asks, left);
      expect(await paid.held.arrive()).toEqual({ status: 200, error: undefined });
      await page.clock.fastForward(SEND_TIME_MS);
      await news_banner(page, new RegExp(`^The Le45,000 cash payment on #${first.number} went through( — receipt \\d+)?\\. Change to give: Le5,000`)).waitFor();
      expect(await payments_on(first.id)).toEqual([[45_000, 50_000]]);

      // the door left for Orders while two are let in
      await go_to("Door", "Door");
      const entries = async () => (await ask(page, "/api/door")).json.entries.length;
      const before = await entries();
      const door = await held_in_network("**/api/door/entries");
      await page.getByRole("button", { name: "One more" }).click();
      await page.getByLabel("Cash handed over (optional)").fill("50000");
      await button("Let 2 in · Le20,000").click();
      await until(door.on_way, "the entry to be on its way");
      left = asks.length;
      await go_to("Orders", "Open orders");
      await none_asked_yet(page, asks, left);
      expect((await door.arrive()).status).toBe(200);
      await page.clock.fastForward(SEND_TIME_MS);
      await news_banner(page, "The entry of 2 in · Le20,000 at the door went through. Change to give: Le30,000").waitFor();
      expect(await entries()).toBe(before + 1);

      // the dialog closed and the phone locked: the Lock waits, saying so, until the payment's
      // send time is over, and the waiter is told when she is back
      const second = await counter_bill(page, "Left beer", 3, "Send 3 items · Le45,000");
      const locked = await take_cash_held(second);
      left = asks.length;
      await locked.pay.getByRole("button", { name: "Close" }).click();
      await locked.pay.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Lock" }).click();
      await page.getByText("Locking once what you sent is answered…").waitFor();
      await none_asked_yet(page, asks, left);
      expect(await page.getByText("Who's signing in?").count()).toBe(0);
      expect((await locked.held.arrive()).status).toBe(200);
      await page.clock.fastForward(SEND_TIME_MS);
      await sign_in(page, MANAGER.name, MANAGER.pin);
      await news_banner(page, new RegExp(`^The Le45,000 cash payment on #${second.number} went through`)).waitFor();
      expect(await payments_on(second.id)).toEqual([[45_000, 50_000]]);
      // the locked session's cookie writes nothing any more
      const late = await fetch(`${base_url}/api/orders/${second.id}/payments`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Cookie: locked.held.cookie() },
        body: JSON.stringify({ method: "CASH", amount: 1, reference: "", clientRef: "left-after-lock" }),
      });
      expect(late.status).toBe(401);
    },
  );

  it.each([false, true])(
    "with Web Locks: %s, a payment on its way from a tab closed meanwhile that arrives past its send time is told as not recorded in the other tab",
    async (locks) => {
      await open_on_phone("/orders", "Open orders", SMALL_PHONE, locks);
      const asks = watch_asks(page);
      const bill = await counter_bill(page, "Left beer", 3, "Send 3 items · Le45,000");
      const other = await browser.open_tab();
      await other.goto(`/orders?order=${bill.id}`);
      await other.locator(".orders-views button").nth(2).click();
      const { held } = await take_cash_held(bill, other);
      const left = asks.length;
      // the tab is closed while its payment is on its way: its page runs nothing more, and the
      // request stays in the network (a closed tab's request the browser still held would go on)
      const frozen = await browser.context.newCDPSession(other);
      await frozen.send("Debugger.enable");
      await frozen.send("Debugger.pause");
      await held.leave_page();
      await other.close();

      await none_asked_yet(page, asks, left);
      await page.clock.fastForward(SEND_TIME_MS - BILL_EVERY_MS);
      await news_banner(page, `The Le45,000 cash payment on #${bill.number} was not recorded — try it again`).waitFor();
      expect(await held.arrive()).toEqual({ status: 400, error: expect.stringContaining("arrived too late") });
      expect(await payments_on(bill.id)).toEqual([]);
    },
  );

  it.each([
    { locks: false, from: "T23", to: "T24" },
    { locks: true, from: "T25", to: "T26" },
  ])("with Web Locks: $locks, the same table move tapped in a second tab while the first is on its way is held with the first one's news", async ({ locks, from, to }) => {
    await open_on_phone("/floor", "Floor", SMALL_PHONE, locks);
    const move_in = async (on: Page) => {
      const panel = on.locator("dialog.modal");
      await on.getByRole("group", { name: "Areas" }).getByRole("button", { name: /^Left floor/ }).click();
      await on.getByRole("button", { name: new RegExp(`^${from},`) }).click();
      await panel.getByRole("button", { name: "Move to another table" }).click();
      await panel.getByRole("button", { name: to, exact: true }).click();
      return panel;
    };
    const held = await held_in_network(`**/api/floor/tables/${tables[from]}/move`);
    await move_in(page);
    await until(held.on_way, "the move to be on its way");

    const other = await browser.open_tab();
    await other.goto("/floor");
    await other.getByRole("heading", { name: "Floor", exact: true }).waitFor();
    const second = await move_in(other);
    // where the waiter looks: on the phone's screen, not scrolled away under the tables
    const in_sight = (words: Locator) =>
      words.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      });
    const checking = second.getByText(LAST_ONE);
    await checking.waitFor();
    expect(await in_sight(checking)).toBe(true);
    expect((await held.arrive()).status).toBe(200);
    const news = second.locator("p.error[role=alert]");
    await reads(news, new RegExp(`^Earlier, moving the party at ${from} to ${to} went through at \\d\\d:\\d\\d\\. `));
    expect(await in_sight(news)).toBe(true);
    const bills = (await as_owner("GET", "/api/orders?status=ALL")) as any[];
    expect([from, to].map((t) => bills.filter((b) => b.tableId === tables[t] && b.status === "OPEN").length)).toEqual([0, 1]);
  });
});
