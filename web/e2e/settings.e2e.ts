// The Settings screen against the real program: the venue's details and pictures as the
// sign-in screen then shows them, and the settings lock with its PIN and recovery code.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { OWNER_PIN, call, owner_cookie } from "./staff";
import { ask, at, picture, reads, settles, sign_in, sign_out } from "./steps";

const base_url = inject("base_url");
const PUBLISHER_PIN = "publisher-1";
const NEW_PUBLISHER_PIN = "publisher-2";
const LOCKED = "settings are locked - enter the publisher PIN";

let browser: Browser;
let page: Page;
let settings_before: unknown;

beforeAll(async () => {
  settings_before = (await call(base_url, "GET", "/api/settings", undefined, await owner_cookie(base_url))).json;
});

// Every test file shares one running program: leave the venue as it was found.
afterAll(async () => {
  const cookie = await owner_cookie(base_url);
  for (const pin of [PUBLISHER_PIN, NEW_PUBLISHER_PIN])
    await call(base_url, "POST", "/api/security/pin/remove", { currentPin: pin }, cookie).catch(() => {});
  await call(base_url, "PUT", "/api/settings", settings_before, cookie);
  await call(base_url, "DELETE", "/api/settings/crest", undefined, cookie);
  await call(base_url, "DELETE", "/api/settings/background", undefined, cookie);
});

beforeEach(async () => {
  browser = await open_browser(base_url);
  page = browser.page;
});

afterEach(() => browser.close());

async function open_settings(tab = ""): Promise<void> {
  await page.goto(`/settings${tab && `?tab=${tab}`}`);
  await sign_in(page, "Owner", OWNER_PIN);
  await at(page, "/settings");
}

const field = (label: string) => page.getByLabel(label, { exact: true });
const error_line = () => page.locator("p.error[role=alert]").first();
const unlock_form = () => page.getByRole("heading", { name: "Settings are locked" });
const tabs = () => page.getByRole("tablist");

async function keep_recovery_code(): Promise<string> {
  await page.getByRole("heading", { name: "Keep this recovery code safe" }).waitFor();
  const done = page.getByRole("button", { name: "Done" });
  expect(await done.isDisabled()).toBe(true);
  const code = (await page.locator(".recovery-code").innerText()).trim();
  expect(code).toMatch(/^[A-Z0-9]{5}(-[A-Z0-9]{5}){3}$/);
  await page.getByRole("switch", { name: "I have written the recovery code down" }).check();
  await done.click();
  return code;
}

