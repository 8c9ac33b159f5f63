// The manager's screens of the night against the real program, on a night seeded through the
// API: the door, the Tonight dashboard, the sales reports, bookings and events, every screen at
// the counter's and a tablet's sizes, and last the day report with its export and the close.
// Closing a day would disturb every other file's night, so this file runs a program of its own.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { each_view, hidden_cells, past_the_sides, small_controls } from "./layout";
import { KITCHEN, MANAGER, OWNER_PIN, add_staff, call, owner_cookie, type Person } from "./staff";
import { ask, at, reads, settles, sign_in, sign_out } from "./steps";

// A cashier with a long name: the report's columns must hold it.
const LONG_NAMED: Person = { name: "Christiana Oluwaseun Bangura-Kamara", role: "CASHIER", pin: "4826" };

let program: Program;
let base_url: string;
let cookie: string;
let browser: Browser;
let page: Page;

const owner = <T = any>(method: string, path: string, body?: unknown): Promise<T> =>
  call(base_url, method, path, body, cookie).then((r) => r.json as T);

beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [KITCHEN, MANAGER, LONG_NAMED]);
  cookie = await owner_cookie(base_url);
});

afterAll(async () => {
  if (cookie) await call(base_url, "POST", "/auth/logout", undefined, cookie);
  await program?.stop();
});

beforeEach(async () => {
  browser = await open_browser(base_url);
  page = browser.page;
});

afterEach(() => browser.close());

async function open(path: string, person: { name: string; pin: string }, heading: string): Promise<void> {
  await page.goto(path);
  await sign_in(page, person.name, person.pin);
  await at(page, path);
  await page.getByRole("heading", { name: heading, exact: true }).waitFor();
}

const dialog = () => page.locator("dialog[open]");
const button = (name: string, within: Page | Locator = page) => within.getByRole("button", { name, exact: true });

let ref_serial = 0;
const client_ref = () => `manager-e2e-${Date.now()}-${++ref_serial}`;

// The routes a screen needs, or false while that part of the program is not in this build.
async function built(path: string): Promise<boolean> {
  const res = await fetch(base_url + path, { headers: { Cookie: cookie } });
  await res.text();
  return res.status !== 501;
}

interface Night {
  day: string;
  item: number;
  owner_drawer: number;
  paid_bill: number;
}

let night: Night | null = null;

// A menu item, the Owner's drawer and a counter bill of three paid in cash.
async function seed_night(): Promise<Night> {
  if (night) return night;
  await owner("POST", "/api/menu/categories", { name: "Night drinks", stationId: null, sort: 1, active: true });
  const category = (await owner("GET", "/api/menu/setup")).categories.find((c: any) => c.name === "Night drinks").id;
  await owner("POST", "/api/menu/items", {
    categoryId: category, name: "Club beer", price: 50, priceUsd: null, stationId: null, description: "", photo: null, sort: 1, active: true, modifierIds: [],
  });
  const item = (await owner("GET", "/api/menu")).items.find((i: any) => i.name === "Club beer").id;
  const me = (await owner("GET", "/auth/staff")).find((s: any) => s.name === "Owner").id;
  const drawer = await owner("POST", "/api/shifts", { userId: me, openingFloat: 0, approval: null, barId: null, isDoor: false, openingFloatUsd: 0 });
  const bill = await owner("POST", "/api/orders", { kind: "COUNTER", label: "", covers: 1, note: "", tableId: null, barId: null, clientRef: client_ref() });
  await owner("POST", `/api/orders/${bill.id}/items`, { items: [{ menuItemId: item, quantity: 3, modifierIds: [], note: "" }], clientRef: client_ref() });
  await owner("POST", `/api/orders/${bill.id}/payments`, { method: "CASH", amount: 150, clientRef: client_ref() });
  const day = (await owner("GET", "/api/day")).currentDay;
  night = { day, item, owner_drawer: drawer.id, paid_bill: bill.id };
  return night;
}

