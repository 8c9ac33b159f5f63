// The stock screens against the real program: a stock item with its units, a recipe, a
// delivery, a transfer and a count, then the stock reports on screen and as a spreadsheet read
// back by another program. The menu item it needs would disturb the menu set-up test, so this
// file runs a program of its own.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { KITCHEN, OWNER_PIN, add_staff, call, owner_cookie } from "./staff";
import { at, reads, settles, sign_in } from "./steps";

let program: Program;
let base_url: string;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [KITCHEN]);
  // a menu item to give a recipe to
  const cookie = await owner_cookie(base_url);
  await call(base_url, "POST", "/api/menu/categories", { name: "Beers", stationId: null, sort: 0, active: true }, cookie);
  const { json: setup } = await call(base_url, "GET", "/api/menu/setup", undefined, cookie);
  const beers = setup.categories.find((c: { name: string }) => c.name === "Beers");
  await call(base_url, "POST", "/api/menu/items", {
    categoryId: beers.id, name: "Star lager", price: 25, priceUsd: null, stationId: null, photo: null, modifierIds: [],
  }, cookie);
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
});

afterAll(() => program?.stop());

beforeEach(async () => {
  browser = await open_browser(base_url);
  page = browser.page;
});

afterEach(() => browser.close());

async function open(path: string, name: string, pin: string, heading: string): Promise<void> {
  await page.goto(path);
  await sign_in(page, name, pin);
  await at(page, path);
  await page.getByRole("heading", { name: heading, exact: true }).waitFor();
}

const tab = (name: string) => page.getByRole("tab", { name }).click();
const form = () => page.locator("form.form");
const field = (label: string) => form().getByLabel(label, { exact: true });
const row = (text: string, within: Locator = page.locator("body")): Locator =>
  within.locator("table.table > tbody > tr", { hasText: text }).first();
const cells = async (r: Locator) => {
  await r.waitFor();
  return (await r.locator(":scope > td").allInnerTexts()).map((t) => t.trim());
};
const error_line = () => page.locator("p.error[role=alert]");
const done_line = () => page.locator("p.done[role=status]");
const dialog = () => page.locator("dialog[open]");
const button = (name: string, within: Page | Locator = page) => within.getByRole("button", { name, exact: true });

// The downloaded workbook as Python's own zip and XML readers see it.
async function export_sheets(): Promise<{ name: string; cells: Record<string, { v: unknown; bold: boolean }> }[]> {
  const [download] = await Promise.all([page.waitForEvent("download"), button("Excel").click()]);
  const file = readFileSync((await download.path())!);
  const out = execFileSync("python3", [resolve(__dirname, "read_xlsx.py")], { input: file });
  await page.getByText("Saved to Downloads.").waitFor();
  expect(download.suggestedFilename()).toMatch(/^[A-Za-z ]+ \d{4}-\d{2}-\d{2}\.xlsx$/);
  return JSON.parse(out.toString()).sheets;
}

const values = (cells: Record<string, { v: unknown }>, refs: string[]) => refs.map((r) => cells[r]?.v);

