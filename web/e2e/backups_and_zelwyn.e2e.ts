// Settings' backups, restore and import tabs, and the Zelwyn connection page as this build shows
// it (the support agent does not run here), against a program of this file's own: the import
// and the staged restore would meet the other files' checks.
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { OWNER_PIN, call, owner_cookie } from "./staff";
import { ask, at, reads, settles, sign_in } from "./steps";

const BACKUP_PASSWORD = "harbour-lights-9";
const NO_AGENT = "the Zelwyn connection didn't start on this PC; restart Tapfold";

let program: Program;
let drive: string;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  program = await start_program();
  // stands in for the folder the cloud-drive program keeps in step
  drive = mkdtempSync(join(tmpdir(), "tapfold-drive-"));
});

afterAll(async () => {
  await program.stop();
  rmSync(drive, { recursive: true, force: true });
});

beforeEach(async () => {
  browser = await open_browser(program.base_url);
  page = browser.page;
});

afterEach(() => browser.close());

async function open(path: string): Promise<void> {
  await page.goto(path);
  await sign_in(page, "Owner", OWNER_PIN);
  await at(page, path.split("?")[0]);
}

const field = (label: string) => page.getByLabel(label, { exact: true });
const error_line = () => page.locator("p.error[role=alert]").first();
const fact = (term: string) => page.locator(`dt:text-is("${term}") + dd`);

describe("the backups tab", () => {
  it("makes, lists and downloads a backup on this computer", async () => {
    await open("/settings?tab=backups");
    await page.getByRole("heading", { name: "Backups on this computer" }).waitFor();
    await page.getByRole("button", { name: "Back up now" }).click();
    const rows = page.locator("tbody tr");
    await settles(() => rows.count()).toBeGreaterThan(0);

    const { json: listed } = await ask(page, "/api/backups");
    const newest = listed[0];
    expect(await rows.first().locator("td").first().innerText()).toBe(newest.name);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      rows.first().getByRole("link", { name: "Download" }).click(),
    ]);
    expect(download.suggestedFilename()).toBe(newest.name);
    const saved = await download.path();
    expect(statSync(saved!).size).toBe(newest.sizeBytes);
    // a SQLCipher file: no plain "SQLite format 3" header
    expect(readFileSync(saved!).subarray(0, 15).toString("latin1")).not.toBe("SQLite format 3");
  });

  it("sets the cloud folder, copies into it and stages a restore from the copy with its password", async () => {
    await open("/settings?tab=backups");
    await page.getByRole("heading", { name: "Google Drive backup" }).waitFor();
    await reads(fact("Folder"), "not set");
    await field("Backup folder").fill(drive);
    await field("Backup password").fill("short");
    await field("The password again").fill("short");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await reads(error_line(), "the backup password needs at least 8 characters");
    expect(await field("Backup folder").inputValue()).toBe(drive);

    await field("Backup password").fill(BACKUP_PASSWORD);
    await field("The password again").fill(BACKUP_PASSWORD);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Saved.").waitFor();
    await reads(fact("Folder"), "found");
    expect(await field("New backup password (leave empty to keep it)").inputValue()).toBe("");
    // the restore card takes the folder just saved
    await settles(() => field("Folder with the backups").inputValue()).toBe(drive);

    await page.getByRole("button", { name: "Copy to Drive now" }).click();
    await page.getByText("Copied. Google Drive uploads it in the next few minutes.").waitFor();
    await settles(() => fact("Copies in the folder").innerText()).toMatch(/^1, newest \d+ KB$/);
    expect(await fact("Last copy").innerText()).not.toBe("never");

    await page.getByRole("button", { name: "Look for backups" }).click();
    await field("Backup").waitFor();
    const restore = page.getByRole("button", { name: "Restore this backup" });
    expect(await restore.isDisabled()).toBe(true);
    await field("Backup password").last().fill("not-the-password");
    await restore.click();
    await page.getByRole("dialog").getByRole("button", { name: "Restore" }).click();
    await settles(() => error_line().innerText()).not.toBe("");
    const refusal = await error_line().innerText();
    expect(refusal).toMatch(/password/);
    expect(await field("Backup password").last().inputValue()).toBe("not-the-password");

    await field("Backup password").last().fill(BACKUP_PASSWORD);
    await restore.click();
    await page.getByRole("dialog").getByRole("button", { name: "Restore" }).click();
    const staged = page.getByText(/^Ready: the backup of .* \(\d+ orders\) replaces this computer's records when Tapfold next starts\./);
    await staged.waitFor();
  });
});

