// The menu set-up screen against the real program: a station, a category, options and an item
// with a photo, then the menu the tills read.
import type { Locator, Page } from "playwright-core";
import { afterEach, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { MANAGER, OWNER_PIN, add_staff } from "./staff";
import { ask, at, picture, reads, settles, sign_in } from "./steps";

const base_url = inject("base_url");
let browser: Browser;
let page: Page;

beforeAll(() => add_staff(base_url, [MANAGER]));

beforeEach(async () => {
  browser = await open_browser(base_url);
  page = browser.page;
});

afterEach(() => browser.close());

async function open_menu(name: string, pin: string): Promise<void> {
  await page.goto("/menu");
  await sign_in(page, name, pin);
  await at(page, "/menu");
  await page.getByRole("heading", { name: "Menu", exact: true }).waitFor();
}

const tab = (name: string) => page.getByRole("tab", { name }).click();
const form = () => page.locator("form.form");
const field = (label: string) => form().getByLabel(label, { exact: true });
const row = (text: string): Locator => page.locator("table.table tbody tr", { hasText: text });
const cells = async (text: string) => (await row(text).locator("td").allInnerTexts()).map((t) => t.trim());
const error_line = () => page.locator("p.error[role=alert]");

describe("the menu set-up screen", () => {
  it("sets up a station, a category, options and an item with a photo, which the menu then offers", async () => {
    await open_menu("Owner", OWNER_PIN);
    // the hint of an empty menu, unless another test file has already set up some of it
    if ((await ask(page, "/api/menu")).json.categories.length === 0)
      await page.getByText("Add a category first (for example Drinks, Food, Grill), then its items.").waitFor();

    await tab("Stations");
    await field("Name").fill("Pizza oven");
    await field("Kind").selectOption({ label: "Kitchen" });
    await field("Ticket printer address").fill("not an address!");
    await form().getByRole("button", { name: "Add" }).click();
    // refused with the server's sentence, and what was typed stays
    await reads(error_line(), "a printer address looks like 192.168.1.60, or 192.168.1.60:9100 with its port");
    expect(await field("Name").inputValue()).toBe("Pizza oven");
    await field("Ticket printer address").fill("127.0.0.1:9100");
    await form().getByRole("button", { name: "Add" }).click();
    await row("Pizza oven").waitFor();
    expect((await cells("Pizza oven")).slice(0, 4)).toEqual(["Pizza oven", "Kitchen", "127.0.0.1:9100", "First bar"]);
    expect(await error_line().count()).toBe(0);

    await tab("Categories");
    // a new category starts on the first station
    expect(await field("Its items are made at").locator("option:checked").innerText()).toBe("Kitchen");
    await field("Name").fill("Pizzas");
    await field("Its items are made at").selectOption({ label: "Pizza oven" });
    await form().getByRole("button", { name: "Add" }).click();
    await row("Pizzas").waitFor();
    expect((await cells("Pizzas")).slice(0, 3)).toEqual(["Pizzas", "Pizza oven", "0"]);

    await tab("Modifiers");
    await field("Name").fill("Extra cheese");
    await field("Extra charge (0 for none)").fill("5");
    await form().getByRole("button", { name: "Add" }).click();
    await row("Extra cheese").waitFor();
    await field("Name").fill("No onions");
    await form().getByRole("button", { name: "Add" }).click();
    await row("No onions").waitFor();
    expect((await cells("Extra cheese")).slice(0, 3)).toEqual(["Extra cheese", "Le5", "0 item(s)"]);
    expect((await cells("No onions")).slice(0, 3)).toEqual(["No onions", "—", "0 item(s)"]);

    await tab("Items");
    await field("Name").fill("Margherita");
    // the worker's program may hold categories of files run before this one
    await field("Category").selectOption({ label: "Pizzas" });
    await field("Price").fill("120");
    expect(await field("Made at").locator("option:checked").innerText()).toBe("Same as the category (Pizza oven)");
    await form().getByLabel("Extra cheese (+Le5)").check();
    await field("Photo (optional)").setInputFiles(await picture(page, 300, 200));
    await form().getByRole("img", { name: "The item's photo" }).waitFor();
    await form().getByRole("button", { name: "Add" }).click();
    await row("Margherita").waitFor();
    expect((await cells("Margherita")).slice(1, 5)).toEqual(["Margherita\nExtra cheese", "Pizzas", "Pizza oven (category)", "Le120"]);
    expect(await row("Margherita").locator("img.thumb").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(200);
    // other files' items may share this program: count the category's own
    const filter = page.locator(".table-head").getByLabel("Category", { exact: true });
    await filter.selectOption({ label: "Pizzas" });
    await page.getByText("1 item(s)").waitFor();
    await filter.selectOption({ label: "All categories" });

    // A second item by the same name is refused; the form keeps it.
    await field("Name").fill("Margherita");
    await field("Price").fill("99");
    await form().getByRole("button", { name: "Add" }).click();
    await reads(error_line(), "there is already an item with that name");
    expect(await field("Price").inputValue()).toBe("99");

    await row("Margherita").getByRole("button", { name: "Edit" }).click();
    await page.getByRole("heading", { name: "Edit Margherita" }).waitFor();
    await field("Price").fill("130");
    await form().getByRole("button", { name: "Save" }).click();
    await page.getByRole("heading", { name: "Add an item" }).waitFor();
    await settles(() => row("Margherita").locator("td").nth(4).innerText()).toBe("Le130");

    const { json: menu } = await ask(page, "/api/menu");
    const oven = menu.stations.find((s: { name: string }) => s.name === "Pizza oven");
    const pizzas = menu.categories.find((c: { name: string }) => c.name === "Pizzas");
    const cheese = menu.modifiers.find((m: { name: string }) => m.name === "Extra cheese");
    const item = menu.items.find((i: { name: string }) => i.name === "Margherita");
    expect(pizzas.stationId).toBe(oven.id);
    expect(item).toMatchObject({ categoryId: pizzas.id, price: 130, priceUsd: null, stationId: null, modifierIds: [cheese.id] });
    expect(item.photo).toMatch(/^data:image\/jpeg;base64,/);
  });

  it("lets a manager who may not change prices look, without forms or Edit buttons", async () => {
    await open_menu(MANAGER.name, MANAGER.pin);
    await page.getByText("You can look at the menu here. Only the owner, or a manager the owner allows, can change it.").waitFor();
    for (const name of ["Items", "Categories", "Modifiers", "Stations"]) {
      await tab(name);
      await page.locator("table.table, p.notice").first().waitFor();
      expect(await page.locator("form").count()).toBe(0);
      expect(await page.getByRole("button", { name: /^(Edit|Test print)$/ }).count()).toBe(0);
    }
  });
});
