import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { User } from "../../app/session";
import { DEFAULT_SETTINGS, set_settings } from "../../lib/venue";
import { test_root } from "../../test_dom";
import { changes, fake_server, refused } from "../../test_server";
import { confirmed_at_made, MADE } from "../../test_clock";
import { CHECKING_LAST, earlier_news, SAVE_AGAIN, SAVING } from "../../lib/sure_write";
import { QuantityEntry } from "./QuantityEntry";
import { draft_cost, margin_pct, namesake, thin_margin, type MenuRecipe } from "./recipes";
import { StockReportsScreen } from "./StockReportsScreen";
import { StockScreen } from "./StockScreen";
import { StockSetupScreen } from "./StockSetupScreen";
import { value_class, type StockItem, type StockOverview } from "./stock";
import { units_of, with_spare_row } from "./stock_setup";

const page = test_root();
const server = fake_server();
confirmed_at_made();
const OWNER: User = { id: 1, name: "Owner", role: "ADMIN", canEditPrices: true, defaultPin: false };
const BARTENDER: User = { id: 3, name: "Ade", role: "BARTENDER", canEditPrices: false, defaultPin: false };

const LAGER: StockItem = {
  id: 5, name: "Star lager", active: true, category: "Beer", baseUnit: "bottle", units: [{ name: "crate", factor: 24 }],
  keptAt: [2], cost: 10, reorderLevel: 30, parLevel: 96, onHand: [{ locationId: 1, quantity: 48 }],
  total: 48, value: 480, low: false, suggestedOrder: 0,
};
const GIN: StockItem = { ...LAGER, id: 6, name: "Gin", category: "Spirits", units: [], keptAt: [], onHand: [], cost: 50 };

const STOCK: StockOverview = {
  items: [LAGER, GIN],
  locations: [
    { id: 1, name: "Store", kind: "STORE", active: true },
    { id: 2, name: "Bar", kind: "BAR", active: true },
  ],
  suppliers: [{ id: 9, name: "Sunrise", active: true, phone: "" }],
  full: true,
};

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const by_label = (label: string) => page.el.querySelector<HTMLSelectElement>(`[aria-label="${label}"]`)!;
function type_into(control: { value: string; dispatchEvent(e: Event): boolean }, value: string) {
  act(() => {
    control.value = value;
    control.dispatchEvent(new Event("input", { bubbles: true }));
    control.dispatchEvent(new Event("change", { bubbles: true }));
  });
}
const text = () => page.el.textContent ?? "";

async function open_stock(user: User, stock: StockOverview = STOCK, tab?: string) {
  server.routes["GET /api/stock"] = () => stock;
  page.draw(<StockScreen user={user} />);
  await vi.waitFor(() => expect(text()).not.toContain("Loading…"));
  if (tab) act(() => page.button(tab).click());
}

async function click(label: string) {
  act(() => page.button(label).click());
  await settle();
}

beforeEach(() => set_settings(DEFAULT_SETTINGS));

describe("the quantity entry", () => {
  it("adds 1 crate and 3 bottles up to 27, and empties its boxes when set back to null", async () => {
    let value: number | null = null;
    const draw = () =>
      page.draw(<QuantityEntry item={LAGER} label="Star lager" value={value} on_change={(q) => (value = q)} />);
    draw();
    page.fill("crates", "1");
    page.fill("bottles", "3");
    expect(value).toBe(27);
    draw();
    value = null;
    draw();
    await settle();
    expect(page.field("crates")!.value).toBe("");
    expect(page.field("bottles")!.value).toBe("");
  });
});

