// A test's tab goes to the next test of its kind as new: what the first one set up for each new
// page (a fake clock, scripts of its own) is gone before the second loads a page.
import { expect, inject, it } from "vitest";
import { open_browser } from "./browser";

const base_url = inject("base_url");
const MIDNIGHT_2001 = new Date("2001-01-01T00:00:00Z").getTime();

it("hands the next test its tab on the real clock, without the scripts or storage the last test left", async () => {
  const first = await open_browser(base_url, { phone: true, slow: false });
  await first.context.clock.install({ time: MIDNIGHT_2001 });
  await first.context.addInitScript(() => ((window as { left_by_context?: boolean }).left_by_context = true));
  await first.page.addInitScript(() => ((window as { left_by_page?: boolean }).left_by_page = true));
  await first.page.goto("/app-icon.png");
  await first.page.evaluate(() => localStorage.setItem("left", "yes"));
  const seen = () =>
    first.page.evaluate(() => ({
      year: new Date().getUTCFullYear(),
      by_context: (window as { left_by_context?: boolean }).left_by_context ?? false,
      by_page: (window as { left_by_page?: boolean }).left_by_page ?? false,
      stored: localStorage.getItem("left"),
    }));
  expect(await seen()).toEqual({ year: 2001, by_context: true, by_page: true, stored: "yes" });
  await first.close();

  const second = await open_browser(base_url, { phone: true, slow: false });
  try {
    expect(second.page).toBe(first.page); // the same tab, kept
    await second.page.goto("/app-icon.png");
    expect(await seen()).toEqual({ year: new Date().getUTCFullYear(), by_context: false, by_page: false, stored: null });
    // A fake clock set again starts afresh.
    await second.context.clock.install({ time: MIDNIGHT_2001 });
    await second.page.reload();
    expect((await seen()).year).toBe(2001);
  } finally {
    await second.close();
  }
});
