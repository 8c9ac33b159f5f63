// The counter PC's sizes against the real program: the till at 1024 × 768 shows a till's worth of
// dishes beside an open bill, the payment dialog keeps Take in view after a part payment, the
// floor draws the plan as it was arranged in the window at every size, the side menu takes a
// finger on touch screens, the move list reads like the floor, and a table dragged while arranging
// stays under the finger or the mouse. Only where things are drawn is
// checked, so the pages run at full speed: one touch page and one mouse page, each made each
// size in turn.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { start_program, type Program } from "./program";
import { MANAGER, add_staff, call, owner_cookie } from "./staff";
import { sign_in } from "./steps";

let program: Program;
const browsers: Browser[] = [];
const pages: Record<"touch" | "mouse", Page> = {} as never;

const CATEGORIES = ["Beers", "Spirits", "Wines", "Soft drinks", "Cocktails", "Starters", "Mains", "Grills", "Sides", "Desserts"];
const BIG = "Platter for the table";
// The plan as arranged in the window at 1320 × 880: eight across, four rows, the plan's edges
// included; one table with a name that wraps, on the top edge.
const XS = [0, 14, 28, 42, 56, 70, 84, 100];
const YS = [0, 30, 60, 100];
const BOOTH = "Terrace corner long booth";
const spots = YS.flatMap((y, row) => XS.map((x, col) => ({ name: row === 0 && col === 3 ? BOOTH : `T${row * 8 + col + 1}`, x, y })));
const rel = (name: string) => spots.find((s) => s.name === name)!;

const client_ref = (() => {
  let n = 0;
  return () => `counter-e2e-${Date.now()}-${++n}`;
})();

beforeAll(async () => {
  program = await start_program();
  const base_url = program.base_url;
  await add_staff(base_url, [MANAGER]);
  const cookie = await owner_cookie(base_url);
  const owner = async (method: string, path: string, body?: unknown) => (await call(base_url, method, path, body, cookie)).json;
  await owner("PUT", "/api/settings", { ...(await owner("GET", "/api/settings")), usdEnabled: true });
  await owner("PUT", "/api/rate", { rate: 24 });

  for (const [i, name] of CATEGORIES.entries()) await owner("POST", "/api/menu/categories", { name, stationId: null, sort: i, active: true });
  const categories = (await owner("GET", "/api/menu/setup")).categories as { id: number; name: string }[];
  const item = (categoryId: number, name: string, price: number) =>
    owner("POST", "/api/menu/items", {
      categoryId, name, price, priceUsd: null, stationId: null, description: "", photo: null, sort: 0, active: true, modifierIds: [],
    });
  for (const c of categories.filter((c) => CATEGORIES.includes(c.name)))
    for (let i = 1; i <= 4; i++) await item(c.id, `${c.name} ${i}`, 100 * i);
  await item(categories.find((c) => c.name === "Mains")!.id, BIG, 1000);

  const area = (await owner("GET", "/api/floor?all=true")).areas[0].id;
  for (const [i, s] of spots.entries())
    await owner("POST", "/api/floor/tables", {
      areaId: area, name: s.name, seats: 4, shape: i % 3 === 2 ? "ROUND" : "SQUARE", x: s.x, y: s.y, waiterId: null, active: true,
    });
  // Tables as a night has them: guests at T1 and T9 with money owed, T10 waiting to be cleaned.
  const tables = (await owner("GET", "/api/floor")).tables as { id: number; name: string }[];
  const items = (await owner("GET", "/api/menu")).items as { id: number; name: string }[];
  const me = (await owner("GET", "/auth/staff")).find((s: { name: string }) => s.name === "Owner").id;
  await owner("POST", "/api/shifts", { userId: me, openingFloat: 0, approval: null, barId: null, isDoor: false, openingFloatUsd: 0 });
  const seat = async (table: string) => {
    const tableId = tables.find((t) => t.name === table)!.id;
    const b = await owner("POST", "/api/orders", { kind: "TABLE", label: table, covers: 4, note: "", tableId, barId: null, clientRef: client_ref() });
    const lines = [{ menuItemId: items.find((i) => i.name === "Mains 4")!.id, quantity: 30, modifierIds: [], note: "" }];
    await owner("POST", `/api/orders/${b.id}/items`, { items: lines, clientRef: client_ref() });
    return b.id as number;
  };
  await seat("T1");
  await seat("T9");
  await owner("POST", `/api/orders/${await seat("T10")}/payments`, { method: "CASH", amount: 12_000, clientRef: client_ref() });
  const manager = (await owner("GET", "/auth/staff")).find((s: { name: string }) => s.name === MANAGER.name).id;
  await owner("POST", "/api/shifts", { userId: manager, openingFloat: 0, approval: null, barId: null, isDoor: false, openingFloatUsd: 0 });
  await call(base_url, "POST", "/auth/logout", undefined, cookie);

  for (const mode of ["touch", "mouse"] as const) {
    const b = await open_browser(base_url, { phone: mode === "touch", slow: false, size: { width: 1024, height: 768 } });
    browsers.push(b);
    await b.page.goto("/orders");
    await sign_in(b.page, MANAGER.name, MANAGER.pin);
    await b.page.getByRole("heading", { name: "Open orders" }).waitFor();
    pages[mode] = b.page;
  }
}, 300_000);