const csv = (name: string, text: string) => ({ name, mimeType: "text/csv", buffer: Buffer.from(text) });

describe("the import tab", () => {
  it("imports CSV files with their summary, and shows a refusal's sentence", async () => {
    await open("/settings?tab=import");
    await page.getByRole("heading", { name: "Import from CSV files" }).waitFor();
    const choose = page.getByLabel("Choose CSV files");
    await choose.setInputFiles([
      csv("suppliers.csv", "supplier,phone\nSea Breeze Drinks,076111222\n"),
      csv("tables.csv", "area,table,seats,shape\nTerrace,T9,many,round\n"),
    ]);
    await settles(() => error_line().innerText()).toMatch(/^tables\.csv line 2: /);
    const { json: suppliers } = await ask(page, "/api/stock");
    expect(JSON.stringify(suppliers)).not.toContain("Sea Breeze Drinks");

    await choose.setInputFiles([
      csv("suppliers.csv", "supplier,phone\nSea Breeze Drinks,076111222\nHill Farm,076333444\n"),
      csv("tables.csv", "area,table,seats,shape\nTerrace,T9,4,round\n"),
    ]);
    await page.getByText(/^Imported\. .*Suppliers: 2.*\.$/).waitFor();
    expect(await page.getByText(/^Imported\./).innerText()).toContain("Tables: 1");
    await page.getByRole("button", { name: "Open the dashboard" }).waitFor();
  });
});

describe("the Zelwyn connection page", () => {
  it("shows that the link didn't start, refuses a bad address and saves a good one, and switches the link", async () => {
    await open("/zelwyn");
    await reads(fact("Status"), "Didn't start on this PC. Restart Tapfold.");
    expect(await fact("Waiting to send").innerText()).toBe("—");
    expect(await page.getByRole("button", { name: "Check in now" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Reconnect" }).isDisabled()).toBe(true);
    await page.getByText("No messages.").waitFor();
    await page.getByText("Nothing yet.").waitFor();

    await field("What went wrong?").fill("The bar printer is silent");
    await page.getByRole("button", { name: "Send" }).click();
    await reads(error_line(), NO_AGENT);
    expect(await field("What went wrong?").inputValue()).toBe("The bar printer is silent");

    await page.getByText("Advanced").click();
    await field("Post office address").fill("http://relay.example.com");
    await page.getByRole("button", { name: "Save address" }).click();
    await reads(error_line(), "that isn't a usable address: it needs https (plain http only for this PC)");
    expect(await field("Post office address").inputValue()).toBe("http://relay.example.com");
    await field("Post office address").fill("https://relay.example.com");
    await page.getByRole("button", { name: "Save address" }).click();
    await page.getByText("Post office address saved.").waitFor();
    await settles(async () => (await ask(page, "/api/hub/status")).json.customUrl).toBe("https://relay.example.com");
    await field("Post office address").fill("");
    await page.getByRole("button", { name: "Save address" }).click();
    await page.getByText("Back to the built-in address.").waitFor();
    await page.getByRole("button", { name: "Send a test error" }).click();
    await reads(error_line(), NO_AGENT);

    const link = page.getByRole("switch");
    expect(await link.isChecked()).toBe(true);
    await link.uncheck();
    await reads(fact("Status"), "Switched off: this PC makes no calls to Zelwyn.");
    const cookie = await owner_cookie(program.base_url);
    expect((await call(program.base_url, "GET", "/api/hub/status", undefined, cookie)).json.enabled).toBe(false);
    await link.check();
    await reads(fact("Status"), "Didn't start on this PC. Restart Tapfold.");
  });
});

describe("the demo venue", () => {
  it("loads the ready-made demo, and a second load is refused while tonight's tables are open", async () => {
    const template = await page.request.get(`${program.base_url}/demo/staff.csv`);
    expect([template.status(), template.headers()["content-type"], template.headers()["cache-control"]]).toEqual([200, "text/csv", "no-cache"]);
    expect((await template.text()).split("\n")[0]).toBe("name,job,PIN");
    await open("/settings?tab=import");
    const load = async () => {
      await page.getByRole("button", { name: "Load the demo venue" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Load the demo" }).click();
    };
    await load();
    const imported = page.getByText(/^Imported\. /);
    await imported.waitFor({ timeout: 60_000 });
    expect(await imported.innerText()).toMatch(/Sales: \d+ paid bills .* over 14 nights, 2 still open tonight\.$/);
    await load();
    await settles(() => error_line().innerText()).toMatch(/already has an open bill \(has this pack been loaded already\?\)$/);
  });
});
