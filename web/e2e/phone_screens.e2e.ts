// Staff phones against the real program, on a venue of 150 menu items and 60 tables over three
// areas: the floor's tiles whole and apart, every manager screen as wide as the smallest phone,
// menu tiles named the way a screen reader reads them, and the service screens at every size
// staff have, with the long names venues give. The tables and menu made here would crowd the
// other files' floor and till, so this file runs a program of its own. Only where things are
// drawn is checked here, so the phones run at full speed.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { MANAGER, OWNER_PIN, WAITER, add_staff, call, owner_cookie } from "./staff";
import { each_view, past_the_sides, small_controls } from "./layout";
import { at, sign_in } from "./steps";

const ITEMS = 150;
const PHONE_WIDTH = 390;
// The narrowest phone staff have.
const SMALL_PHONE = { width: 320, height: 568 };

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

const LONG_CATEGORIES = ["Cold Beers and Ciders from the Cooler", "Main Courses from the Kitchen", "Cocktails and Long Drinks"];
const ONE_WORD_DISH = "Supercalifragilisticexpialidocious";
const ONE_WORD_OPTION = "Hyperpolysyllabicsesquipedalian";
const KITCHEN_DISHES = [ONE_WORD_DISH, "Grilled barracuda with fried plantain", "Jollof rice"];
const ALIKE_TABS = ["Office party from the bank (upstairs)", "Office party from the bank (terrace)"];
// the long-named categories' items: the kitchen's dishes, and one in each of the others
const MENU_ITEMS = ITEMS + KITCHEN_DISHES.length + LONG_CATEGORIES.length - 1;
const GARDEN = "Garden";
// where a PC's plan has them: at its corners, in the middle of its top edge and of the room
const GARDEN_SPOTS = [
  [3, 5, "ROUND"],
  [97, 5, "LONG"],
  [50, 5, "SQUARE"],
  [3, 95, "LONG"],
  [97, 95, "ROUND"],
  [50, 50, "SQUARE"],
] as const;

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

  // Long names, as venues give them: categories whose names fill a chip, a dish and its option of
  // one long word each, made in the kitchen; two tabs whose names start alike, each with a round
  // of three of them, so the kitchen has a ticket with a button on each line; the garden's tables
  // at the plan's corners and edges; the manager's drawer open.
  const setup = await owner("GET", "/api/menu/setup");
  const station = setup.stations.find((st: { kind: string }) => st.kind === "KITCHEN").id;
  for (const [i, name] of LONG_CATEGORIES.entries())
    await owner("POST", "/api/menu/categories", { name, stationId: station, sort: 10 + i, active: true });
  await owner("POST", "/api/menu/modifiers", { name: ONE_WORD_OPTION, priceDelta: 500, active: true });
  const long_setup = await owner("GET", "/api/menu/setup");
  const option = long_setup.modifiers.find((m: { name: string }) => m.name === ONE_WORD_OPTION).id;
  const mains = long_setup.categories.find((c: { name: string }) => c.name === LONG_CATEGORIES[1]).id;
  for (const [i, name] of KITCHEN_DISHES.entries())
    await owner("POST", "/api/menu/items", {
      categoryId: mains, name, price: 60_000, priceUsd: null, stationId: null, description: "", photo: null, sort: i,
      active: true, modifierIds: name === ONE_WORD_DISH ? [option] : [],
    });
  for (const [i, category] of long_setup.categories.filter((c: { name: string }) => LONG_CATEGORIES.includes(c.name)).entries())
    if (category.id !== mains)
      await owner("POST", "/api/menu/items", {
        categoryId: category.id, name: `House pour ${i + 1}`, price: 20_000, priceUsd: null, stationId: null, description: "",
        photo: null, sort: 0, active: true, modifierIds: [],
      });
  const dishes = (await owner("GET", "/api/menu")).items as { id: number; name: string }[];
  for (const label of ALIKE_TABS) {
    const b = await owner("POST", "/api/orders", { kind: "TAB", label, covers: 0, note: "", tableId: null, barId: null, clientRef: client_ref() });
    const lines = KITCHEN_DISHES.map((n) => ({
      menuItemId: dishes.find((d) => d.name === n)!.id, quantity: 1, modifierIds: n === ONE_WORD_DISH ? [option] : [], note: "",
    }));
    await owner("POST", `/api/orders/${b.id}/items`, { items: lines, clientRef: client_ref() });
  }
  await owner("POST", "/api/floor/areas", { name: GARDEN, sort: 20, active: true, barId: null });
  const garden = (await owner("GET", "/api/floor?all=true")).areas.find((a: { name: string }) => a.name === GARDEN).id;
  for (const [i, [x, y, shape]] of GARDEN_SPOTS.entries())
    await owner("POST", "/api/floor/tables", { areaId: garden, name: `G${i + 1}`, seats: 4, shape, x, y, waiterId: null, active: true });
  const manager = (await owner("GET", "/auth/staff")).find((st: { name: string }) => st.name === MANAGER.name).id;
  await owner("POST", "/api/shifts", { userId: manager, openingFloat: 0, approval: null, barId: null, isDoor: false, openingFloatUsd: 0 });
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
}, 300_000);