afterAll(async () => {
  for (const b of browsers) await b.close();
  await program?.stop();
});

// The controls of the page that lie wholly inside the window, none of it scrolled.
const in_view = (on: Page, selector: string) =>
  on.locator(selector).evaluateAll((all) =>
    all.filter((el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
    }).map((el) => {
      const r = el.getBoundingClientRect();
      return { name: el.getAttribute("aria-label") ?? el.textContent!.trim(), width: r.width, height: r.height };
    }),
  );

const to_top = (on: Page) => on.evaluate(() => window.scrollTo(0, 0));

describe("the till at 1024 × 768", () => {
  it.each(["touch", "mouse"] as const)("with a bill open shows twelve dishes or more, the bill and its send in view (%s)", async (mode) => {
    const on = pages[mode];
    await on.setViewportSize({ width: 1024, height: 768 });
    await on.goto("/orders");
    await on.getByRole("button", { name: "Counter sale" }).click();
    await on.locator(".bill-pane h2", { hasText: "Bar counter" }).waitFor();
    await to_top(on);
    const tiles = await in_view(on, ".menu-tile:not([hidden])");
    expect(tiles.filter((t) => t.height < 44 || t.width < 44)).toEqual([]);
    expect(tiles.length, tiles.map((t) => t.name).join("; ")).toBeGreaterThanOrEqual(12);
    await on.locator(".menu-tile", { hasText: "Beers 1" }).click();
    await to_top(on);
    expect(await in_view(on, ".bill-pane h2")).toHaveLength(1);
    expect((await in_view(on, ".bill-pane button")).map((b) => b.name)).toContain("Send 1 item · Le100");
    await on.getByRole("button", { name: "Send 1 item · Le100" }).click();
    await on.getByRole("button", { name: /^Send/ }).waitFor({ state: "detached" });
  });
});

// The payment dialog after a cash part payment with change, then dollars: its buttons in view.
describe("the payment dialog after a part payment", () => {
  it.each([
    { mode: "touch", width: 1024, height: 768 },
    { mode: "mouse", width: 1024, height: 768 },
    { mode: "touch", width: 360, height: 740 },
    { mode: "touch", width: 320, height: 568 },
  ] as const)("keeps Close and Take in view in dollars ($mode, $width × $height)", async ({ mode, width, height }) => {
    const on = pages[mode];
    await on.setViewportSize({ width, height });
    await on.goto("/orders");
    await on.getByRole("button", { name: "Counter sale" }).click();
    const phone = width <= 900;
    if (phone) await on.getByRole("button", { name: "Menu", exact: true }).click();
    await on.locator(".menu-tile", { hasText: BIG }).click();
    await on.getByRole("button", { name: "Send 1 item · Le1,000" }).last().click();
    if (phone) await on.locator(".orders-views button").nth(2).click();
    await on.locator(".bill-pane").getByRole("button", { name: "Pay Le1,000" }).click();
    const pay = on.getByRole("dialog", { name: /^Pay order/ });
    await pay.getByLabel(/^Amount for this payment/).fill("500");
    await pay.getByLabel("Cash handed over (optional)").fill("550");
    await pay.getByRole("button", { name: "Take Le500 by Cash" }).click();
    await pay.getByText(/^Change to give for receipt .*: Le50$/).waitFor();
    await pay.getByRole("button", { name: "Dollars" }).click();
    await pay.getByLabel("Dollars handed over · 24 to the dollar").fill("20");
    const take = pay.getByRole("button", { name: "Take $20 (Le480)" });
    await take.waitFor();
    const shown = (await in_view(on, "dialog[open] button")).map((b) => b.name);
    expect(shown).toEqual(expect.arrayContaining(["Close", "Take $20 (Le480)"]));
    await pay.getByRole("button", { name: "Close" }).click();
    await pay.waitFor({ state: "detached" });
  });
});

