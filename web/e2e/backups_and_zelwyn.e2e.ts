// Settings' backups, restore and import tabs, and the Zelwyn connection page talking to a fake
// post office, against a program of this file's own: the import and the staged restore would meet
// the other files' checks, and the link's address and state would meet theirs.
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { OWNER_PIN, call, owner_cookie } from "./staff";
import { STATUS_EVERY_MS } from "../src/screens/zelwyn/maker_connection";
import { FakeRelay } from "./fake_relay";
import { ask, at, reads, settles, sign_in, until } from "./steps";

const BACKUP_PASSWORD = "harbour-lights-9";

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
  // The address is the screen's from the start: the app's frame is what shows the PIN was taken.
  // A test that moves the page's clock on before then would run out the sign-in's own deadline
  // while a busy machine still checks the PIN, and leave the page at sign-in.
  await page.getByRole("main").waitFor();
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

    // A spreadsheet's plain CSV where the comma marks decimals is Windows-1252: its accents and
    // curly apostrophes (0x92) come in as written. UTF-8, with its byte-order mark or without, stays UTF-8.
    const cp1252 = (text: string) => Buffer.from(text.replaceAll("’", "\x92"), "latin1");
    const menus: [string, Buffer, string, Record<string, number>][] = [
      ["Windows-1252", cp1252("category;item;price\nCafé;Café crème;12,50\nCafé;Thé à l’ancienne;8,00\n"),
        "Menu: 2 items in 1 categories", { "Café crème": 12.5, "Thé à l’ancienne": 8 }],
      ["UTF-8 with its mark", Buffer.from("\ufeffcategory;item;price\nPâtisserie;Crème brûlée;15,00\n"),
        "Menu: 1 items in 1 categories", { "Crème brûlée": 15 }],
      ["UTF-8", Buffer.from("category;item;price\nBière;Bière blonde;9,50\nGâteaux;Gâteau à l'orange;11,00\n"),
        "Menu: 2 items in 2 categories", { "Bière blonde": 9.5, "Gâteau à l'orange": 11 }],
    ];
    const stored_menu = async () => (await ask(page, "/api/menu")).json;
    for (const [what, buffer, summary, items] of menus) {
      await choose.setInputFiles([{ name: "menu.csv", mimeType: "text/csv", buffer }]);
      await page.getByText(`Imported. ${summary}.`, { exact: true }).waitFor();
      const menu = await stored_menu();
      const prices = Object.fromEntries(menu.items.filter((i: any) => i.name in items).map((i: any) => [i.name, i.price]));
      expect(prices, what).toEqual(items);
    }
    const before = await stored_menu();
    const names: string[] = [...before.categories, ...before.items].map((r: any) => r.name);
    expect(names).toEqual(expect.arrayContaining(["Café", "Pâtisserie", "Bière", "Gâteaux"]));
    expect(names.filter((n) => n.includes("\ufffd"))).toEqual([]);

    // A file that is neither (a workbook saved under a .csv name) is refused before anything is sent.
    const workbook = Buffer.concat([Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x14, 0, 0x06, 0]), Buffer.from("category;item;price\nThé;Thé vert;7,00\n")]);
    await choose.setInputFiles([{ name: "menu.csv", mimeType: "text/csv", buffer: workbook }]);
    await reads(error_line(), 'menu.csv couldn\'t be read: save it from the spreadsheet as "CSV UTF-8" and choose it again');
    expect(await page.getByText(/^Imported\./).count()).toBe(0);
    expect(await stored_menu()).toEqual(before);
  });
});