afterEach(() => browser?.close());
afterAll(() => program?.stop());

async function open_phone(path: string, person: { name: string; pin: string }, size?: { width: number; height: number }): Promise<void> {
  browser = await open_browser(base_url, { phone: true, slow: false, size });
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
      // the point of the table as far across and down it as its place is on the plan stands there
      const spot = pc_spot(i);
      expect((tile.x + (tile.width * spot.x) / 100 - plan.x) / plan.width * 100).toBeCloseTo(spot.x, 0);
      expect((tile.y + (tile.height * spot.y) / 100 - plan.y) / plan.height * 100).toBeCloseTo(spot.y, 0);
    }
  });
});

describe("the screens on the narrowest phone", () => {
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
    ["/account", WAITER],
    ["/about", WAITER],
  ])("fits %s into the phone's width", async (path, person) => {
    await open_phone(path, person, SMALL_PHONE);
    await page.locator(".page-title").first().waitFor();
    const found: string[] = [];
    await each_view(page, async (view) => {
      for (const line of await past_the_sides(page, SMALL_PHONE.width)) found.push(`${view}: ${line}`);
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
    expect(contrasts).toHaveLength(MENU_ITEMS);
    expect(contrasts.filter((c) => c.ratio < 3)).toEqual([]);
  });
});

// The service screens at the sizes staff have: the two phones, a small PC or a tablet on its side,
// and the PC's window. One page goes through them all, its window made the next size for each.
const SIZES = [
  { screen: "a 320 × 568 phone", size: SMALL_PHONE },
  { screen: "a 360 × 740 phone", size: { width: 360, height: 740 } },
  { screen: "1024 × 768", size: { width: 1024, height: 768 } },
  { screen: "1320 × 880", size: { width: 1320, height: 880 } },
];

// Where each of the controls misses a finger: a control whose centre hits something else (another
// pane drawn over it), and a chip whose first or last letter does (its name cut). Each is brought
// into view first, as a person scrolls to it.
const missed_controls = (on: Page, within: string) =>
  on.evaluate((within) => {
    const out: string[] = [];
    const hits = (el: Element, x: number, y: number) => {
      const hit = document.elementFromPoint(x, y);
      return !!hit && (hit === el || el.contains(hit));
    };
    const name = (el: Element) => el.getAttribute("aria-label") ?? (el.textContent ?? "").trim();
    for (const el of document.querySelectorAll(`${within} :is(button, input, select, a[href])`)) {
      if (el.getBoundingClientRect().width === 0) continue;
      el.scrollIntoView({ block: "center", inline: "center" });
      const r = el.getBoundingClientRect();
      if (!hits(el, r.left + r.width / 2, r.top + r.height / 2)) {
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        out.push(`"${name(el)}" is under ${hit?.tagName.toLowerCase()} "${(hit?.textContent ?? "").trim().slice(0, 30)}"`);
        continue;
      }
      if (!el.classList.contains("chip")) continue;
      const text = el.firstChild!;
      for (const at of [0, text.textContent!.length - 1]) {
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 1);
        const c = range.getBoundingClientRect();
        if (!hits(el, c.left + c.width / 2, c.top + c.height / 2)) out.push(`the chip "${name(el)}" is cut at its ${at === 0 ? "first" : "last"} letter`);
      }
    }
    return out;
  }, within);

