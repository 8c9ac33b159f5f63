// The kitchen and bar screen, the floor and the drawers against the real program, with the menu,
// tables, bills and rounds they show made through the API first.
import { createServer, type AddressInfo, type Server } from "node:net";
import type { Locator, Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { KITCHEN, MANAGER, add_staff, call, owner_cookie, type Person } from "./staff";
import { ask, at, reads, settles, sign_in, until } from "./steps";

const base_url = inject("base_url");
// The kitchen screen reads its tickets again this often.
const KITCHEN_READ_EVERY_MS = 4000;
const DRAWER_CASHIER: Person = { name: "Drawer Cashier", role: "CASHIER", pin: "3691" };
let browser: Browser;
let page: Page;
let cookie: string;

const owner = <T = any>(method: string, path: string, body?: unknown): Promise<T> =>
  call(base_url, method, path, body, cookie).then((r) => r.json as T);

let ref_serial = 0;
const client_ref = () => `service-e2e-${Date.now()}-${++ref_serial}`;

interface Seeded {
  area: number;
  tables: Record<string, number>;
  items: Record<string, number>;
}

// An area of its own with two tables, and two dishes made in the kitchen.
async function seed(area_name: string): Promise<Seeded> {
  const setup = await owner("GET", "/api/menu/setup");
  const kitchen = setup.stations.find((s: any) => s.kind === "KITCHEN").id;
  await owner("POST", "/api/menu/categories", { name: `${area_name} food`, stationId: kitchen, sort: 1, active: true });
  const category = (await owner("GET", "/api/menu/setup")).categories.find((c: any) => c.name === `${area_name} food`).id;
  const dishes = [`${area_name} jollof`, `${area_name} plantain`];
  for (const name of dishes)
    await owner("POST", "/api/menu/items", {
      categoryId: category, name, price: 50, priceUsd: null, stationId: null, description: "", photo: null, sort: 1, active: true, modifierIds: [],
    });
  await owner("POST", "/api/floor/areas", { name: area_name, sort: 9, active: true, barId: null });
  let plan = await owner("GET", "/api/floor?all=true");
  const area = plan.areas.find((a: any) => a.name === area_name).id;
  for (const [i, name] of [`${area_name} 1`, `${area_name} 2`].entries())
    await owner("POST", "/api/floor/tables", { areaId: area, name, seats: 4, shape: "SQUARE", x: 12 + i * 15, y: 15, waiterId: null, active: true });
  plan = await owner("GET", "/api/floor?all=true");
  const menu = await owner("GET", "/api/menu");
  return {
    area,
    tables: Object.fromEntries(plan.tables.filter((t: any) => t.areaId === area).map((t: any) => [t.name, t.id])),
    items: Object.fromEntries(menu.items.filter((i: any) => dishes.includes(i.name)).map((i: any) => [i.name, i.id])),
  };
}

// A bill on a table with a round sent to the kitchen.
async function bill_with_round(table: number, items: number[]): Promise<number> {
  const order = await owner("POST", "/api/orders", { kind: "TABLE", label: "", covers: 2, note: "", tableId: table, barId: null, clientRef: client_ref() });
  await owner("POST", `/api/orders/${order.id}/items`, {
    items: items.map((menuItemId) => ({ menuItemId, quantity: 1, modifierIds: [], note: "" })),
    clientRef: client_ref(),
  });
  return order.id;
}

beforeAll(async () => {
  await add_staff(base_url, [KITCHEN, MANAGER, DRAWER_CASHIER]);
  cookie = await owner_cookie(base_url);
});

afterAll(() => call(base_url, "POST", "/auth/logout", undefined, cookie));

beforeEach(async () => {
  browser = await open_browser(base_url);
  page = browser.page;
});

afterEach(() => browser.close());

async function open_as(path: string, person: { name: string; pin: string }, on = page): Promise<void> {
  await on.goto(path);
  await sign_in(on, person.name, person.pin);
  await at(on, path);
  await on.locator("h1.page-title").waitFor();
}

// The kitchen screen on a slow phone, and each of the named bills' tickets: its card and its id.
async function kitchen_phone(labels: string[]) {
  const phone = await open_browser(base_url, { phone: true });
  await open_as("/kitchen", KITCHEN, phone.page);
  const listed = (await ask(phone.page, "/api/tickets")).json;
  const tickets = labels.map((label) => ({
    card: phone.page.locator("article.ticket-card", { hasText: label }),
    id: listed.find((t: any) => t.label === label).id as number,
  }));
  return { phone, tickets };
}

const ticket_status = async (on: Page, id: number) => (await ask(on, "/api/tickets")).json.find((t: any) => t.id === id).status;
const ready_button = (card: Locator) => card.getByRole("button", { name: "Ready", exact: true });

describe("the kitchen and bar screen", () => {
  it("shows a sent round's ticket and moves it through Ready to Collected, line by line too", async () => {
    const s = await seed("Kitchen yard");
    const [jollof, plantain] = Object.values(s.items);
    await bill_with_round(s.tables["Kitchen yard 1"], [jollof, plantain]);
    await open_as("/kitchen", KITCHEN);

    const card = page.locator("article.ticket-card", { hasText: "Kitchen yard 1" });
    await card.waitFor();
    expect(await card.getAttribute("class")).toContain("ticket-new");
    // two lines to make: each has a button of its own
    await card.getByTitle("Mark Kitchen yard plantain preparing").click();
    await settles(() => card.locator(".ticket-item", { hasText: "plantain" }).locator("button").innerText()).toBe("Preparing");

    await card.getByRole("button", { name: "Ready", exact: true }).click();
    await settles(() => card.getAttribute("class")).toContain("ticket-ready");
    // a ready line has nowhere further to go on this screen
    expect(await card.locator(".ticket-item button").first().isDisabled()).toBe(true);

    await card.getByRole("button", { name: "Collected" }).click();
    await card.waitFor({ state: "detached" });
    await page.getByLabel("Recently served").check();
    await settles(() => card.getAttribute("class")).toContain("ticket-served");
    await card.getByRole("button", { name: "Recall" }).waitFor();

    const { json: tickets } = await ask(page, "/api/tickets?recent=true");
    const mine = tickets.find((t: any) => t.label === "Kitchen yard 1");
    expect(mine.items.map((i: any) => i.status)).toEqual(["SERVED", "SERVED"]);
  });

  it("shows a ticket its printer refused on the kitchen summary and the waiter's bill on a phone, until a reprint prints it", async () => {
    // A station of its own whose printer is on 127.0.0.1 and switched off: nothing listens there.
    const port = await new Promise<number>((done) => {
      const probe = createServer().listen(0, "127.0.0.1", () => {
        const { port } = probe.address() as AddressInfo;
        probe.close(() => done(port));
      });
    });
    await owner("POST", "/api/menu/stations", { name: "Pass", kind: "OTHER", active: true, printer: `127.0.0.1:${port}`, stockLocationId: null });
    const pass = (await owner("GET", "/api/menu/setup")).stations.find((st: any) => st.name === "Pass").id;
    await owner("POST", "/api/menu/categories", { name: "Pass food", stationId: pass, sort: 1, active: true });
    const category = (await owner("GET", "/api/menu/setup")).categories.find((c: any) => c.name === "Pass food").id;
    await owner("POST", "/api/menu/items", {
      categoryId: category, name: "Pass suya", price: 70, priceUsd: null, stationId: null, description: "", photo: null, sort: 1, active: true, modifierIds: [],
    });
    const suya = (await owner("GET", "/api/menu")).items.find((i: any) => i.name === "Pass suya").id;
    const s = await seed("Pass yard");
    const bill = await bill_with_round(s.tables["Pass yard 1"], [suya]);

    await open_as("/kitchen", KITCHEN);
    await page.getByRole("button", { name: "Pass", exact: true }).click();
    await reads(page.locator(".kitchen-summary"), "1 new · 0 preparing · 0 ready to collect · 1 didn't print");
    const card = page.locator("article.ticket-card", { hasText: "Pass yard 1" });
    await card.getByText(`Didn't print: the printer at 127.0.0.1:${port} isn't answering`).waitFor();

    const phone = await open_browser(base_url, { phone: true });
    let printer: Server | undefined;
    try {
      await phone.page.goto(`/orders?order=${bill}`);
      await sign_in(phone.page, MANAGER.name, MANAGER.pin);
      await at(phone.page, "/orders");
      const bill_view = phone.page.locator(".orders-views button").nth(2);
      await bill_view.click();
      const line = phone.page.locator(".bill-pane .bill-line", { hasText: "Pass suya" });
      await line.locator(".not-printed", { hasText: "Ticket didn't print" }).waitFor();

      // The printer is back: a reprint from the kitchen prints it, and the bill says no more.
      const pages: Buffer[] = [];
      printer = createServer((socket) => socket.on("data", (chunk) => pages.push(chunk)));
      await new Promise<void>((done) => printer!.listen(port, "127.0.0.1", done));
      await card.getByRole("button", { name: "Print", exact: true }).click();
      await settles(async () => Buffer.concat(pages).toString("latin1").includes("1 x Pass suya")).toBe(true);
      await reads(page.locator(".kitchen-summary"), "1 new · 0 preparing · 0 ready to collect");
      await phone.page.goto(`/orders?order=${bill}`);
      await at(phone.page, "/orders");
      await phone.page.locator(".orders-views button").nth(2).click();
      await line.waitFor();
      expect(await line.locator(".not-printed").count()).toBe(0);
    } finally {
      printer?.close();
      await phone.close();
    }
  });

  it("asks again for an unchanged list by its tag, which the server answers with 304 alone", async () => {
    // The browser's own cache keeps the list and asks with its tag: a revalidated answer shows
    // here as the kept 200, so the tags sent are what tells.
    const tags: string[] = [];
    const sent: (string | undefined)[] = [];
    page.on("response", async (res) => {
      if (new URL(res.url()).pathname !== "/api/tickets") return;
      tags.push((await res.allHeaders())["etag"]);
      sent.push((await res.request().allHeaders())["if-none-match"]);
    });
    await page.clock.install();
    await open_as("/kitchen", KITCHEN);
    await page.locator(".kitchen-summary").waitFor();
    // the screen asks again after a while, brought forward; nothing changes meanwhile
    await until(() => tags.length > 0, "the first reading's answer");
    await page.clock.fastForward(KITCHEN_READ_EVERY_MS);
    await settles(async () => sent.some((tag) => tag !== undefined && tags.includes(tag))).toBe(true);
  });

  it("returns the device to sign-in once its session has ended", async () => {
    await page.clock.install();
    await open_as("/kitchen", KITCHEN);
    await page.locator(".kitchen-summary").waitFor();
    // the session ends behind the screen's back; the next reading, brought forward, is refused
    // with 401
    await page.evaluate(() => fetch("/auth/logout", { method: "POST" }));
    await page.clock.fastForward(KITCHEN_READ_EVERY_MS);
    await page.getByText("Who's signing in?").waitFor();
  });
});

describe("the kitchen pass on a slow phone", () => {
  it("takes Ready on one ticket while another's answer is held", async () => {
    const s = await seed("Slow pass");
    const [jollof] = Object.values(s.items);
    for (const table of ["Slow pass 1", "Slow pass 2"]) await bill_with_round(s.tables[table], [jollof]);
    const { phone, tickets } = await kitchen_phone(["Slow pass 1", "Slow pass 2"]);
    const [first, second] = tickets;
    let release = () => {};
    try {
      // the first ticket's change reaches the main computer; its answer waits until released
      const released = new Promise<void>((done) => (release = done));
      let taken = () => {};
      const held = new Promise<void>((done) => (taken = done));
      await phone.page.route("**/api/tickets/status", async (route: Route) => {
        if (route.request().postDataJSON().ticketId !== first.id) return route.continue();
        const response = await route.fetch();
        taken();
        await released;
        await route.fulfill({ response }).catch(() => {});
      });
      await settles(() => ready_button(second.card).isEnabled()).toBe(true);
      await ready_button(first.card).click();
      await held;
      // a read may already show the first one ready: none of its buttons takes a tap meanwhile
      expect(await first.card.locator("button:enabled").count()).toBe(0);
      expect(await ready_button(second.card).isEnabled()).toBe(true);

      await ready_button(second.card).click();
      await settles(() => ticket_status(phone.page, second.id)).toBe("READY");

      release();
      await settles(() => first.card.getAttribute("class")).toContain("ticket-ready");
    } finally {
      release();
      await phone.close();
    }
  });

  it.each([
    ["its answer lost", "Lost tap"],
    ["its answer back at once", "Double tap"],
  ] as const)(
    "moves a ticket one step when Ready is tapped twice at the same point: %s",
    async (fate, area) => {
      const s = await seed(area);
      await bill_with_round(s.tables[`${area} 1`], [Object.values(s.items)[0]]);
      const { phone, tickets } = await kitchen_phone([`${area} 1`]);
      const [{ card, id }] = tickets;
      try {
        let posts = 0;
        await phone.page.route("**/api/tickets/status", async (route: Route) => {
          posts++;
          if (fate === "its answer lost" && posts === 1) {
            await route.fetch();
            return route.abort("connectionfailed");
          }
          return route.continue();
        });
        await settles(() => ready_button(card).isEnabled()).toBe(true);
        await card.evaluate((el) => el.scrollIntoView({ block: "center" }));
        // The second tap: whatever is at the first tap's point on the card, the moment its
        // buttons change to the ready ones.
        await card.evaluate((el) => {
          const first = [...el.querySelectorAll("button")].find((b) => b.textContent === "Ready")!.getBoundingClientRect();
          const at = el.getBoundingClientRect();
          const dx = first.left + first.width / 2 - at.left;
          const dy = first.top + first.height / 2 - at.top;
          const watch = new MutationObserver(() => {
            if (!el.classList.contains("ticket-ready")) return;
            watch.disconnect();
            const now = el.getBoundingClientRect();
            const under = document.elementFromPoint(now.left + dx, now.top + dy)?.closest("button");
            (window as any).second_tap = under?.textContent ?? "nothing";
            under?.click();
          });
          watch.observe(el, { attributes: true, childList: true, subtree: true });
        });
        await ready_button(card).click();
        await until(() => phone.page.evaluate(() => "second_tap" in window), "the second tap");

        expect(await phone.page.evaluate(() => (window as any).second_tap)).toBe("Back");
        // a change the second tap sent would have reached the route before this read
        expect(await ticket_status(phone.page, id)).toBe("READY");
        expect(posts).toBe(1);
        await settles(() => phone.page.locator("p.error").count()).toBe(0);
        expect(await card.getAttribute("class")).toContain("ticket-ready");
      } finally {
        await phone.close();
      }
    },
  );
});

describe("the floor", () => {
  it("shows the tables' states, moves a bill to another table and marks the old one clean", async () => {
    const s = await seed("Patio");
    const order = await bill_with_round(s.tables["Patio 1"], [Object.values(s.items)[0]]);
    await open_as("/floor", MANAGER);
    // the area's chip counts its tables in use
    await reads(page.locator(".floor-toolbar .chip", { hasText: "Patio" }), "Patio1");
    await page.locator(".floor-toolbar .chip", { hasText: "Patio" }).click();
    const tile = (name: string) => page.locator(".floor-plan").getByRole("button", { name: new RegExp(`^${name},`) });
    await settles(() => tile("Patio 1").getAttribute("aria-label")).toBe("Patio 1, Occupied");
    expect(await tile("Patio 2").getAttribute("aria-label")).toBe("Patio 2, Free");
    expect(await tile("Patio 1").innerText()).toContain("Le50");

    await tile("Patio 1").click();
    const panel = page.locator("dialog.modal");
    await panel.getByText("Bill #", { exact: false }).waitFor();
    await panel.getByRole("button", { name: "Move to another table" }).click();
    await panel.getByText("Which table are they moving to?").waitFor();
    await panel.getByRole("button", { name: "Patio 2", exact: true }).click();

    // the party's bill is on the other table now, and the table they left needs cleaning
    await reads(panel.locator(".modal-title"), "Patio 1 · Needs cleaning");
    await settles(() => tile("Patio 2").getAttribute("aria-label")).toBe("Patio 2, Occupied");
    expect((await ask(page, `/api/orders/${order}`)).json.tableId).toBe(s.tables["Patio 2"]);

    await panel.getByRole("button", { name: "It's clean" }).click();
    await reads(panel.locator(".modal-title"), "Patio 1 · Free");
    await page.keyboard.press("Escape");
    await settles(() => tile("Patio 1").getAttribute("aria-label")).toBe("Patio 1, Free");
  });
});

describe("arranging the floor", () => {
  it("adds an area and a table to it, and drags the table to where it stands", async () => {
    await open_as("/floor", MANAGER);
    await page.getByRole("button", { name: "Arrange tables" }).click();
    await page.getByRole("button", { name: "Areas" }).click();
    const dialog = page.locator("dialog.modal");
    await dialog.getByPlaceholder("New area, e.g. Beach").fill("Rooftop");
    await dialog.getByRole("button", { name: "Add" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".floor-toolbar .chip", { hasText: "Rooftop" }).click();
    await page.getByText("No tables in Rooftop yet. Arrange tables → + Table.").waitFor();

    await page.getByRole("button", { name: "Table", exact: true }).click();
    await dialog.getByLabel("Name").fill("Roof 1");
    await dialog.getByRole("button", { name: "Round" }).click();
    await dialog.getByRole("button", { name: "Save" }).click();
    const tile = page.locator(".floor-plan").getByRole("button", { name: "Roof 1, Free" });
    await tile.waitFor();
    const placed = async () => (await ask(page, "/api/floor?all=true")).json.tables.find((t: any) => t.name === "Roof 1");
    expect(await placed()).toMatchObject({ x: 12, y: 15, shape: "ROUND" });

    // dragged to the middle of the plan
    const plan = (await page.locator(".floor-plan").boundingBox())!;
    const from = (await tile.boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(plan.x + plan.width / 2 - 20, plan.y + plan.height / 2, { steps: 4 });
    await page.mouse.move(plan.x + plan.width / 2, plan.y + plan.height / 2, { steps: 4 });
    await page.mouse.up();
    await settles(async () => {
      const t = await placed();
      return [Math.round(t.x), Math.round(t.y)];
    }).toEqual([50, 50]);
    // a drag is not a tap: no editor opened
    expect(await dialog.count()).toBe(0);
  });
});

describe("the drawers", () => {
  it("opens a cashier's drawer and cashes it up, each with a manager's PIN", async () => {
    await open_as("/drawers", DRAWER_CASHIER);
    await page.getByText("Your drawer isn't open, so you can't take payments yet.").waitFor();
    await page.getByRole("button", { name: "Open my drawer" }).click();
    const dialog = page.locator("dialog.modal");
    await dialog.getByLabel("Float: the cash in the drawer to start with").fill("500");
    await dialog.getByRole("button", { name: "Next" }).click();
    await dialog.getByText("Open your drawer with a float of Le500.").waitFor();
    await dialog.getByRole("button", { name: MANAGER.name }).click();
    await approve(MANAGER.pin);
    await page.getByText(/^Opened .* · float Le500$/).waitFor();

    await page.getByRole("button", { name: "Cash up" }).click();
    await reads(dialog.locator(".modal-title"), "Cash up my drawer");
    await dialog.getByRole("button", { name: "Next" }).click();
    await reads(dialog.locator("p.error"), "Enter every count, even if it is 0.");
    await dialog.getByLabel("Leone cash in the drawer, float included").fill("499.99");
    await dialog.getByRole("button", { name: "Next" }).click();
    await dialog.getByText("A manager checks the count and closes the drawer.").waitFor();
    await dialog.getByRole("button", { name: MANAGER.name }).click();
    await approve(MANAGER.pin);

    await reads(dialog.locator(".modal-title"), "Drawer Cashier's drawer is closed");
    await reads(dialog.locator(".drawer-result"), "Short by Le0.01");
    await dialog.getByRole("button", { name: "Done" }).click();
    await page.getByText("Your drawer isn't open, so you can't take payments yet.").waitFor();
  });
});

async function approve(pin: string): Promise<void> {
  const pad = page.locator("dialog.modal .pin-pad");
  for (const digit of pin) await pad.getByRole("button", { name: digit, exact: true }).click();
}

