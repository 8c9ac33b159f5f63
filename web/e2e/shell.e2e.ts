import { afterEach, beforeEach, expect, inject, it } from "vitest";
import { open_browser, type Browser } from "./browser";

const base_url = inject("base_url");
let browser: Browser;

beforeEach(async () => {
  browser = await open_browser(base_url);
});

afterEach(() => browser.close());

it("opens a bookmarked client route on the sign-in screen, in the stored theme, without script errors", async () => {
  const { page } = browser;
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript(() => localStorage.setItem("theme", "midnight"));
  const res = await page.goto("/kitchen?station=2");
  expect(res?.status()).toBe(200);
  await page.getByText("Who's signing in?").waitFor();
  expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("midnight");
  expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgb(12, 14, 18)");
  expect(await page.title()).toBe("Tapfold");
  expect(errors).toEqual([]);
});