describe("the count sheet", () => {
  const COUNT = {
    id: 1, countNo: 4, locationId: 2, location: "Bar", note: "", businessDay: "2026-12-14", countedBy: "Ade",
    countedAt: "2026-12-14T20:00:00Z", shortValue: null, overValue: null, netValue: null,
    lines: [{ stockItemId: 5, name: "Star lager", baseUnit: "bottle", expected: null, counted: 27, difference: null, value: null }],
  };

  it("gives a bartender the sheet of what the bar keeps, without tabs, and sends only the filled rows", async () => {
    await open_stock(BARTENDER);
    expect(page.el.querySelector("[role=tab]")).toBeNull();
    expect(text()).toContain("You won't see what the system expects until your count is in.");
    // the bar keeps only the lager; every item on request
    expect(page.el.querySelectorAll(".count-row")).toHaveLength(1);
    expect(page.button("Save the count (0)").disabled).toBe(true);
    page.fill("crates", "1");
    page.fill("bottles", "3");
    await click("Save the count (1)");
    expect(text()).toContain("Save the count of 1 item(s) at the Bar? A count can't be changed afterwards.");
    server.routes["POST /api/stock/counts"] = () => COUNT;
    await click("Save the count");
    expect(changes(server.sent)).toEqual([
      { method: "POST", url: "/api/stock/counts", body: { locationId: 2, note: "", lines: [{ stockItemId: 5, counted: 27 }], clientRef: expect.any(String) } },
    ]);
    expect(text()).toContain("Count no. 4 · Bar");
    expect(text()).not.toContain("Everything matched");
    expect(page.field("crates")!.value).toBe("");
  });

  it("asks before leaving typed counts for another place, and stays when told no", async () => {
    await open_stock(BARTENDER);
    page.fill("bottles", "3");
    await click("Store");
    expect(text()).toContain("Leave the counts you've typed?");
    await click("Cancel");
    expect(page.el.querySelector(".chip.on")!.textContent).toBe("Bar");
    expect(page.field("bottles")!.value).toBe("3");
    await click("Store");
    await click("Leave them");
    expect(page.el.querySelector(".chip.on")!.textContent).toBe("Store");
  });

  it("shows a refusal and keeps the counts", async () => {
    await open_stock(OWNER, STOCK, "Count");
    page.fill("bottles", "3");
    await click("Save the count (1)");
    server.routes["POST /api/stock/counts"] = () => refused("bad request: choose a stock location that's in use");
    await click("Save the count");
    expect(page.el.querySelector(".error")!.textContent).toBe("choose a stock location that's in use");
    expect(page.field("bottles")!.value).toBe("3");
  });
});

