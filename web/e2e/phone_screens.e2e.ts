// Staff phones against the real program, on a venue of 150 menu items and 60 tables over three
// areas: the floor's tiles whole and apart, every manager screen as wide as the phone, and menu
// tiles named the way a screen reader reads them. The tables and menu made here would crowd the
// other files' floor and till, so this file runs a program of its own. Only where things are
// drawn is checked here, so the phones run at full speed.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { MANAGER, OWNER_PIN, WAITER, add_staff, call, owner_cookie } from "./staff";
import { at, sign_in } from "./steps";

const ITEMS = 150;
const PHONE_WIDTH = 390;

let program: Program;
let base_url: string;
let browser: Browser;
let page: Page;

let ref_serial = 0;
const client_ref = () => `phone-e2e-${Date.now()}-${++ref_serial}`;

// Each area's tables where a PC's plan has them: a row along the bar, close together, and the
// rest on the room's grid. They are made out of name order, as a venue adds them over time.
// The areas a new venue starts with.
const AREAS = [
  { name: "Indoor", prefix: "T" },
  { name: "Terrace", prefix: "P" },
  { name: "VIP", prefix: "V" },
];
const PER_AREA = 20;
function pc_spot(i: number): { x: number; y: number } {
  if (i < 8) return { x: 8 + i * 8, y: 88 };
  const n = i - 8;
  return { x: 12 + (n % 6) * 15, y: 15 + Math.floor(n / 6) * 22 };
}
const made_order = [...Array(PER_AREA).keys()].sort((a, b) => ((a * 7) % PER_AREA) - ((b * 7) % PER_AREA));

beforeAll(async () => {
  program = await start_program();
  base_url = program.base_url;
  await add_staff(base_url, [MANAGER, WAITER]);
  const cookie = await owner_cookie(base_url);
  const owner = async (method: string, path: string, body?: unknown) => (await call(base_url, method, path, body, cookie)).json;

  await owner("POST", "/api/menu/categories", { name: "Kitchen", stationId: null, sort: 1, active: true });
  const category = (await owner("GET", "/api/menu/setup")).categories.find((c: { name: string }) => c.name === "Kitchen").id;
  for (let i = 1; i <= ITEMS; i++)
    await owner("POST", "/api/menu/items", {
      categoryId: category, name: `Item ${String(i).padStart(3, "0")}`, price: 45_000, priceUsd: null, stationId: null,
      description: "", photo: null, sort: i, active: true, modifierIds: [],
    });

  for (const a of AREAS) {
    const area = (await owner("GET", "/api/floor?all=true")).areas.find((x: { name: string }) => x.name === a.name).id;
    for (const i of made_order)
      await owner("POST", "/api/floor/tables", {
        areaId: area, name: `${a.prefix}${i + 1}`, seats: 4, shape: i % 5 === 0 ? "LONG" : i % 3 === 0 ? "ROUND" : "SQUARE",
        ...pc_spot(i), waiterId: null, active: true,
      });
  }

  // A night's business for the reports: a paid counter bill, a table still eating, a tab owed.
  const items = (await owner("GET", "/api/menu")).items as { id: number; name: string }[];
  const item = (name: string) => items.find((i) => i.name === name)!.id;
  const tables = (await owner("GET", "/api/floor")).tables as { id: number; name: string }[];
  const me = (await owner("GET", "/auth/staff")).find((s: { name: string }) => s.name === "Owner").id;
  await owner("POST", "/api/shifts", { userId: me, openingFloat: 0, approval: null, barId: null, isDoor: false, openingFloatUsd: 0 });
  const bill = async (kind: string, label: string, tableId: number | null, names: string[]) => {
    const b = await owner("POST", "/api/orders", { kind, label, covers: 2, note: "", tableId, barId: null, clientRef: client_ref() });
    const lines = names.map((n) => ({ menuItemId: item(n), quantity: 2, modifierIds: [], note: "" }));
    await owner("POST", `/api/orders/${b.id}/items`, { items: lines, clientRef: client_ref() });
    return b.id as number;
  };
  const paid = await bill("COUNTER", "", null, ["Item 001", "Item 002"]);
  await owner("POST", `/api/orders/${paid}/payments`, { method: "CASH", amount: 180_000, clientRef: client_ref() });
  await bill("TABLE", "T3", tables.find((t) => t.name === "T3")!.id, ["Item 003"]);
  await bill("TAB", "Mohamed Kamara-Bangura from the office upstairs", null, ["Item 004"]);
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
}, 300_000);

