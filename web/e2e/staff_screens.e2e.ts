// The staff screen, My PIN and About against the real program.
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, inject, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { OWNER_PIN } from "./staff";
import { at, reads, settles, sign_in, sign_out } from "./steps";

const base_url = inject("base_url");
let browser: Browser;
let page: Page;

beforeEach(async () => {
  browser = await open_browser(base_url);
  page = browser.page;
});

afterEach(() => browser.close());

async function open_as(path: string, name: string, pin: string): Promise<void> {
  await page.goto(path);
  await sign_in(page, name, pin);
  await at(page, path);
  await page.locator("h1.page-title").waitFor();
}

const form = () => page.locator("form.form");
const field = (label: string) => form().getByLabel(label, { exact: true });
const row = (name: string) => page.locator("table.table tbody tr", { hasText: name });
const notice = () => page.locator("p.done[role=status]");
const error_line = () => page.locator("p.error[role=alert]");

async function change_pin(current: string, next: string, again = next): Promise<void> {
  await field("Current PIN").fill(current);
  await field("New PIN (4 digits)").fill(next);
  await field("New PIN again").fill(again);
  await form().getByRole("button", { name: "Change PIN" }).click();
}

describe("staff and account screens", () => {
  it("adds a person, resets their PIN, and lets them change it themselves", async () => {
    await open_as("/staff", "Owner", OWNER_PIN);
    // nobody can deactivate themselves
    await row("Owner").waitFor();
    expect(await row("Owner").getByRole("button").allInnerTexts()).toEqual(["Edit"]);

    await field("Name (as shown on the sign-in screen)").fill("Fatmata Kamara");
    await field("PIN (4 digits)").fill("4321");
    await field("Job").selectOption({ label: "Waiter" });
    await form().getByRole("button", { name: "Add" }).click();
    await reads(notice(), "Fatmata Kamara can now sign in with their PIN.");
    const job_and_status = async () => (await row("Fatmata Kamara").locator("td").allInnerTexts()).slice(1, 3);
    await settles(job_and_status).toEqual(["Waiter", "Active"]);

    // the same name again is refused with the server's sentence, and the form keeps it
    await field("Name (as shown on the sign-in screen)").fill("Fatmata Kamara");
    await field("PIN (4 digits)").fill("1357");
    await form().getByRole("button", { name: "Add" }).click();
    await reads(error_line(), "someone already has that name — add a surname or initial");
    expect(await field("Name (as shown on the sign-in screen)").inputValue()).toBe("Fatmata Kamara");

    await row("Fatmata Kamara").getByRole("button", { name: "Edit" }).click();
    await page.getByRole("heading", { name: "Edit Fatmata Kamara" }).waitFor();
    await field("New PIN (leave blank to keep the current one)").fill("8642");
    await form().getByRole("button", { name: "Save" }).click();
    await reads(notice(), "Fatmata Kamara's PIN has been reset.");
    await page.getByRole("heading", { name: "Add a member of staff" }).waitFor();

    await sign_out(page);
    await open_as("/account", "Fatmata Kamara", "8642");
    await page.getByText("Signed in as Fatmata Kamara · Waiter").waitFor();
    expect(await page.getByText("first-run PIN").count()).toBe(0);

    await change_pin("8642", "7777");
    await reads(error_line(), "Choose a PIN that's harder to guess than that.");
    // The first-run PIN is the program's to refuse: the page never holds it.
    const answer = page.waitForResponse((r) => r.url().endsWith("/auth/pin"));
    await change_pin("8642", OWNER_PIN);
    expect((await answer).status()).toBe(400);
    await reads(error_line(), "Choose a PIN that's harder to guess than that.");
    await change_pin("1111", "5790");
    await reads(error_line(), "your current PIN isn't right");
    await change_pin("8642", "5790");
    await reads(notice(), "Your PIN has been changed.");
    expect(await field("Current PIN").inputValue()).toBe("");

    await sign_out(page);
    await sign_in(page, "Fatmata Kamara", "5790");
    await page.getByRole("heading", { name: "My PIN", exact: true }).waitFor();
  });

  it("warns the Owner of the first-run PIN without showing it", async () => {
    await open_as("/account", "Owner", OWNER_PIN);
    const warning = await page.getByRole("alert").innerText();
    expect(warning).toBe("This account still has the first-run PIN. Change it now.");
  });

  it("names the venue, the software and its version, and the maker", async () => {
    await open_as("/about", "Owner", OWNER_PIN);
    expect(await page.locator("dl.facts").innerText()).toMatch(/^Software\s+Tapfold\s+Version\s+v0\.5\.0$/);
    const logo = page.getByRole("img", { name: "Zelwyn" });
    await logo.waitFor();
    await settles(() => logo.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);
  });
});