describe("the settings screen", () => {
  it("changes the venue's details, logo and background, and the sign-in screen shows them", async () => {
    await open_settings();
    await field("Venue name").waitFor();
    await field("Venue name").fill("Harbour Lounge");
    await field("Tagline").fill("Sundowners by the sea");
    await field("Owner's WhatsApp number").fill("123");
    await page.getByRole("button", { name: "Save" }).click();
    await reads(error_line(), "give the owner's WhatsApp number with the country code, e.g. 23276123456");
    expect(await field("Venue name").inputValue()).toBe("Harbour Lounge");
    await field("Owner's WhatsApp number").fill("");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Saved.").waitFor();
    expect(await page.title()).toBe("Harbour Lounge");
    expect(await page.locator(".brand-venue").innerText()).toBe("Harbour Lounge");

    await page.getByRole("tab", { name: "Logo & look" }).click();
    await page.getByText("No logo uploaded yet.").waitFor();
    await field("Upload the logo").setInputFiles({ name: "logo.svg", mimeType: "image/svg+xml", buffer: Buffer.from("<svg/>") });
    await reads(error_line(), "choose a PNG, JPEG or WebP picture of the logo");
    await field("Upload the logo").setInputFiles(await picture(page, 900, 300));
    await field("Replace the logo").waitFor();
    await field("Upload a photo").setInputFiles(await picture(page, 2400, 1600, "image/jpeg"));
    await page.getByRole("img", { name: "The background photo" }).waitFor();

    const { json: logo } = await ask(page, "/api/settings/crest");
    expect(logo.dataUrl).toMatch(/^data:image\/png;base64,/);
    const { json: background } = await ask(page, "/api/settings/background");
    expect(background.dataUrl).toMatch(/^data:image\/jpeg;base64,/);

    await sign_out(page);
    // a fresh page reads them all from the program
    await page.reload();
    await page.getByText("Who's signing in?").waitFor();
    const panel = page.locator(".venue-panel");
    await settles(() => panel.locator(".venue-name").innerText()).toBe("Harbour Lounge");
    expect(await panel.locator(".tagline").innerText()).toBe("“Sundowners by the sea”");
    await settles(() => panel.locator("img.logo-img").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(512);
    await settles(() => page.evaluate(() => getComputedStyle(document.body).backgroundImage)).toMatch(/^url\("data:image\/jpeg;base64,/);
    await settles(() => page.title()).toBe("Harbour Lounge");
  });

  it("locks Settings with a PIN, refuses changes while locked, and unlocks with the PIN or the recovery code", async () => {
    await open_settings("security");
    await page.getByText("No PIN set. Settings are open to any admin.").waitFor();
    await field("PIN (6 to 20 characters, no spaces)").fill(PUBLISHER_PIN);
    await field("Type it again").fill(PUBLISHER_PIN);
    await page.getByRole("button", { name: "Set the PIN" }).click();
    const code = await keep_recovery_code();
    await page.getByText("PIN is on. Settings are protected.").waitFor();

    // The lock closes behind the screen's back (as after 15 minutes): the next save is refused.
    await page.getByRole("tab", { name: "Venue details" }).click();
    await field("Tagline").fill("Typed while it locked");
    expect(await page.evaluate(async () => (await fetch("/api/security/lock", { method: "POST" })).status)).toBe(204);
    await page.getByRole("button", { name: "Save" }).click();
    await unlock_form().waitFor();
    expect(await error_line().innerText()).toBe(LOCKED);
    expect(await tabs().count()).toBe(0);
    expect(await field("Tagline").isVisible()).toBe(false);

    await field("Publisher PIN").fill("not-the-pin");
    await page.getByRole("button", { name: "Unlock" }).click();
    await page.getByText("that PIN is wrong (4 tries left)").waitFor();
    expect(await field("Publisher PIN").inputValue()).toBe("");
    await field("Publisher PIN").fill(PUBLISHER_PIN);
    await page.getByRole("button", { name: "Unlock" }).click();
    await tabs().waitFor();
    // what was typed before the lock closed is still there, and now it saves
    expect(await field("Tagline").inputValue()).toBe("Typed while it locked");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Saved.").waitFor();

    await page.getByRole("tab", { name: "Security" }).click();
    await page.getByRole("button", { name: "Lock Settings now" }).click();
    await unlock_form().waitFor();
    await page.getByRole("button", { name: "Forgot the PIN?" }).click();
    await field("Recovery code").fill(code.toLowerCase());
    await field("New PIN (6 to 20 characters)").fill(NEW_PUBLISHER_PIN);
    await field("Type the new PIN again").fill(NEW_PUBLISHER_PIN);
    await page.getByRole("button", { name: "Reset the PIN" }).click();
    const new_code = await keep_recovery_code();
    expect(new_code).not.toBe(code);
    await tabs().waitFor();

    await page.getByRole("tab", { name: "Security" }).click();
    const remove_form = page.locator("form", { has: page.getByRole("heading", { name: "Remove the PIN" }) });
    await remove_form.getByLabel("Current PIN", { exact: true }).fill(NEW_PUBLISHER_PIN);
    await remove_form.getByRole("button", { name: "Remove the PIN" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Remove the publisher PIN? Settings will no longer be locked.").waitFor();
    await dialog.getByRole("button", { name: "Remove the PIN" }).click();
    await page.getByText("The PIN has been removed. Settings are no longer locked.").waitFor();
    await page.getByText("No PIN set. Settings are open to any admin.").waitFor();
  });
});
