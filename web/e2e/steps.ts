// Steps the end-to-end tests share.
import type { Locator, Page } from "playwright-core";
import { expect } from "vitest";

export const path = (page: Page) => new URL(page.url()).pathname;

// The client's pause before it asks again about a write after the main computer didn't answer
// (`ask_again` of src/lib/sure_write.ts): a test moves the page's clock on by it.
export const ASK_AGAIN_MS = 1500;

// Polls a condition of the test's own (one the page can't be asked to wait for). The deadline
// only stops a hung test: a busy machine may take long.
export async function until(check: () => Promise<boolean> | boolean, what: string): Promise<void> {
  const deadline = Date.now() + 120_000;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const at = (page: Page, p: string) => until(() => path(page) === p, `the address ${p} (now ${path(page)})`);

// Another screen through the side menu, as a person goes: the page itself stays.
export async function menu_to(page: Page, label: string, heading: string): Promise<void> {
  await page.getByRole("button", { name: "Open menu" }).click();
  await page.getByRole("navigation", { name: "Main menu" }).getByRole("link", { name: label, exact: true }).click();
  await page.getByRole("heading", { name: heading, exact: true }).waitFor();
}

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

// A picture file made by the page's own canvas, for upload fields.
export async function picture(page: Page, width: number, height: number, type = "image/png") {
  const data_url = await page.evaluate(
    ([w, h, t]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext("2d")!;
      ctx.fillStyle = "#e0461b";
      ctx.fillRect(0, 0, w, h);
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(w / 4, h / 4, w / 2, h / 2);
      return canvas.toDataURL(t);
    },
    [width, height, type] as const,
  );
  const name = `picture.${type.split("/")[1]}`;
  return { name, mimeType: type, buffer: Buffer.from(data_url.split(",")[1], "base64") };
}

// What the program answers the page itself, with its session.
export async function ask(page: Page, path: string): Promise<{ status: number; json: any }> {
  return page.evaluate(async (p) => {
    const res = await fetch(p);
    const text = await res.text();
    return { status: res.status, json: text ? JSON.parse(text) : null };
  }, path);
}

export async function sign_out(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Lock" }).click();
  await page.getByText("Who's signing in?").waitFor();
}

// A value the page reaches in its own time, asked again until it is there.
export const settles = <T>(read: () => Promise<T>) => expect.poll(read, { timeout: 120_000 });

// Waits until the element's words are these (or match): an earlier message may still be showing.
export const reads = (locator: Locator, text: string | RegExp) => {
  const words = settles(() => locator.innerText({ timeout: 1000 }).catch(() => ""));
  return typeof text === "string" ? words.toBe(text) : words.toMatch(text);
};

// The page's words with what the test can't know written as placeholders: "HH:MM" for the local
// time a write was confirmed (the browser's clock and zone are the machine's), "no. N" for a
// number the main computer gave.
export function worded(text: string): RegExp {
  const parts = text.split(/(HH:MM|no\. N\b)/);
  const pattern = parts.map((p) =>
    p === "HH:MM" ? "\\d\\d:\\d\\d" : p === "no. N" ? "no\\. \\d+" : p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"),
  );
  return new RegExp(`^${pattern.join("")}$`);
}

// A counter sale of `count` of the item, sent, and its bill shown on a phone's till: its order
// number and id, once the main computer holds the round (its send button goes as it leaves).
export async function counter_bill(page: Page, item: string, count: number, send: string): Promise<{ number: string; id: number }> {
  await page.getByRole("button", { name: "Counter sale", exact: true }).click();
  const send_bar = page.locator(".send-bar");
  await send_bar.getByText(/^Bar counter/).waitFor();
  for (let i = 0; i < count; i++) await page.locator(".menu-tile", { hasText: item }).click();
  await send_bar.getByRole("button", { name: send }).click();
  await send_bar.getByRole("button", { name: /^Send/ }).waitFor({ state: "detached" });
  await page.locator(".orders-views button").nth(2).click();
  const head = page.locator(".bill-pane .bill-head p", { hasText: /#\d+/ });
  const number = /#(\d+)/.exec(await head.innerText())![1];
  const id = (await ask(page, "/api/orders?status=ALL")).json.find((o: any) => String(o.orderNo) === number).id;
  await settles(async () => (await ask(page, `/api/orders/${id}`)).json.lines.length).toBeGreaterThan(0);
  return { number, id };
}