// Every word of the names that lies outside its name's box: a name of one long word runs out of
// its line, or out of its card.
const words_out = (on: Page, names: string) =>
  on.evaluate((names) => {
    const out: string[] = [];
    for (const el of document.querySelectorAll(names)) {
      const box = el.getBoundingClientRect();
      if (box.width === 0) continue;
      const texts = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let t = texts.nextNode(); t; t = texts.nextNode())
        for (const word of t.textContent!.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(t, word.index!);
          range.setEnd(t, word.index! + word[0].length);
          for (const r of range.getClientRects())
            if (r.left < box.left - 0.5 || r.right > box.right + 0.5)
              out.push(`"${word[0]}" runs ${Math.round(Math.max(box.left - r.left, r.right - box.right))} px out of ${el.className}`);
        }
    }
    return out;
  }, names);

// The words of the bill's tab that a person can read: the letters inside the boxes that clip it,
// less the last two when it is cut (the mark of the cut is drawn over them).
const tab_words = (on: Page) =>
  on.locator(".orders-views button").nth(2).evaluate((button) => {
    let seen = "";
    let all = "";
    const texts = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
    for (let t = texts.nextNode(); t; t = texts.nextNode()) {
      let clip = { left: -Infinity, right: Infinity, top: -Infinity, bottom: Infinity };
      for (let el = t.parentElement; el; el = el === button ? null : el.parentElement) {
        if (getComputedStyle(el).overflow === "visible") continue;
        const r = el.getBoundingClientRect();
        const inner = { left: r.left + el.clientLeft, top: r.top + el.clientTop };
        clip = {
          left: Math.max(clip.left, inner.left),
          right: Math.min(clip.right, inner.left + el.clientWidth),
          top: Math.max(clip.top, inner.top),
          bottom: Math.min(clip.bottom, inner.top + el.clientHeight),
        };
      }
      for (let i = 0; i < t.textContent!.length; i++) {
        const range = document.createRange();
        range.setStart(t, i);
        range.setEnd(t, i + 1);
        const r = range.getBoundingClientRect();
        all += t.textContent![i];
        // a letter's box is taller than its row: its middle is on the row
        const middle = (r.top + r.bottom) / 2;
        if (r.left >= clip.left - 0.5 && r.right <= clip.right + 0.5 && middle >= clip.top && middle <= clip.bottom)
          seen += t.textContent![i];
      }
    }
    return seen.length < all.length ? seen.slice(0, -2) : seen;
  });

// The buttons of a kitchen ticket that touch another of its buttons.
const touching_buttons = (on: Page) =>
  on.locator("article.ticket-card").evaluateAll((cards) =>
    cards.flatMap((card) => {
      const boxes = [...card.querySelectorAll("button")].map((b) => ({ name: b.title || b.textContent!, r: b.getBoundingClientRect() }));
      return boxes.flatMap(({ name, r }, i) =>
        boxes
          .slice(i + 1)
          .filter(({ r: o }) => Math.min(r.right, o.right) >= Math.max(r.left, o.left) && Math.min(r.bottom, o.bottom) >= Math.max(r.top, o.top))
          .map((o) => `"${name}" touches "${o.name}"`),
      );
    }),
  );

// Tables of the plan, or tiles of the phone's grid, not whole inside it.
const tables_cut = (on: Page) =>
  on.locator(".floor-plan, .floor-grid").evaluate((plan) => {
    const box = plan.getBoundingClientRect();
    return [...plan.querySelectorAll(".floor-table")].flatMap((t) => {
      const r = t.getBoundingClientRect();
      const past = Math.max(box.left - r.left, r.right - box.right, box.top - r.top, r.bottom - box.bottom);
      return past > 0.5 ? [`${t.querySelector(".table-name")!.textContent} is ${Math.round(past)} px past the plan's edge`] : [];
    });
  });