describe("deliveries, transfers and write-offs", () => {
  it("sends a unit cost of 10 for a delivery priced 240 per crate of 24", async () => {
    await open_stock(OWNER, STOCK, "Delivery");
    type_into(by_label("Item"), "5");
    page.fill("crates", "2");
    type_into(by_label("Price"), "240");
    expect(by_label("Price for").value).toBe("crate");
    expect(text()).toContain("Total Le480");
    server.routes["POST /api/stock/receipts"] = () => ({ id: 1, receiptNo: 3, totalCost: 480 });
    await click("Save the delivery");
    expect(changes(server.sent)[0].body).toEqual({
      supplierId: null, locationId: 1, invoiceRef: "", lines: [{ stockItemId: 5, quantity: 48, unitCost: 10 }], clientRef: expect.any(String),
    });
    expect(text()).toContain("Delivery no. 3 saved: Le480.");
  });

  // The main computer takes the first write and its answer is lost; asking about a reference
  // fails until `asks.ok`, as on Wi-Fi that is still coming back.
  function lossy_main(url: string, answer: (n: number) => unknown) {
    const asks = { ok: false };
    const taken = new Map<string, number>();
    let lost = true;
    server.routes[`POST ${url}`] = (body) => {
      const ref = (body as { clientRef: string }).clientRef;
      if (!taken.has(ref)) taken.set(ref, taken.size + 1);
      if (!lost) return answer(taken.get(ref)!);
      lost = false;
      throw new TypeError("Failed to fetch");
    };
    const CHECK = "GET /api/client-refs/";
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) =>
        key.startsWith(CHECK)
          ? () => (asks.ok ? { recorded: taken.has(key.slice(CHECK.length)) } : Promise.reject(new TypeError("Failed to fetch")))
          : routes[key],
    });
    return { asks, taken };
  }
  const refs = () => changes(server.sent).map((s) => (s.body as { clientRef: string }).clientRef);

  // Each form filled in the same way (1 crate of Star lager), its answer and done line for its nth
  // write, and its news.
  const lines_form = () => {
    type_into(by_label("Item"), "5");
    page.fill("crates", "1");
  };
  const FORMS = [
    ["a delivery", "Delivery", "/api/stock/receipts", "Save the delivery", lines_form, (n: number) => ({ id: n, receiptNo: n, totalCost: 240 }), (n: number) => `Delivery no. ${n} saved`, "Delivery no. 1 (1 crate of Star lager into Store) went through"],
    ["a transfer", "Transfer", "/api/stock/transfers", "Move it", lines_form, (n: number) => ({ id: n, transferNo: n }), (n: number) => `Transfer no. ${n} saved.`, "Transfer no. 1 (1 crate of Star lager, Store → Bar) went through"],
    ["a write-off", "Write off", "/api/stock/waste", "Write it off", async () => {
      page.fill("Item", "5");
      page.fill("crates", "1");
      await click("Broken");
    }, () => undefined, () => "Wrote off 1 crate of Star lager (Le240).", "The write-off of 1 crate of Star lager at Bar (Broken) went through"],
  ] as const;

  it.each(FORMS)("saves %s again from the form after a lost answer as that very save, and the next one as a new one", async (_, tab, url, save, fill, answer, said) => {
    await open_stock(OWNER, STOCK, tab);
    const main = lossy_main(url, answer);
    await fill();
    await click(save);
    expect(text()).toContain("Can't reach the main computer.");
    main.asks.ok = true;
    await click(save);
    expect(text()).toContain(said(1));
    await fill();
    await click(save);
    const [first, again, next] = refs();
    expect([refs().length, again, main.taken.size]).toEqual([3, first, 2]);
    expect(next).not.toBe(first);
  });

  it.each(FORMS)("ends %s as saved once the phone finds out it went through, while the form still shows it", async (_, tab, url, save, fill, answer, said) => {
    await open_stock(OWNER, STOCK, tab);
    const main = lossy_main(url, answer);
    await fill();
    await click(save);
    main.asks.ok = true;
    await vi.waitFor(() => expect(text()).toContain(said(1)), { timeout: 10_000 });
    expect(text()).not.toContain("Can't reach the main computer.");
    expect(page.field("crates")?.value ?? "").toBe("");
  });

  it.each(FORMS)("after %s whose answer was lost, the same form filled again once the tab was left says it was not saved, and one more tap saves it", async (_, tab, url, save, fill, answer, said, news) => {
    await open_stock(OWNER, STOCK, tab);
    const main = lossy_main(url, answer);
    await fill();
    await click(save);
    await click("History");
    await click(tab);
    await fill();
    main.asks.ok = true;
    await click(save);
    expect(page.el.querySelector(".error")!.textContent).toBe(earlier_news(news, SAVE_AGAIN, MADE));
    expect(page.field("crates")!.value).toBe("1");
    expect(text()).not.toContain(said(1));
    await click(save);
    expect(main.taken.size).toBe(2);
    expect(text()).toContain(said(2));
  });

  it.each(FORMS)("after %s still on its way when the tab was left, the same form filled again checks the last one first, says it was not saved, and one more tap saves it", async (_, tab, url, save, fill, answer, said, news) => {
    await open_stock(OWNER, STOCK, tab);
    const taken = new Map<string, number>();
    server.routes[`POST ${url}`] = (body) => {
      const ref = (body as { clientRef: string }).clientRef;
      const first = taken.size === 0;
      if (!taken.has(ref)) taken.set(ref, taken.size + 1);
      // the first answer is late past everything here
      return first ? new Promise(() => {}) : answer(taken.get(ref)!);
    };
    let release!: () => void;
    const answered = new Promise<void>((r) => (release = r));
    const CHECK = "GET /api/client-refs/";
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) => (key.startsWith(CHECK) ? async () => (await answered, { recorded: taken.has(key.slice(CHECK.length)) }) : routes[key]),
    });
    await fill();
    await click(save);
    expect(text()).toContain(SAVING);
    await click("History");
    await click(tab);
    await fill();
    await click(save);
    expect(text()).toContain(CHECKING_LAST);
    expect(taken.size).toBe(1);
    release();
    await vi.waitFor(() => expect(page.el.querySelector(".error")?.textContent).toBe(earlier_news(news, SAVE_AGAIN, MADE)));
    expect(text()).not.toContain(CHECKING_LAST);
    await click(save);
    expect(taken.size).toBe(2);
    expect(text()).toContain(said(2));
  });

  it("refuses an empty delivery on the device", async () => {
    await open_stock(OWNER, STOCK, "Delivery");
    await click("Save the delivery");
    expect(text()).toContain("Add what was delivered.");
    expect(changes(server.sent)).toEqual([]);
  });

  it("with one place only, shows it twice and can't move anything", async () => {
    await open_stock(OWNER, { ...STOCK, locations: [STOCK.locations[0]] }, "Transfer");
    expect(text()).toContain("Choose two different places.");
    expect(page.button("Move it").disabled).toBe(true);
  });

  it("marks more than the source holds, and keeps the lines when the server refuses", async () => {
    await open_stock(OWNER, STOCK, "Transfer");
    type_into(by_label("Item"), "5");
    expect(by_label("Item").selectedOptions[0].textContent).toBe("Star lager (2 crates there)");
    page.fill("crates", "3");
    expect(text()).toContain("more than is there");
    server.routes["POST /api/stock/transfers"] = () => refused("the Store only has 48 bottle of Star lager");
    await click("Move it");
    expect(text()).toContain("the Store only has 48 bottle of Star lager");
    expect(page.field("crates")!.value).toBe("3");
  });

  it("writes off with a quick reason and says what it cost", async () => {
    await open_stock(OWNER, STOCK, "Write off");
    page.fill("Item", "6");
    page.fill("bottles", "2");
    await click("Spilt");
    server.routes["POST /api/stock/waste"] = () => undefined;
    await click("Write it off");
    expect(changes(server.sent)[0].body).toEqual({ locationId: 2, stockItemId: 6, quantity: 2, reason: "Spilt", clientRef: expect.any(String) });
    expect(text()).toContain("Wrote off 2 bottles of Gin (Le100).");
    expect(page.field("Reason")!.value).toBe("");
  });
});