afterEach(() => browser?.close());
afterAll(() => program?.stop());

async function open_phone(path: string, person: { name: string; pin: string }): Promise<void> {
  browser = await open_browser(base_url, { phone: true, slow: false });
  page = browser.page;
  await page.goto(path);
  await sign_in(page, person.name, person.pin);
  await at(page, path);
}

interface Box {
  name: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

const apart = (a: Box, b: Box) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;

describe("the floor on a phone", () => {
  it("shows each area's tables as whole tiles, apart, in the order of their names, with their status", async () => {
    await open_phone("/floor", WAITER);
    for (const a of AREAS) {
      await page.getByRole("group", { name: "Areas" }).getByRole("button", { name: a.name }).click();
      const tiles = page.locator(".floor-table", { hasText: new RegExp(`^${a.prefix}\\d`) });
      await expect.poll(() => tiles.count(), { timeout: 60_000 }).toBe(PER_AREA);
      const boxes: Box[] = await tiles.evaluateAll((all) =>
        all.map((el) => {
          const r = el.getBoundingClientRect();
          return { name: el.querySelector(".table-name")!.textContent!, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
        }),
      );
      const cut_off = boxes.filter((b) => b.left < 0 || b.right > PHONE_WIDTH).map((b) => `${b.name} ${Math.round(b.left)}–${Math.round(b.right)}`);
      expect(cut_off, `${a.name}: tiles past the screen's edge`).toEqual([]);
      const overlapping = boxes.flatMap((b, i) => boxes.slice(i + 1).filter((c) => !apart(b, c)).map((c) => `${b.name}/${c.name}`));
      expect(overlapping, `${a.name}: tiles over each other`).toEqual([]);
      // read as a person reads the screen: row by row, left to right
      const read = [...boxes].sort((p, q) => p.top - q.top || p.left - q.left).map((b) => b.name);
      expect(read).toEqual([...Array(PER_AREA).keys()].map((i) => `${a.prefix}${i + 1}`));
    }
    await page.getByRole("group", { name: "Areas" }).getByRole("button", { name: "Indoor" }).click();
    const t3 = page.getByRole("button", { name: "T3, Occupied" });
    expect(await t3.innerText()).toContain("Occupied");
    await t3.click();
    await page.getByRole("dialog", { name: /^T3 · Occupied/ }).waitFor();
  });

  it("keeps the tables where they stand on the PC's plan", async () => {
    browser = await open_browser(base_url);
    page = browser.page;
    await page.goto("/floor");
    await sign_in(page, WAITER.name, WAITER.pin);
    await page.getByRole("group", { name: "Areas" }).getByRole("button", { name: "Indoor" }).click();
    await page.locator(".floor-table", { hasText: /^T20/ }).waitFor();
    const plan = (await page.locator(".floor-plan").boundingBox())!;
    for (const i of [0, 7, 8, 19]) {
      const tile = (await page.locator(".floor-table", { hasText: new RegExp(`^T${i + 1}(?!\\d)`) }).boundingBox())!;
      const spot = pc_spot(i);
      expect((tile.x + tile.width / 2 - plan.x) / plan.width * 100).toBeCloseTo(spot.x, 0);
      expect((tile.y + tile.height / 2 - plan.y) / plan.height * 100).toBeCloseTo(spot.y, 0);
    }
  });
});

// What of the page lies past the phone's sides where no box of its own scrolls it into view:
// the page's own width when it is wider, and the outermost elements that stick out.
const past_the_sides = () =>
  page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const out: string[] = [];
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
  });

