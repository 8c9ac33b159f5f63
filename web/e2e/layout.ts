// Measures of how a screen is drawn, shared by the tests of the phones' and the counter's sizes.
import type { Page } from "playwright-core";
import { expect } from "vitest";

// What of the page lies past the screen's sides where no box of its own scrolls it into view:
// the page's own width when it is wider, and the outermost elements that stick out, dialogs and
// the bars fixed to the screen included; and what a dialog holds that is wider than the dialog.
export const past_the_sides = (on: Page, width: number) =>
  on.evaluate((width) => {
    const out: string[] = [];
    for (const d of document.querySelectorAll("dialog[open]"))
      if (d.scrollWidth > d.clientWidth) out.push(`the dialog "${d.querySelector("h2")?.textContent}" holds ${d.scrollWidth} px in ${d.clientWidth}`);
    if (document.documentElement.scrollWidth > width) out.push(`the page is ${document.documentElement.scrollWidth} px wide`);
    const scrolls_sideways = (el: Element | null): boolean => {
      for (; el && el !== document.body; el = el.parentElement) {
        const s = getComputedStyle(el);
        if ((s.overflowX === "auto" || s.overflowX === "scroll") && el.scrollWidth > el.clientWidth) return true;
      }
      return false;
    };
    const sticks_out = (el: Element) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && (r.left < -0.5 || r.right > width + 0.5) && !scrolls_sideways(el.parentElement);
    };
    for (const el of document.querySelectorAll(".main *"))
      if (sticks_out(el) && !(el.parentElement && sticks_out(el.parentElement))) {
        const r = el.getBoundingClientRect();
        const words = (el.textContent ?? "").trim().slice(0, 30);
        out.push(`${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${words}" ${Math.round(r.left)}–${Math.round(r.right)}`);
      }
    return out;
  }, width);

// The controls of the screen smaller than a finger, a label counting as its box's part. A link
// inside a sentence is left to the sentence, unless the sentence is a warning asking to act.
export const small_controls = (on: Page) =>
  on.evaluate(() => {
    const out: string[] = [];
    for (const el of document.querySelectorAll<HTMLElement>(".main :is(button, a[href], select, input, textarea, summary, [role=button])")) {
      if (el.matches("p:not(.warning) a")) continue;
      const box = (el.closest("label") as HTMLElement | null) ?? el;
      const r = box.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
      if (r.width < 44 - 0.5 || r.height < 44 - 0.5)
        out.push(`"${el.title || el.getAttribute("aria-label") || box.textContent!.trim()}" is ${Math.round(r.width)}×${Math.round(r.height)}`);
    }
    return out;
  });

// The cells of the screen's tables that something else is drawn over, or that run out of their
// card: each is scrolled into view first, as a person scrolls to it (the page, or the card the
// table scrolls in), and the point at its middle must then be the cell, inside its card.
export const hidden_cells = (on: Page) =>
  on.evaluate(() => {
    const out: string[] = [];
    for (const cell of document.querySelectorAll<HTMLElement>(".main table :is(td, th)")) {
      const words = cell.textContent!.trim();
      if (words === "") continue;
      // scrolled only when out of the window or of its card's box: each scroll lays the page out
      const inside = (r: DOMRect, box: { left: number; right: number; top: number; bottom: number }) =>
        r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
      const first = cell.getBoundingClientRect();
      const card = cell.closest(".card");
      if (!inside(first, { left: 0, top: 0, right: innerWidth, bottom: innerHeight }) || (card && !inside(first, card.getBoundingClientRect())))
        cell.scrollIntoView({ block: "center", inline: "center" });
      const r = cell.getBoundingClientRect();
      if (r.width === 0) continue;
      const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === cell || cell.contains(hit))) {
        const card = hit?.closest("article")?.querySelector("h2")?.textContent;
        const over = card ?? `${hit?.tagName.toLowerCase()}.${[...(hit?.classList ?? [])].join(".")} "${(hit?.textContent ?? "").trim().slice(0, 20)}"`;
        out.push(`"${words.slice(0, 40)}" is under ${over} at ${Math.round(x)},${Math.round(y)}`);
      }
      const box = card?.getBoundingClientRect();
      if (box && (r.left < box.left - 0.5 || r.right > box.right + 0.5))
        out.push(`"${words.slice(0, 40)}" runs ${Math.round(Math.max(box.left - r.left, r.right - box.right))} px out of its card`);
    }
    window.scrollTo(0, 0);
    return out;
  });

// Each screen, and each of its tabs, once its reading has arrived.
export async function each_view(on: Page, check: (view: string) => Promise<void>, screen: string): Promise<void> {
  const loaded = () => expect.poll(() => on.getByText("Loading…").count(), { timeout: 60_000 }).toBe(0);
  await loaded();
  await check(screen);
  const tabs = on.locator(".content [role=tab]");
  for (const [i, label] of (await tabs.allInnerTexts()).entries()) {
    await tabs.nth(i).click();
    await loaded();
    await check(`${screen}, ${label.trim()}`);
  }
}