describe("on hand", () => {
  it("names what runs low and shows the reorder list with the suggested order", async () => {
    const low = { ...LAGER, low: true, suggestedOrder: 72, onHand: [{ locationId: 2, quantity: -1 }], total: -1 };
    await open_stock(OWNER, { ...STOCK, items: [low, GIN] });
    expect(text()).toContain("Running low: Star lager.");
    await click("Show the reorder list");
    const cells = [...page.el.querySelectorAll("tbody tr")].map((r) => [...r.querySelectorAll("td")].map((c) => c.textContent));
    expect(cells).toEqual([["Star lagerlowBeer", "—", "−1 bottle", "−1 bottle", "Le480", "3 crates"]]);
    expect(page.el.querySelector("tbody td.short")!.textContent).toBe("−1 bottle");
  });
});

describe("stock set-up", () => {
  it("sends only unit rows with a name and a number above 1, and never offers a fifth row", () => {
    expect(units_of([{ name: " crate ", factor: "24" }, { name: "single", factor: "1" }, { name: "", factor: "6" }])).toEqual([
      { name: "crate", factor: 24 },
    ]);
    let rows = [{ name: "", factor: "" }];
    for (let n = 0; n < 6; n++) rows = with_spare_row(rows.map((r, i) => (i === rows.length - 1 ? { name: `u${n}`, factor: "2" } : r)));
    expect(rows).toHaveLength(4);
  });

  it("adds an item with its units and levels as numbers, a blank level as 0", async () => {
    server.routes["GET /api/stock"] = () => STOCK;
    server.routes["POST /api/stock/items"] = () => ({ id: 7 });
    page.draw(<StockSetupScreen />);
    await vi.waitFor(() => expect(page.el.querySelector("table")).not.toBeNull());
    page.fill("Name", "Rum");
    type_into(by_label("Unit 1 name"), "crate");
    type_into(by_label("Unit 1 holds"), "12");
    type_into(by_label("Unit 2 name"), "single");
    type_into(by_label("Unit 2 holds"), "1");
    page.fill("Reorder at (bottles)", "14");
    expect(text()).toContain("1 crate 2 bottles");
    await click("Add");
    expect(changes(server.sent)[0].body).toEqual({
      name: "Rum", category: "", baseUnit: "bottle", units: [{ name: "crate", factor: 12 }], cost: 0, reorderLevel: 14, parLevel: 0, active: true,
    });
  });
});