describe("the Zelwyn connection page", () => {
  const NOTICE = "Tonight's update is delayed until Monday.";
  let relay: FakeRelay;
  let cookie: string;

  beforeAll(async () => {
    relay = await FakeRelay.start();
    cookie = await owner_cookie(program.base_url);
  });

  afterAll(() => relay.close());

  // The page's clock is a fake one: it runs on from the page's start, and the test moves it on.
  beforeEach(() => page.clock.install());

  // The status page reads again every STATUS_EVERY_MS: a change made by a check-in shows by the
  // next reading, which the test brings forward on the page's clock, one reading at a time, and
  // only while the page doesn't show the change yet (two minutes of the page's time at most,
  // short of its idle sign-out).
  async function reading_shows(check: () => Promise<boolean>, what: string): Promise<void> {
    for (let step = 0; step < 12 && !(await check()); step++) {
      const read = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/hub/status", { timeout: 10_000 }).catch(() => null);
      await page.clock.fastForward(STATUS_EVERY_MS);
      await read;
      try {
        await expect.poll(check, { timeout: 1000 }).toBe(true);
      } catch {
        // not drawn yet, or not changed yet: the next reading
      }
    }
    await expect.poll(check, { timeout: 120_000, message: what }).toBe(true);
  }
  const shows = (locator: ReturnType<typeof fact>, text: string | RegExp) =>
    reading_shows(async () => {
      const now = await locator.innerText({ timeout: 1000 }).catch(() => "");
      return typeof text === "string" ? now === text : text.test(now);
    }, `${locator} reads ${text}`);
  const checkins_arrived = (count: number) => until(() => relay.checkins().length >= count, `check-in ${count} at the post office`);

  // Switching the link off and on makes the agent check in at once, whatever the gap since the last one.
  async function switch_off_and_on(): Promise<void> {
    await call(program.base_url, "PUT", "/api/hub/enabled", { enabled: false }, cookie);
    await call(program.base_url, "PUT", "/api/hub/enabled", { enabled: true }, cookie);
  }

  it("refuses a bad address, saves the post office's, checks in by hand and shows the gap until the next one", async () => {
    relay.script("/v1/checkin", { status: 500, body: { error: "the post office is closed for the night" } });
    await open("/zelwyn");
    await page.getByText("Advanced").click();
    await field("Post office address").fill("http://relay.example.com");
    await page.getByRole("button", { name: "Save address" }).click();
    await reads(error_line(), "that isn't a usable address: it needs https (plain http only for this PC)");
    expect(await field("Post office address").inputValue()).toBe("http://relay.example.com");
    expect(relay.requests).toEqual([]);

    await field("Post office address").fill(relay.url);
    await page.getByRole("button", { name: "Save address" }).click();
    await page.getByText("Post office address saved.").waitFor();
    await settles(async () => (await ask(page, "/api/hub/status")).json.customUrl).toBe(relay.url);
    // a new address: the agent registers there and checks in, which this time fails
    await checkins_arrived(1);
    const [registered] = relay.to("/v1/register");
    expect(registered.body).toMatchObject({ product: "tapfold", install_id: relay.checkins()[0].install });
    await shows(fact("Status"), /^Offline since /);
    await shows(fact("Last problem"), /the post office is closed for the night/);

    const check_in = page.getByRole("button", { name: "Check in now" });
    expect(await check_in.isDisabled()).toBe(false);
    await check_in.click();
    await page.getByText("Checking in now…").waitFor();
    await checkins_arrived(2);
    expect(relay.to("/v1/register")).toHaveLength(1);
    await shows(fact("Status"), "Connected");
    expect(await fact("Last check-in").innerText()).not.toBe("never");
    await page.getByText(/^Check in now is ready again in \d minutes? \(at most one check-in every 5 minutes\)\.$/).waitFor();
    expect(await check_in.isDisabled()).toBe(true);
    const again = await page.evaluate(async () => {
      const res = await fetch("/api/hub/checkin", { method: "POST" });
      return { status: res.status, body: await res.text() };
    });
    expect(again.status).toBe(400);
    expect(again.body).toMatch(/the last check-in was moments ago: try again in \d minutes?/);
  });

  it("shows a message from Zelwyn on the page and in the banner until it is hidden, and switches the link off and on", async () => {
    relay.instruct({ id: "notice-1", kind: "notice.show", data: { text: NOTICE } });
    await open("/zelwyn");
    await page.getByText("No messages.").waitFor();
    const link = page.getByRole("switch");
    expect(await link.isChecked()).toBe(true);
    const before = relay.checkins().length;
    await link.uncheck();
    await reads(fact("Status"), "Switched off: this PC makes no calls to Zelwyn.");
    expect((await call(program.base_url, "GET", "/api/hub/status", undefined, cookie)).json.enabled).toBe(false);
    expect(await page.getByRole("button", { name: "Check in now" }).isDisabled()).toBe(true);
    // switched on again, the agent checks in at once and gets the message
    await link.check();
    await checkins_arrived(before + 1);
    await reading_shows(async () => (await page.locator("ul.notices li").getByText(NOTICE).count()) > 0, "the notice in the list");
    await shows(fact("Status"), "Connected");

    await page.reload();
    const banner = page.locator(".banner.notice");
    await settles(() => banner.innerText()).toContain(`From Zelwyn: ${NOTICE}`);
    await banner.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    await page.reload();
    await page.locator("ul.notices li").getByText(NOTICE).waitFor();
    const { json: status } = await ask(page, "/api/hub/status");
    expect(status.notices).toMatchObject([{ id: "notice-1", text: NOTICE, dismissed: true }]);
    expect(await banner.count()).toBe(0);
    expect(await page.getByRole("button", { name: "Hide the banner" }).count()).toBe(0);
  });

  it("keeps a help request, a test error and a test crash, and sends them with the next check-in", async () => {
    await open("/zelwyn");
    await shows(fact("Status"), "Connected");
    await field("What went wrong?").fill("The bar printer is silent");
    await page.getByRole("button", { name: "Send" }).click();
    // checked in moments ago: the request waits for the next check-in
    await page.getByText("Kept on this PC: it goes to Zelwyn with the next check-in, within 15 minutes.").waitFor();
    expect(await field("What went wrong?").inputValue()).toBe("");
    await page.getByText("Advanced").click();
    await page.getByRole("button", { name: "Send a test error" }).click();
    await page.getByText("A test error is waiting to send.").waitFor();
    await page.getByRole("button", { name: "Send a test crash" }).click();
    await page.getByText("A test crash is waiting to send.").waitFor();
    await shows(fact("Waiting to send"), /^[1-9]\d* items?$/);

    // The crash report is written by a thread of its own, and goes with the first check-in after that.
    const sent = (kind: string) => relay.items().filter((i) => i.kind === kind);
    const deadline = Date.now() + 180_000;
    while (sent("crash").length === 0 || sent("help").length === 0 || sent("error").length === 0) {
      if (Date.now() > deadline) throw new Error(`the items sent were ${JSON.stringify(relay.items().map((i) => i.kind))}`);
      const count = relay.checkins().length;
      await switch_off_and_on();
      await checkins_arrived(count + 1);
    }
    expect(sent("help")[0].data).toMatchObject({ message: "The bar printer is silent", version: expect.any(String) });
    expect(JSON.stringify(sent("error"))).toContain("test error from Settings → Zelwyn connection");
    expect(JSON.stringify(sent("crash"))).toContain("test crash from Settings → Zelwyn connection");
    // the message of the last test was reported as handled
    expect(relay.checkins().some((c) => c.body.done?.includes("notice-1"))).toBe(true);
    await shows(fact("Waiting to send"), "0 items");
  });

  it("shows that Zelwyn stopped accepting this PC, and Reconnect registers it again", async () => {
    relay.script("/v1/checkin", { status: 401, body: { error: "this install was removed" } });
    const registered = relay.to("/v1/register").length;
    await open("/zelwyn");
    await switch_off_and_on();
    await shows(fact("Status"), "Zelwyn stopped accepting this PC (this install was removed). Press Reconnect.");
    expect(await page.getByRole("button", { name: "Check in now" }).isDisabled()).toBe(true);
    const checkins = relay.checkins().length;
    await page.getByRole("button", { name: "Reconnect" }).click();
    await page.getByText("Reconnecting…").waitFor();
    await checkins_arrived(checkins + 1);
    expect(relay.to("/v1/register")).toHaveLength(registered + 1);
    await shows(fact("Status"), "Connected");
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
