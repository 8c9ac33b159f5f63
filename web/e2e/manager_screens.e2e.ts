// The manager's screens of the night against the real program: the door, the day report with
// its close and export. Closing a day would disturb every other file's night, so this file runs
// a program of its own.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { KITCHEN, MANAGER, add_staff, call, owner_cookie } from "./staff";
import { ask, at, reads, settles, sign_in } from "./steps";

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
  await add_staff(base_url, [KITCHEN, MANAGER]);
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