describe("recipes", () => {
  const RECIPE: MenuRecipe = {
    menuItemId: 40, name: "star LAGER", category: "Beers", price: 25, active: true, cost: 0, margin: 25, marginPct: null, lines: [],
  };
  const line = (stockItemId: number | null, quantity = "1") => ({ key: 1, stockItemId, quantity });

  it("offers the stock item of the same name only while no line has an item", () => {
    expect(namesake(RECIPE, [LAGER, GIN], [line(null)])?.id).toBe(5);
    expect(namesake(RECIPE, [LAGER, GIN], [line(6)])).toBeNull();
    expect(namesake(RECIPE, [{ ...LAGER, active: false }], [line(null)])).toBeNull();
  });

  it("costs the lines at the items' costs and rounds the margin", () => {
    expect(draft_cost([line(5, "2"), line(6, "0.5"), line(null, "9")], [LAGER, GIN])).toBe(45);
    expect(margin_pct(25, 10)).toBe(60);
  });

  it.each([
    [49, true],
    [50, false],
    [null, false],
  ])("a margin of %s%% is thin: %s", (pct, thin) => {
    expect(thin_margin(pct)).toBe(thin);
  });
});

describe("stock reports", () => {
  const EMPTY_VARIANCE = { from: "2026-12-08", to: "2026-12-14", shortValue: 0, overValue: 0, netValue: 0, counts: [], byItem: [], byLocation: [] };

  it("shows the server's range without dates, asks for the dates picked, and a new tab forgets them", async () => {
    server.routes["GET /api/stock"] = () => STOCK;
    server.routes["GET /api/stock/variance"] = () => EMPTY_VARIANCE;
    server.routes["GET /api/stock/variance?from=2026-12-10&to=2026-12-14"] = () => ({ ...EMPTY_VARIANCE, from: "2026-12-10" });
    server.routes["GET /api/stock/margin"] = () => ({ from: "2026-11-15", to: "2026-12-14", lines: [], sales: 0, cost: 0, margin: 0, marginPct: null, uncostedSales: 0 });
    page.draw(<StockReportsScreen />);
    await vi.waitFor(() => expect(text()).toContain("No counts in these dates. Counts are done on the Stock page."));
    // the range fills in once the answer has been drawn
    await vi.waitFor(() => expect(text()).toContain("Dec 8, 2026 to Dec 14, 2026"));
    const from = page.field("From")!;
    expect(from.value).toBe("2026-12-08");
    page.fill("From", "2026-12-10");
    await vi.waitFor(() => expect(text()).toContain("Dec 10, 2026 to Dec 14, 2026"));
    await click("Sales vs stock cost");
    await vi.waitFor(() => expect(text()).toContain("Nothing sold in these dates."));
    await vi.waitFor(() => expect(page.field("From")!.value).toBe("2026-11-15"));
    expect(server.sent.map((s) => s.url).filter((u) => u.includes("margin"))).toEqual(["/api/stock/margin"]);
  });

  it.each([
    [-0.004, undefined],
    [-0.006, "short"],
    [0.01, "over"],
    [null, undefined],
  ])("a net of %s is shown as %s", (net, tone) => {
    expect(value_class(net)).toBe(tone);
  });
});