// Every drawer still open counted as expected, and every empty open bill cancelled.
async function settle_the_night(day: string): Promise<void> {
  const status = await owner("GET", `/api/day?day=${day}`);
  for (const b of status.openBills) await owner("POST", `/api/orders/${b.id}/cancel`);
  for (const s of status.openShifts) {
    const counts = Object.fromEntries(s.methods.map((m: any) => [m.method, m.expected]));
    await owner("POST", `/api/shifts/${s.id}/close`, { counts: { CASH: 0, ...counts }, note: "", approval: null });
  }
}

// The downloaded workbook as Python's own zip and XML readers see it.
async function export_sheets(): Promise<{ name: string; cells: Record<string, { v: unknown; bold: boolean }> }[]> {
  const [download] = await Promise.all([page.waitForEvent("download"), button("Excel").click()]);
  // the note shows for a few seconds: looked for before the reader starts, which is slow on a busy machine
  await page.getByText("Saved to Downloads.").waitFor();
  const file = readFileSync((await download.path())!);
  const out = execFileSync("python3", [resolve(__dirname, "read_xlsx.py")], { input: file });
  expect(download.suggestedFilename()).toMatch(/^Day report \d{4}-\d{2}-\d{2} \d{4}-\d{2}-\d{2}\.xlsx$/);
  return JSON.parse(out.toString()).sheets;
}

