// Steps the end-to-end tests share.
import type { Page } from "playwright-core";

export const path = (page: Page) => new URL(page.url()).pathname;

// Polls a condition of the test's own (one the page can't be asked to wait for).
export async function until(check: () => Promise<boolean> | boolean, what: string): Promise<void> {
  const deadline = Date.now() + 15_000;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const at = (page: Page, p: string) => until(() => path(page) === p, `the address ${p} (now ${path(page)})`);

export async function choose_person(page: Page, name: string): Promise<void> {
  await page.getByText("Who's signing in?").waitFor();
  await page.locator(".staff-tile", { has: page.locator(".staff-name", { hasText: new RegExp(`^${name}$`) }) }).click();
  await page.getByText("Enter your 4-digit PIN.").waitFor();
}

export async function type_pin(page: Page, pin: string): Promise<void> {
  for (const digit of pin) await page.getByRole("button", { name: digit, exact: true }).click();
}

export async function sign_in(page: Page, name: string, pin: string): Promise<void> {
  await choose_person(page, name);
  await type_pin(page, pin);
}