// Each screen, and each of its tabs, once its reading has arrived.
async function each_view(check: (view: string) => Promise<void>, screen: string): Promise<void> {
  const loaded = () => expect.poll(() => page.getByText("Loading…").count(), { timeout: 60_000 }).toBe(0);
  await loaded();
  await check(screen);
  const tabs = page.locator(".content [role=tab]");
  for (const [i, label] of (await tabs.allInnerTexts()).entries()) {
    await tabs.nth(i).click();
    await loaded();
    await check(`${screen}, ${label.trim()}`);
  }
}

describe("the manager's screens on a phone", () => {
  it.each([
    ["/dashboard", MANAGER],
    ["/reports", MANAGER],
    ["/sales-reports", MANAGER],
    ["/sales", MANAGER],
    ["/drawers", MANAGER],
    ["/bookings", MANAGER],
    ["/door", MANAGER],
    ["/stock", MANAGER],
    ["/stock-reports", MANAGER],
    ["/stock-setup", MANAGER],
    ["/menu", MANAGER],
    ["/zelwyn", MANAGER],
    ["/floor", MANAGER],
    ["/staff", { name: "Owner", pin: OWNER_PIN }],
    ["/settings", { name: "Owner", pin: OWNER_PIN }],
  ])("fits %s into the phone's width", async (path, person) => {
    await open_phone(path, person);
    await page.locator(".page-title").first().waitFor();
    const found: string[] = [];
    await each_view(async (view) => {
      for (const line of await past_the_sides()) found.push(`${view}: ${line}`);
    }, path);
    expect(found).toEqual([]);
  });
});

describe("the menu tiles on a phone", () => {
  it("names each tile by its item and price, with a letter of 3:1 or more on its colour", async () => {
    await open_phone("/orders", WAITER);
    await page.getByRole("button", { name: "Counter sale" }).click();
    await page.locator(".send-bar").waitFor();
    await page.getByRole("button", { name: "Menu", exact: true }).click();
    await page.locator(".menu-tile", { hasText: `Item ${ITEMS}` }).waitFor();

    // the names as Chromium gives them to a screen reader, each tile scrolled into view first:
    // tiles off the screen are not laid out, so not named either
    const cdp = await browser.context.newCDPSession(page);
    for (const name of ["Item 001", "Item 013", `Item ${ITEMS}`]) {
      await page.locator(".menu-tile", { hasText: name }).scrollIntoViewIfNeeded();
      const { result } = (await cdp.send("Runtime.evaluate", {
        expression: `[...document.querySelectorAll(".menu-tile")].find((t) => t.querySelector(".tile-name").textContent === ${JSON.stringify(name)})`,
      })) as { result: { objectId: string } };
      const { nodes } = (await cdp.send("Accessibility.getPartialAXTree", { objectId: result.objectId, fetchRelatives: false })) as {
        nodes: { name?: { value: string } }[];
      };
      expect(nodes[0].name?.value).toBe(`${name}, Le45,000`);
    }

    const contrasts = await page.locator(".menu-tile .tile-letter").evaluateAll((letters) => {
      const luminance = (css: string) => {
        const [r, g, b] = css.match(/[\d.]+/g)!.slice(0, 3).map((v) => {
          const c = Number(v) / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      return letters.map((el) => {
        const s = getComputedStyle(el);
        const [a, b] = [luminance(s.color), luminance(s.backgroundColor)].sort((x, y) => y - x);
        return { name: el.closest(".menu-tile")!.querySelector(".tile-name")!.textContent, ratio: (a + 0.05) / (b + 0.05) };
      });
    });
    expect(contrasts).toHaveLength(ITEMS);
    expect(contrasts.filter((c) => c.ratio < 3)).toEqual([]);
  });
});
