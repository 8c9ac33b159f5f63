import type { Page } from "playwright-core";
import { afterEach, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { CASHIER, KITCHEN, MANAGER, OWNER_PIN, add_staff } from "./staff";
import * as steps from "./steps";

const base_url = inject("base_url");
const FIVE_MINUTES = 5 * 60_000;

let browser: Browser;
let page: Page;

beforeAll(() => add_staff(base_url, [KITCHEN, MANAGER, CASHIER]));

beforeEach(async () => {
  browser = await open_browser(base_url);
  page = browser.page;
});

afterEach(() => browser.close());

const path = () => steps.path(page);
const until = steps.until;
const at = (p: string) => steps.at(page, p);

async function heading(): Promise<string> {
  const h = page.locator("h1.page-title");
  await h.waitFor();
  return (await h.innerText()).trim();
}

const sign_in = (name: string, pin: string) => steps.sign_in(page, name, pin);

const menu_entries = () => page.locator("nav.side .nav-list > .nav-entry, nav.side .nav-group-head").allInnerTexts();

describe("signing in", () => {
  it("takes the Owner with the first-run PIN to Tonight at /", async () => {
    await page.goto("/");
    await sign_in("Owner", OWNER_PIN);
    expect(await heading()).toBe("Tonight");
    expect(path()).toBe("/");
    expect(await page.locator(".topbar .who").innerText()).toBe("Owner Owner / Admin");
    expect((await menu_entries()).map((t) => t.trim())).toEqual(["Tonight", "Service", "Money", "Stock", "Setup"]);
  });

  it("shows a wrong PIN's message and empties the pad", async () => {
    await page.goto("/");
    const wrong = OWNER_PIN === "9999" ? "9998" : "9999";
    await sign_in("Owner", wrong);
    await expect(page.getByRole("alert").innerText()).resolves.toContain("That PIN isn't right.");
    await until(
      async () => (await page.locator(".pin-status").innerText()) === "0 of 4 digits entered",
      "the pad to empty",
    );
    // The right PIN still works, and clears this address's count of wrong ones.
    await steps.type_pin(page, OWNER_PIN);
    expect(await heading()).toBe("Tonight");
  });

  it("takes a kitchen account to /kitchen, with only its own menu, and never signs it out for idleness", async () => {
    await page.clock.install();
    await page.goto("/orders");
    await sign_in(KITCHEN.name, KITCHEN.pin);
    await at("/kitchen");
    expect(await heading()).toBe("Kitchen & bar");
    expect((await menu_entries()).map((t) => t.trim())).toEqual(["Tonight", "Kitchen & bar", "Stock count"]);
    await page.clock.runFor(3 * FIVE_MINUTES);
    expect(await heading()).toBe("Kitchen & bar");
    await expect(page.getByText("Who's signing in?").count()).resolves.toBe(0);
  });

  it("sends a manager who opens /settings on to /orders", async () => {
    await page.goto("/");
    await sign_in(MANAGER.name, MANAGER.pin);
    await at("/orders");
    await page.goto("/settings");
    await at("/orders");
    expect(await heading()).toBe("Orders");
  });

  it("signs a cashier out after five minutes without a touch, counting from the last touch", async () => {
    await page.clock.install();
    await page.goto("/");
    await sign_in(CASHIER.name, CASHIER.pin);
    await at("/orders");
    await page.clock.runFor(FIVE_MINUTES - 1000);
    await page.keyboard.press("Shift");
    await page.clock.runFor(FIVE_MINUTES - 1000);
    expect(await heading()).toBe("Orders");
    await page.clock.runFor(1000);
    await page.getByText("Who's signing in?").waitFor();
    // The session ended on the server too: a reload stays signed out.
    await page.reload();
    await page.getByText("Who's signing in?").waitFor();
  });
});

describe("the staff-login reset", () => {
  it("is offered on a build without the Zelwyn link, and says the connection isn't running", async () => {
    await page.goto("/");
    await page.getByRole("button", { name: "Forgot the admin's PIN? Get help from Zelwyn" }).click();
    await page.getByRole("heading", { name: "Help from Zelwyn" }).waitFor();
    await page
      .getByText("The Zelwyn connection isn't running on this computer. Restart Tapfold on the main computer, then try again.")
      .waitFor();
    // the maker's details come from the build; this one sets none
    expect((await steps.ask(page, "/api/server-info")).json.maker).toEqual({ name: "Zelwyn", phone: "", email: "", web: "" });
  });
});