interface Drawn {
  name: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
  // the name's words that lie outside the table
  name_out: number;
}

// The plan's tables as drawn, and the plan's box.
const drawn_plan = (on: Page) =>
  on.locator(".floor-plan").evaluate((plan) => {
    const box = plan.getBoundingClientRect();
    const tables = [...plan.querySelectorAll(".floor-table")].map((t) => {
      const r = t.getBoundingClientRect();
      const name = t.querySelector(".table-name")!;
      const range = document.createRange();
      range.selectNodeContents(name);
      const name_out = [...range.getClientRects()].filter(
        (w) => w.left < r.left - 0.5 || w.right > r.right + 0.5 || w.top < r.top - 0.5 || w.bottom > r.bottom + 0.5,
      ).length;
      return { name: name.textContent!, left: r.left, right: r.right, top: r.top, bottom: r.bottom, name_out };
    });
    return { box: { left: box.left, right: box.right, top: box.top, bottom: box.bottom }, tables };
  });

// What of the plan is not as arranged: tables over each other, past the plan's edge, names out of
// their tables, and any pair drawn the other way round from how it was arranged.
function plan_faults({ box, tables }: { box: Omit<Drawn, "name" | "name_out">; tables: Drawn[] }): string[] {
  const out: string[] = [];
  const px = (n: number) => `${Math.round(n)} px`;
  for (const t of tables) {
    const past = Math.max(box.left - t.left, t.right - box.right, box.top - t.top, t.bottom - box.bottom);
    if (past > 0.5) out.push(`${t.name} is ${px(past)} past the plan's edge`);
    if (t.name_out > 0) out.push(`${t.name}'s name runs out of its table`);
  }
  const mid = (t: Drawn) => ({ x: (t.left + t.right) / 2, y: (t.top + t.bottom) / 2 });
  for (const [i, a] of tables.entries())
    for (const b of tables.slice(i + 1)) {
      const across = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const down = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (across > 0 && down > 0) out.push(`${a.name} and ${b.name} overlap by ${px(Math.min(across, down))}`);
      const [ra, rb, ma, mb] = [rel(a.name), rel(b.name), mid(a), mid(b)];
      if (ra.x !== rb.x && ra.x < rb.x !== ma.x < mb.x) out.push(`${a.name} and ${b.name} swapped sideways`);
      if (ra.y !== rb.y && ra.y < rb.y !== ma.y < mb.y) out.push(`${a.name} and ${b.name} swapped up and down`);
    }
  return out;
}

// The side menu's controls less than a finger tall, or closer to another than a finger can tell.
const small_side_controls = (on: Page) =>
  on.locator("nav.side").evaluate((side) => {
    const boxes = [...side.querySelectorAll<HTMLElement>("a[href], button")]
      .filter((el) => el.getBoundingClientRect().width > 0 && !el.classList.contains("close-menu"))
      .map((el) => ({ name: el.getAttribute("aria-label") ?? el.textContent!.trim().slice(0, 20), r: el.getBoundingClientRect() }));
    const out = boxes.filter(({ r }) => r.height < 44 - 0.5 || r.width < 44 - 0.5).map(({ name, r }) => `"${name}" is ${Math.round(r.width)}×${Math.round(r.height)}`);
    for (const [i, { name, r }] of boxes.entries())
      for (const o of boxes.slice(i + 1)) {
        const gap = Math.max(o.r.left - r.right, r.left - o.r.right, o.r.top - r.bottom, r.top - o.r.bottom);
        if (gap < 4) out.push(`"${name}" and "${o.name}" are ${Math.round(gap)} px apart`);
      }
    return out;
  });