describe("the service screens at the sizes staff have", () => {
  let sized: Browser;
  let on: Page;
  beforeAll(async () => {
    sized = await open_browser(base_url, { phone: true, slow: false, size: SMALL_PHONE });
    on = sized.page;
    await on.goto("/orders");
    await sign_in(on, MANAGER.name, MANAGER.pin);
    await on.getByRole("heading", { name: "Open orders" }).waitFor();
  });
  afterAll(() => sized?.close());

  it.each(SIZES)("fits the service screens to $screen: controls a finger takes where drawn, names whole, alike bills apart", async ({ size }) => {
    await on.setViewportSize(size);
    const found: string[] = [];
    const note = (where: string, faults: string[]) => found.push(...faults.map((f) => `${where}: ${f}`));
    const fits = async (where: string) => note(where, await past_the_sides(on, size.width));
    const dialog = async (where: string, open: () => Promise<unknown>) => {
      await open();
      await on.locator("dialog[open]").waitFor();
      await fits(where);
      await on.keyboard.press("Escape");
      await on.locator("dialog[open]").waitFor({ state: "detached" });
    };
    const phone = size.width <= 900;
    const view = (i: number) => (phone ? on.locator(".orders-views button").nth(i).click() : Promise.resolve());
    const bill = (label: string) =>
      on.locator(".bill-row", { hasText: label }).click().then(() => on.locator(".bill-pane h2", { hasText: label }).waitFor({ state: "attached" }));

    // the till: each of the two tabs chosen in turn, its tab read on a phone
    await on.goto("/orders");
    await on.getByRole("heading", { name: "Open orders" }).waitFor();
    const tabs: string[] = [];
    for (const label of ALIKE_TABS) {
      await view(0);
      await bill(label);
      if (phone) tabs.push(await tab_words(on));
    }
    if (phone && tabs[0] === tabs[1]) found.push(`the till: both tabs read "${tabs[0]}"`);
    await view(1);
    await on.getByLabel("Find an item").fill("Supercali");
    await on.getByRole("button", { name: "Clear the search" }).waitFor();
    note("the till's menu", await missed_controls(on, ".menu-pane"));
    await fits("the till's menu");
    await dialog("the item's options", () => on.locator(".menu-tile", { hasText: ONE_WORD_DISH }).click());
    await on.locator(".menu-tile", { hasText: ONE_WORD_DISH }).click();
    await on.getByLabel(new RegExp(`^${ONE_WORD_OPTION}`)).check();
    await on.getByRole("button", { name: /^Add · / }).click();
    await view(2);
    await on.locator(".unsent .bill-line").waitFor();
    note("the bill", await words_out(on, ".bill-line > .line-name"));
    note("the till", await small_controls(on));
    await fits("the bill");
    await dialog("the order's number", () => on.getByRole("button", { name: "Change this order" }).click());
    await dialog("the discount", () => on.getByRole("button", { name: "Discount", exact: true }).click());
    await on.getByRole("button", { name: "Close this order" }).click();
    await on.getByRole("button", { name: "Leave them" }).click();
    await on.locator(".bill-pane").waitFor({ state: "detached" });

    // the kitchen, where both rounds are tickets of three lines
    await on.goto("/kitchen");
    await on.locator("article.ticket-card", { hasText: ALIKE_TABS[1] }).locator(".ticket-item button").nth(2).waitFor();
    note("the kitchen", await small_controls(on));
    note("the kitchen", await touching_buttons(on));
    note("the kitchen", await missed_controls(on, ".ticket-items"));
    note("the kitchen", await words_out(on, ".ticket-what, .ticket-label"));
    await fits("the kitchen");

    await on.goto("/floor");
    await on.getByRole("group", { name: "Areas" }).getByRole("button", { name: GARDEN }).click();
    await on.locator(".floor-table", { hasText: `G${GARDEN_SPOTS.length}` }).waitFor();
    note("the floor", await tables_cut(on));
    note("the floor", await small_controls(on));
    await fits("the floor");

    await on.goto("/ready");
    await on.getByText("Nothing waiting at the pass.").waitFor();
    await fits("ready to serve");
    note("ready to serve", await small_controls(on));

    await on.goto("/drawers");
    await dialog("the cash-up", () => on.getByRole("button", { name: "Cash up", exact: true }).first().click());

    await on.goto("/bookings");
    await dialog("the booking", () => on.getByRole("button", { name: "Book a table" }).click());
    await on.getByRole("tab", { name: "Events" }).click();
    await dialog("the event", () => on.getByRole("button", { name: "New event" }).click());

    expect(found).toEqual([]);
  });
});