// What a cell of the screen should read back as: money and bill numbers as numbers.
function as_cell(text: string): unknown {
  const t = text.replace(/\s+/g, " ").trim();
  const money = /^(-)?(?:Le)?(-)?([\d,]+(?:\.\d+)?)$/.exec(t);
  if (money) return (money[1] || money[2] ? -1 : 1) * Number(money[3].replace(/,/g, ""));
  if (/^#\d+$/.test(t)) return Number(t.slice(1));
  return t;
}

const column = (n: number) => String.fromCharCode(65 + n);

// The screen's tables, each as the cells its sheet should hold, under the heading over it:
// header cells as their words, data cells as money, bill numbers or words.
async function screen_tables(): Promise<{ name: string; cells: Record<string, unknown> }[]> {
  const tables = await page.locator(".print-report table").evaluateAll((all) =>
    all.map((table) => ({
      name: table.closest("article")?.querySelector("h2")?.textContent ?? "",
      rows: [...table.querySelectorAll("tr")].map((tr) => [...tr.children].map((c) => ({ th: c.tagName === "TH", text: c.textContent ?? "" }))),
    })),
  );
  return tables.map((t) => {
    const cells: Record<string, unknown> = {};
    let r = 0;
    for (const row of t.rows) {
      if (row.every((c) => c.text.trim() === "")) continue;
      r++;
      row.forEach((c, i) => {
        if (c.text.trim() !== "") cells[`${column(i)}${r}`] = c.th ? c.text.trim() : as_cell(c.text);
      });
    }
    return { name: t.name, cells };
  });
}

describe("the door", () => {
  it("opens the gate drawer, lets two people in at tonight's fee and voids the entry", async () => {
    await open("/door", MANAGER, "Door");
    const let_in = page.locator("form.form button[type=submit]");
    await page.getByText("Your gate drawer isn't open, so the fee can't be taken yet.").waitFor();
    expect(await let_in.isDisabled()).toBe(true);

    await button("Open the gate drawer").click();
    expect(await dialog().getByLabel("The gate drawer (entry fees)").isChecked()).toBe(true);
    await button("Open with Le0", dialog()).click();
    await dialog().waitFor({ state: "detached" });

    await button("Change tonight's fee").click();
    await dialog().getByLabel("Fee a person").fill("50");
    await button("Save", dialog()).click();
    await dialog().waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Tonight: Le50 a person" }).waitFor();

    await button("One more").click();
    await page.getByLabel("Cash handed over (optional)").fill("150");
    await page.getByText("Change: Le50").waitFor();
    await settles(() => let_in.isDisabled()).toBe(false);
    await reads(let_in, "Let 2 in · Le100");
    await let_in.click();
    await page.getByText("Done: 2 in · Le100 · change Le50").waitFor();
    await page.getByText("2 in · 2 paid · 0 free").waitFor();

    await page.getByRole("button", { name: "Void this entry" }).click();
    await dialog().getByLabel("Reason").fill("rung up twice");
    await button("Void it", dialog()).click();
    await dialog().waitFor({ state: "detached" });
    await page.getByText("· voided: rung up twice").waitFor();
    await page.getByText("0 in · 0 paid · 0 free").waitFor();

    const { json: door } = await ask(page, "/api/door");
    expect(door.entries.map((e: any) => [e.people, e.amount, e.voided])).toEqual([[2, 100, true]]);
  });
});

describe("the Tonight dashboard", () => {
  it("shows a manager the night's money and the kitchen where its work is", async (ctx) => {
    if (!(await built("/api/dashboard"))) return ctx.skip();
    await seed_night();
    await open("/dashboard", MANAGER, "Tonight");
    const tile = page.locator("a.dash-tile", { hasText: "taken tonight" });
    await reads(tile, "Le150\ntaken tonight · 1 paid orders");
    await page.locator("a.dash-tile", { hasText: "voided (0)" }).waitFor();
    await page.locator(".report-card", { hasText: "Takings by method" }).getByText("Cash").waitFor();
    await tile.click();
    await at(page, "/reports");

    await page.goto("/dashboard");
    await sign_out(page);
    await sign_in(page, KITCHEN.name, KITCHEN.pin);
    await page.getByText("Your tickets are on").waitFor();
    expect(await page.locator("a.dash-tile").allInnerTexts()).toEqual([expect.stringMatching(/open orders$/)]);
    expect(await page.locator(".report-card").count()).toBe(0);
  });
});

describe("the sales reports", () => {
  it("fills the dates with the server's week, narrows them to one night, and shows each report", async (ctx) => {
    if (!(await built("/api/reports/items"))) return ctx.skip();
    const n = await seed_night();
    await open("/sales-reports", MANAGER, "Sales by item");
    const best = page.locator(".report-card", { hasText: "Best sellers" });
    await best.locator("tr", { hasText: "Club beer" }).waitFor();
    expect(await best.locator("tr", { hasText: "Club beer" }).locator("td").allInnerTexts()).toEqual(["1", "Club beer", "Night drinks", "3", "Le150", "100%"]);
    const [from, to] = await page.locator("input[type=date]").all();
    expect(await to.inputValue()).toBe(n.day);
    expect(await from.inputValue()).not.toBe("");

    await from.fill(n.day);
    await reads(page.locator("section.screen > p.muted").first(), `Tapfold · ${await page.evaluate((d) => new Date(`${d}T00:00:00`).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" }), n.day)}`);
    await best.locator("tr", { hasText: "Club beer" }).waitFor();

    await page.getByRole("tab", { name: "By waiter" }).click();
    await page.getByRole("heading", { name: "Sales by waiter", exact: true, level: 1 }).waitFor();
    await page.locator("tr", { hasText: "Owner" }).waitFor();
    expect(await from.inputValue()).toBe(n.day);

    await page.getByRole("tab", { name: "Open tabs" }).click();
    await page.getByText("Tapfold · as of now").waitFor();
    expect(await page.locator("input[type=date]").count()).toBe(0);
  });
});

describe("bookings and events", () => {
  it("books a table, takes its deposit, seats it into a bill, and adds an event with a deposit", async (ctx) => {
    if (!(await built("/api/reservations?from=2026-01-01"))) return ctx.skip();
    const n = await seed_night();
    // the manager's own drawer takes the deposits
    const manager_id = (await owner("GET", "/auth/staff")).find((s: any) => s.name === MANAGER.name).id;
    await owner("POST", "/api/shifts", { userId: manager_id, openingFloat: 0, approval: null, barId: null, isDoor: false, openingFloatUsd: 0 }).catch(() => {});
    await open("/bookings", MANAGER, "Bookings");

    await button("Book a table").click();
    await dialog().getByLabel("Name", { exact: true }).fill("Fatmata");
    await dialog().getByLabel("Guests").fill("4");
    await dialog().getByLabel("Minimum spend").fill("200");
    await button("Book", dialog()).click();
    await dialog().waitFor({ state: "detached" });
    const row = page.locator(".booking-row", { hasText: "Fatmata" });
    await row.getByText("minimum spend Le200").waitFor();
    await page.locator("h2", { hasText: " · tonight" }).waitFor();

    await button("Deposit", row).click();
    expect(await dialog().getByLabel("Amount").inputValue()).toBe("100");
    await button("Take Le100", dialog()).click();
    await dialog().getByText(/^Receipt no\. \d+\.$/).waitFor();
    await button("Done", dialog()).click();
    await row.getByText("deposit Le100").waitFor();
    await row.locator(".deposit-chip", { hasText: "Cash Le100" }).waitFor();

    await button("Seat", row).click();
    await at(page, "/orders");
    const bookings = (await ask(page, `/api/reservations?from=${n.day}`)).json;
    const seated = bookings.find((b: any) => b.name === "Fatmata");
    expect(seated).toMatchObject({ status: "SEATED", orderId: expect.any(Number) });
    // the orders screen opens the new bill
    await page.locator(".bill-pane .bill-head").getByText(`#${seated.orderNo}`).waitFor();

    await page.goto("/bookings?tab=events");
    await button("New event").click();
    await dialog().getByLabel("Name", { exact: true }).fill("Friday karaoke");
    await button("Save", dialog()).click();
    await dialog().waitFor({ state: "detached" });
    const event = page.locator(".booking-row", { hasText: "Friday karaoke" });
    await event.getByText("Karaoke night", { exact: false }).waitFor();
    await button("Deposit", event).click();
    await dialog().getByLabel("Amount").fill("50");
    await button("Take Le50", dialog()).click();
    await button("Done", dialog()).click();
    await event.locator(".deposit-chip", { hasText: "Cash Le50" }).waitFor();
  });
});

// The long-named cashier sells three bottles at a table's price into a drawer of Le5,000 that is
// then cashed up Le5,000 short; a booking waits to be changed and a backup to be downloaded.
let sized = false;
async function seed_long_night(): Promise<void> {
  const n = await seed_night();
  if (sized) return;
  sized = true;
  const id = (await owner("GET", "/auth/staff")).find((s: any) => s.name === LONG_NAMED.name).id;
  const category = (await owner("GET", "/api/menu/setup")).categories.find((c: any) => c.name === "Night drinks").id;
  await owner("POST", "/api/menu/items", {
    categoryId: category, name: "Bottle service", price: 250_000, priceUsd: null, stationId: null, description: "", photo: null, sort: 2, active: true, modifierIds: [],
  });
  const bottle = (await owner("GET", "/api/menu")).items.find((i: any) => i.name === "Bottle service").id;
  const drawer = await owner("POST", "/api/shifts", { userId: id, openingFloat: 5000, approval: null, barId: null, isDoor: false, openingFloatUsd: 0 });
  const { res } = await call(base_url, "POST", "/auth/login", { userId: id, pin: LONG_NAMED.pin });
  const theirs = /bar_session=[^;]*/.exec(res.headers.get("set-cookie") ?? "")![0];
  const bill = (await call(base_url, "POST", "/api/orders", { kind: "COUNTER", label: "", covers: 2, note: "", tableId: null, barId: null, clientRef: client_ref() }, theirs)).json;
  await call(base_url, "POST", `/api/orders/${bill.id}/items`, { items: [{ menuItemId: bottle, quantity: 3, modifierIds: [], note: "" }], clientRef: client_ref() }, theirs);
  await call(base_url, "POST", `/api/orders/${bill.id}/payments`, { method: "CASH", amount: 750_000, clientRef: client_ref() }, theirs);
  await call(base_url, "POST", "/auth/logout", undefined, theirs);
  await owner("POST", `/api/shifts/${drawer.id}/close`, { counts: { CASH: 750_000 }, note: "", approval: null });
  await owner("POST", "/api/reservations", {
    name: "Abubakarr Jalloh-Turay", phone: "", date: n.day, time: "21:00", guests: 6, tableId: null, areaId: null, minSpend: 0, note: "",
  });
  await owner("POST", "/api/backups", {});
}

// Where a dialog's row of buttons is not a row of its own under the last field, across the form
// at the buttons' own height, with the last field whole: the dialog scrolled to its end.
const dialog_rows = (on: Page) =>
  on.locator("dialog[open]").evaluate((d) => {
    d.scrollTop = d.scrollHeight;
    const form = d.querySelector("form")!;
    const row = form.querySelector(":scope > .actions:last-child")!.getBoundingClientRect();
    const fields = [...form.children].filter((el) => !el.matches(".actions"));
    const out: string[] = [];
    const last = Math.max(...fields.map((f) => f.getBoundingClientRect().bottom));
    if (row.top < last - 0.5) out.push(`the buttons start ${Math.round(last - row.top)} px above the last field's foot`);
    const box = form.getBoundingClientRect();
    if (row.left > box.left + 0.5 || row.right < box.right - 0.5) out.push(`the buttons take ${Math.round(row.width)} of the form's ${Math.round(box.width)} px`);
    for (const b of form.querySelectorAll(":scope > .actions button"))
      if (b.getBoundingClientRect().height > 52) out.push(`"${b.textContent}" is ${Math.round(b.getBoundingClientRect().height)} px tall`);
    const note = [...form.querySelectorAll("input")].at(-1)!.getBoundingClientRect();
    const hit = document.elementFromPoint(note.right - 3, note.top + note.height / 2);
    if (hit?.tagName !== "INPUT") out.push(`the end of the last field is under ${hit?.tagName.toLowerCase()} "${hit?.textContent?.trim().slice(0, 20)}"`);
    return out;
  });

describe("the manager's screens at the counter's sizes", () => {
  // Every screen of the manager's on a touch screen; with a mouse, those of figures and forms.
  const FIGURES = ["/dashboard", "/reports", "/sales-reports", "/drawers", "/sales", "/bookings", "/stock-reports"];
  const SCREENS = [...FIGURES, "/door", "/stock", "/stock-setup", "/menu", "/staff", "/settings", "/zelwyn", "/account"];
  it.for([
    { mode: "touch", screens: SCREENS, sizes: [{ width: 1024, height: 768 }, { width: 1280, height: 800 }, { width: 800, height: 1280 }] },
    { mode: "mouse", screens: FIGURES, sizes: [{ width: 1024, height: 768 }, { width: 1366, height: 768 }] },
  ] as const)("shows every figure whole, no page wider than the window, dialogs' buttons under their fields and controls a finger takes ($mode)", async ({ mode, screens, sizes }, ctx) => {
    if (!(await built("/api/reports/day"))) return ctx.skip();
    await seed_long_night();
    const touch = mode === "touch";
    const own = await open_browser(base_url, { phone: touch, slow: false, size: sizes[0] });
    const on = own.page;
    // The side menu slides away as the window narrows: drawn at once, it is out of the way when
    // the page is measured.
    await on.addInitScript(() =>
      document.addEventListener("DOMContentLoaded", () =>
        document.head.append(Object.assign(document.createElement("style"), { textContent: ".side { transition: none !important; }" })),
      ),
    );
    try {
      await on.goto("/dashboard");
      await sign_in(on, "Owner", OWNER_PIN);
      await on.getByRole("heading", { name: "Tonight", exact: true }).waitFor();
      const found: string[] = [];
      const note = (where: string, faults: string[]) => found.push(...faults.map((f) => `${where}: ${f}`));
      const in_dialog = async (where: string, open: () => Promise<unknown>) => {
        await open();
        note(where, await dialog_rows(on));
        await on.keyboard.press("Escape");
        await on.locator("dialog[open]").waitFor({ state: "detached" });
      };
      for (const screen of screens) {
        await on.setViewportSize(sizes[0]);
        await on.goto(screen);
        await on.locator(".page-title").first().waitFor();
        if (screen === "/reports") await on.locator(".report-card tr", { hasText: "Short by Le5,000" }).waitFor();
        if (screen === "/sales-reports") await on.locator(".report-card tr").first().waitFor();
        await each_view(on, async (view) => {
          if (view === "/sales-reports, By waiter") await on.locator("tr", { hasText: LONG_NAMED.name }).waitFor();
          for (const size of sizes) {
            await on.setViewportSize(size);
            const where = `${view} at ${size.width} × ${size.height}`;
            note(where, await past_the_sides(on, size.width));
            note(where, await hidden_cells(on));
            if (touch) note(where, await small_controls(on));
            if (view === "/bookings, Tables") {
              await in_dialog(`${where}, Book a table`, () => button("Book a table", on).click());
              const row = on.locator(".booking-row", { hasText: "Abubakarr Jalloh-Turay" });
              await in_dialog(`${where}, Change`, () => button("Change", row).click());
            }
            if (view === "/bookings, Events") await in_dialog(`${where}, New event`, () => button("New event", on).click());
          }
        }, screen);
      }
      expect(found).toEqual([]);
    } finally {
      await own.close();
    }
  });
});

describe("the day report", () => {
  it("exports what it shows, refuses to close an unsettled night, closes it with its Z report and the owner's summary", async (ctx) => {
    if (!(await built("/api/reports/day"))) return ctx.skip();
    const n = await seed_night();
    await page.addInitScript(() => {
      const w = window as any;
      w.__prints = 0;
      w.__opened = [];
      w.print = () => w.__prints++;
      w.open = (url: string) => w.__opened.push(url);
    });
    await open("/reports", MANAGER, "Day report");
    await page.locator(".tile", { hasText: "paid orders" }).waitFor();
    const taken = (await owner("GET", `/api/reports/day?day=${n.day}`)).takingsTotal;
    await reads(page.locator(".tile", { hasText: /taken$/ }).locator("strong"), `Le${taken.toLocaleString("en-GB")}`);

    // the spreadsheet holds the screen's tables, cell for cell
    const shown = await screen_tables();
    const sheets = await export_sheets();
    expect(sheets.map((s) => s.name)).toEqual(shown.map((t) => t.name));
    sheets.forEach((s, i) => expect(Object.fromEntries(Object.entries(s.cells).map(([r, c]) => [r, c.v]))).toEqual(shown[i].cells));
    expect(sheets[0].cells.A1.bold).toBe(true);

    // drawers and bills still open keep the close shut
    await button("Close this day").click();
    const blocked = dialog().locator("li.to-do");
    await blocked.first().waitFor();
    expect(await blocked.first().innerText()).toMatch(/^Cash up first: .+ \(Money → Drawers\)\.$/);
    expect(await button("Close the day and print the Z-report", dialog()).isDisabled()).toBe(true);
    await button("Cancel", dialog()).click();
    await settle_the_night(n.day);

    // a bill opened after the checklist was read: the server refuses with its own sentence
    await button("Close this day").click();
    await dialog().getByText("Every drawer is cashed up.").waitFor();
    await dialog().getByText("Every bill is settled.").waitFor();
    const late = await owner("POST", "/api/orders", { kind: "COUNTER", label: "Late one", covers: 1, note: "", tableId: null, barId: null, clientRef: client_ref() });
    await button("Close the day and print the Z-report", dialog()).click();
    const refusal = dialog().locator("p.error[role=alert]");
    await refusal.waitFor();
    expect(await refusal.innerText()).toContain(`#${late.orderNo}`);
    await owner("POST", `/api/orders/${late.id}/cancel`, { clientRef: client_ref() });

    await button("Close the day and print the Z-report", dialog()).click();
    await page.getByRole("heading", { name: "Night summary for the owner" }).waitFor();
    expect(await page.evaluate(() => (window as any).__prints)).toBe(1);
    const text = await dialog().locator("pre").innerText();
    expect(text.split("\n").slice(0, 2)).toEqual([expect.stringMatching(/^\*Tapfold\* — night of /), "Z-report 1"]);
    await button("Send on WhatsApp", dialog()).click();
    const opened: string[] = await page.evaluate(() => (window as any).__opened);
    expect(opened).toHaveLength(1);
    expect(decodeURIComponent(new URL(opened[0]).searchParams.get("text") ?? "")).toBe(text);
    await button("Close", dialog()).click();

    await page.getByText(/^Closed by Mariama Manager on .+ \(Z-report 1\)\. Nothing more can be recorded on this day\.$/).waitFor();
    expect(await button("Close this day").count()).toBe(0);
    await button("Z-report 1").click();
    await settles(() => page.evaluate(() => (window as any).__prints)).toBe(2);
  });
});