describe("the floor at the counter's sizes", () => {
  it.each([
    { mode: "mouse", width: 1320, height: 880 },
    { mode: "mouse", width: 1024, height: 768 },
    { mode: "touch", width: 1024, height: 768 },
    { mode: "touch", width: 1280, height: 800 },
    { mode: "touch", width: 1366, height: 768 },
  ] as const)("draws the plan as arranged, and a side menu a finger takes ($mode, $width × $height)", async ({ mode, width, height }) => {
    const on = pages[mode];
    await on.setViewportSize({ width, height });
    await on.goto("/floor");
    await on.locator(".floor-table", { hasText: "T32" }).waitFor();
    const found = plan_faults(await drawn_plan(on));
    if (mode === "touch") {
      const open = on.getByRole("button", { name: "Open menu" });
      if (await open.isVisible()) await open.click();
      await on.getByRole("navigation", { name: "Main menu" }).getByRole("link", { name: "Orders" }).waitFor();
      found.push(...(await small_side_controls(on)).map((f) => `the side menu: ${f}`));
    }
    expect(found).toEqual([]);
  });

  it("offers the tables to move to as the floor shows them: in the order of their names, each with its state", async () => {
    const on = pages.mouse;
    await on.setViewportSize({ width: 1320, height: 880 });
    await on.goto("/floor");
    await on.getByRole("button", { name: "T1, Occupied" }).click();
    const panel = on.getByRole("dialog", { name: /^T1 · Occupied/ });
    await panel.getByRole("button", { name: "Move to another table" }).click();
    await panel.getByText("Which table are they moving to?").waitFor();
    const chips = await panel.locator(".table-choice button").allInnerTexts();
    const names = spots.map((s) => s.name).filter((n) => n !== "T1").sort((a, b) => a.localeCompare(b, undefined, { numeric: true }));
    expect(chips.map((c) => c.split("\n")[0])).toEqual(names);
    const state = (name: string) => chips.find((c) => c.split("\n")[0] === name)!.split("\n").slice(1).join(" ");
    expect([state("T2"), state("T9"), state("T10")]).toEqual(["Free", "Occupied", "Needs cleaning"]);
    await on.keyboard.press("Escape");
  });
});

// A finger or the mouse on the page: pressed, moved in a few steps, and lifted, at points of the
// window.
async function pointer_of(on: Page, mode: "touch" | "mouse") {
  if (mode === "mouse")
    return {
      down: async (x: number, y: number) => (await on.mouse.move(x, y), on.mouse.down()),
      move: (x: number, y: number) => on.mouse.move(x, y, { steps: 4 }),
      up: () => on.mouse.up(),
      done: async () => {},
    };
  const cdp = await on.context().newCDPSession(on);
  let at = { x: 0, y: 0 };
  const touch = (type: "touchStart" | "touchMove" | "touchEnd", points: { x: number; y: number }[]) =>
    cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points });
  return {
    down: (x: number, y: number) => ((at = { x, y }), touch("touchStart", [at])),
    move: async (x: number, y: number) => {
      const from = at;
      for (let i = 1; i <= 4; i++) await touch("touchMove", [(at = { x: from.x + ((x - from.x) * i) / 4, y: from.y + ((y - from.y) * i) / 4 })]);
    },
    up: () => touch("touchEnd", []),
    done: () => cdp.detach(),
  };
}

describe("arranging the floor", () => {
  it.each([
    { mode: "mouse", width: 1024, height: 768 },
    { mode: "touch", width: 1280, height: 800 },
  ] as const)("keeps the grabbed point of a dragged table under the pointer and lands it there, held near either end ($mode, $width × $height)", async ({ mode, width, height }) => {
    const on = pages[mode];
    await on.setViewportSize({ width, height });
    await on.goto("/floor");
    await on.getByRole("button", { name: "Arrange tables" }).click();
    const table = on.getByRole("button", { name: "T13, Free" });
    await table.waitFor();
    const box = async () => (await table.boundingBox())!;
    const pointer = await pointer_of(on, mode);
    // the point of the table held, as a share of its width and height, and how far it is from
    // where the pointer is
    const off = async (held: { x: number; y: number }, x: number, y: number) => {
      const b = await box();
      return Math.round(Math.hypot(b.x + held.x * b.width - x, b.y + held.y * b.height - y));
    };
    const found: string[] = [];
    for (const [held, by] of [
      [{ x: 0.1, y: 0.5 }, { x: 20, y: 60 }],
      [{ x: 0.9, y: 0.3 }, { x: -20, y: -60 }],
    ] as const) {
      const b = await box();
      const [x, y] = [b.x + held.x * b.width, b.y + held.y * b.height];
      await pointer.down(x, y);
      await pointer.move(x + by.x / 2, y + by.y / 2);
      await on.locator(".floor-table.held").waitFor();
      const moving = await off(held, x + by.x / 2, y + by.y / 2);
      if (moving > 2) found.push(`held at ${held.x * 100} % across, the table is ${moving} px off the pointer while moving`);
      await pointer.move(x + by.x, y + by.y);
      const put = on.waitForResponse((r) => r.url().endsWith("/position") && r.request().method() === "PUT");
      await pointer.up();
      expect((await put).ok()).toBe(true);
      await on.locator(".floor-table.held").waitFor({ state: "detached" });
      const landed = await off(held, x + by.x, y + by.y);
      if (landed > 2) found.push(`held at ${held.x * 100} % across, the table landed ${landed} px off the pointer`);
    }
    await pointer.done();
    expect(found).toEqual([]);
  });
});