describe("the stock screens", () => {
  it("sets up an item with units and a recipe, takes a delivery, moves and counts it, and reports it", async () => {
    await open("/stock-setup", "Owner", OWNER_PIN, "Stock setup");

    await tab("Locations");
    await field("Name").fill("Terrace bar");
    expect(await field("Kind").locator("option:checked").innerText()).toBe("Bar");
    await button("Add", form()).click();
    expect(await cells(row("Terrace bar"))).toEqual(["Terrace bar", "Bar", "Edit"]);

    await tab("Suppliers");
    await field("Name").fill("Sunrise Drinks");
    await field("Phone").fill("076 555 010");
    await button("Add", form()).click();
    expect((await cells(row("Sunrise Drinks"))).slice(0, 2)).toEqual(["Sunrise Drinks", "076 555 010"]);

    await tab("Stock items");
    await field("Name").fill("Star lager");
    await field("Group").fill("Beer");
    expect(await field("Counted and used in").inputValue()).toBe("bottle");
    // a unit named like the base unit is refused by the server, and the form keeps what was typed
    await field("Unit 1 name").fill("bottle");
    await field("Unit 1 holds").fill("6");
    await field("Cost per bottle").fill("10");
    await button("Add", form()).click();
    await reads(error_line(), '"bottle" is listed twice');
    expect(await field("Name").inputValue()).toBe("Star lager");
    await field("Unit 1 name").fill("crate");
    await field("Unit 1 holds").fill("24");
    // a row that holds one base unit is not sent
    await field("Unit 2 name").fill("single");
    await field("Unit 2 holds").fill("1");
    await field("Reorder at (bottles)").fill("30");
    await form().getByText("1 crate 6 bottles").waitFor();
    await field("Order up to (bottles)").fill("96");
    await button("Add", form()).click();
    await page.getByRole("heading", { name: "Add a stock item" }).waitFor();
    await settles(async () => cells(row("Star lager"))).toEqual([
      "Star lager\nBeer",
      "bottle\ncrate = 24",
      "Le10 /bottle",
      "1 crate 6 bottles",
      "Edit",
    ]);

    await tab("Recipes");
    await row("Star lager").getByRole("button", { name: "Add" }).click();
    await dialog().getByRole("heading", { name: "What one Star lager uses" }).waitFor();
    await button("1 bottle of Star lager", dialog()).click();
    await dialog().getByText("Costs Le10 in stock · sells for Le25 · 60% margin").waitFor();
    await button("Save", dialog()).click();
    await dialog().waitFor({ state: "detached" });
    await settles(async () => (await cells(row("Star lager"))).slice(1, 5)).toEqual(["1 bottle Star lager", "Le25", "Le10", "60%"]);

    await page.getByRole("link", { name: "Stock", exact: true }).click();
    await at(page, "/stock");
    await page.getByRole("heading", { name: "Stock", exact: true }).waitFor();
    expect(await page.getByRole("tab").allInnerTexts()).toEqual(["On hand", "Count", "Delivery", "Transfer", "Write off", "History"]);

    await tab("Delivery");
    await page.getByLabel("Supplier", { exact: true }).selectOption({ label: "Sunrise Drinks" });
    expect(await page.getByLabel("Into", { exact: true }).locator("option:checked").innerText()).toBe("Store");
    await page.getByLabel("Invoice / delivery note no.").fill("INV-7");
    const line = page.getByRole("group", { name: "Line 1" });
    await line.getByLabel("Item").selectOption({ label: "Star lager" });
    await line.getByLabel("crates").fill("2");
    await line.getByLabel("Price", { exact: true }).fill("240");
    expect(await line.getByLabel("Price for").locator("option:checked").innerText()).toBe("per crate");
    await line.getByText("2 crates · Le480").waitFor();
    await page.getByText("Total Le480").waitFor();
    await button("Save the delivery").click();
    await reads(done_line(), "Delivery no. 1 saved: Le480.");
    expect(await page.getByRole("group", { name: "Line 1" }).getByLabel("Item").inputValue()).toBe("");

    await tab("Transfer");
    expect(await page.getByLabel("From", { exact: true }).locator("option:checked").innerText()).toBe("Store");
    expect(await page.getByLabel("To", { exact: true }).locator("option:checked").innerText()).toBe("Bar");
    const move = page.getByRole("group", { name: "Line 1" });
    await move.getByLabel("Item").selectOption({ label: "Star lager (2 crates there)" });
    await move.getByLabel("crates").fill("3");
    await move.getByText("more than is there").waitFor();
    await button("Move it").click();
    await reads(error_line(), "the Store only has 48 bottle of Star lager — count it first if that's wrong");
    expect(await move.getByLabel("crates").inputValue()).toBe("3");
    await move.getByLabel("crates").fill("1");
    await button("Move it").click();
    await reads(done_line(), "Transfer no. 1 saved.");

    await tab("Count");
    expect(await page.locator(".chip.on").innerText()).toBe("Bar");
    const sheet_row = page.locator(".count-row", { hasText: "Star lager" });
    await sheet_row.getByLabel("bottles").fill("20");
    await button("Save the count (1)").click();
    await dialog().getByText("Save the count of 1 item(s) at the Bar? A count can't be changed afterwards.").waitFor();
    await button("Save the count", dialog()).click();
    await dialog().getByRole("heading", { name: /^Count no\. \d+ · Bar$/ }).waitFor();
    await dialog().getByText("Le40 of stock missing").waitFor();
    expect(await cells(row("Star lager", dialog()))).toEqual(["Star lager", "1 crate", "20 bottles", "−4 bottles", "-Le40"]);
    await button("Done", dialog()).click();
    expect(await sheet_row.getByLabel("bottles").inputValue()).toBe("");

    await tab("On hand");
    await settles(async () => (await cells(row("Star lager"))).slice(1, 5)).toEqual(["1 crate", "20 bottles", "—", "—"]);
    await page.getByRole("button", { name: "Star lager" }).click();
    await page.locator("table.table tbody tr").nth(3).waitFor();
    expect(await page.locator("table.table tbody tr td:nth-child(5)").allInnerTexts()).toEqual([
      "−4 bottles",
      "+1 crate",
      "−1 crate",
      "+2 crates",
    ]);

    await page.getByRole("link", { name: "Stock reports" }).click();
    await at(page, "/stock-reports");
    await page.getByRole("heading", { name: "By item" }).waitFor();
    expect(await cells(row("Star lager"))).toEqual(["Star lager", "1", "−4 bottles", "-Le40"]);
    // without dates the server's own range shows, and fills the date fields
    const from = page.getByLabel("From", { exact: true });
    const to = page.getByLabel("To", { exact: true });
    const today = await to.inputValue();
    expect((await from.inputValue()) < today).toBe(true);
    const range_line = page.locator(".print-report > p.muted").first();
    expect(await range_line.innerText()).toMatch(/^\d+ \w+ \d{4} to \d+ \w+ \d{4}$/);
    const variance = await export_sheets();
    expect(variance.map((s) => s.name)).toEqual(["By item", "Counts"]);
    expect(values(variance[0].cells, ["A1", "B1", "C1", "D1", "A2", "B2", "C2", "D2"])).toEqual([
      "Item", "Counts", "Difference", "Value", "Star lager", 1, "−4 bottles", -40,
    ]);
    expect(variance[0].cells.A1.bold && !variance[0].cells.A2.bold).toBe(true);
    expect(values(variance[1].cells, ["A1", "F1", "G1", "B2", "D2", "E2", "F2"])).toEqual([
      "No.", "Net", undefined, "Bar", "Owner", 1, -40,
    ]);

    await from.fill(today);
    await settles(() => range_line.innerText()).not.toContain(" to ");
    await row("Star lager").waitFor();
    await button("Open").click();
    await dialog().getByText("Le40 of stock missing").waitFor();
    await button("Done", dialog()).click();

    await tab("Deliveries");
    await page.getByRole("heading", { name: "By supplier" }).waitFor();
    // a new tab forgets the dates picked and goes back to the server's range
    await settles(() => range_line.innerText()).toMatch(/^\d+ \w+ \d{4} to \d+ \w+ \d{4}$/);
    expect(await from.inputValue()).not.toBe(today);
    expect(await cells(row("Sunrise Drinks"))).toEqual(["Sunrise Drinks", "1", "Le480"]);
    await row("INV-7").click();
    await page.getByText("48 bottle Star lager").waitFor();
    const deliveries = await export_sheets();
    expect(deliveries.map((s) => s.name)).toEqual(["By supplier", "Deliveries"]);
    expect(values(deliveries[0].cells, ["A2", "B2", "C2", "A3", "C3"])).toEqual(["Sunrise Drinks", 1, 480, "Total", "Le480"]);
    expect(values(deliveries[1].cells, ["A1", "F1", "A2", "C2", "D2", "E2", "F2", "A3"])).toEqual([
      "No.", "Total", 1, "Sunrise Drinks", "Store", "INV-7", 480, undefined,
    ]);

    await tab("Sales vs stock cost");
    await page.getByText("Nothing sold in these dates.").waitFor();
    await button("Excel").click();
    await page.getByText("Nothing to export yet.").waitFor();
  });

  it("gives the kitchen the count sheet alone, with no figures until the count is in", async () => {
    const cookie = await owner_cookie(base_url);
    const { json: stock } = await call(base_url, "GET", "/api/stock", undefined, cookie);
    const kitchen = stock.locations.find((l: { kind: string }) => l.kind === "KITCHEN");
    const { json: made } = await call(base_url, "POST", "/api/stock/items", { name: "Rice", category: "Dry goods", baseUnit: "kg", units: [{ name: "sack", factor: 25 }], cost: 8 }, cookie);
    await call(base_url, "POST", "/api/stock/receipts", { supplierId: null, locationId: kitchen.id, lines: [{ stockItemId: made.id, quantity: 30, unitCost: 8 }] }, cookie);
    await call(base_url, "POST", "/auth/logout", undefined, cookie);

    await open("/stock", KITCHEN.name, KITCHEN.pin, "Stock");
    await page.getByText("Count what's on the shelf and in the fridge. You won't see what the system expects until your count is in.").waitFor();
    expect(await page.getByRole("tab").count()).toBe(0);
    await page.getByRole("button", { name: "Kitchen", exact: true }).click();
    const rice = page.locator(".count-row", { hasText: "Rice" });
    await rice.getByLabel("sacks").fill("1");
    await rice.getByLabel("kgs").fill("2.5");
    await button("Save the count (1)").click();
    await button("Save the count", dialog()).click();
    await dialog().getByRole("heading", { name: /^Count no\. \d+ · Kitchen$/ }).waitFor();
    expect(await cells(row("Rice", dialog()))).toEqual(["Rice", "—", "1 sack 2.5 kgs", "—", "—"]);
    expect(await dialog().locator(".verdict").count()).toBe(0);
  });
});
