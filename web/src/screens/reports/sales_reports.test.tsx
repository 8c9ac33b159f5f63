import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { format_date } from "../../lib/format";
import { harvest_tables } from "../../lib/report_export";
import { fake_server } from "../../test_server";
import { test_root } from "../../test_dom";
import type { ItemsReport, OpenTabsReport } from "./sales_reports";
import { SalesReportsScreen } from "./SalesReportsScreen";

const items: ItemsReport = {
  from: "2026-11-29", to: "2026-12-05", total: 1000,
  split: [{ name: "DRINKS", quantity: 30, sales: 750, share: 75 }, { name: "FOOD", quantity: 5, sales: 250, share: 25 }],
  categories: [{ name: "Beers", quantity: 30, sales: 750, share: 75 }, { name: "Grill", quantity: 5, sales: 250, share: 25 }],
  items: [{ name: "Star beer", category: "Beers", quantity: 30, sales: 750, share: 75 }, { name: "Suya", category: "Grill", quantity: 5, sales: 250, share: 25 }],
  slowMovers: [{ name: "Palm wine", category: "Beers", price: 40, quantity: 0 }, { name: "Suya", category: "Grill", price: 50, quantity: 5 }],
};

const tabs: OpenTabsReport = {
  owed: 400,
  tabs: [
    { id: 1, orderNo: 21, kind: "TAB", label: "Musa", openedAt: "2026-12-02T20:00:00Z", openedBy: "Sam", nights: 3, total: 300, paid: 0, balance: 300 },
    { id: 2, orderNo: 40, kind: "TABLE", label: "", openedAt: "2026-12-05T21:00:00Z", openedBy: null, nights: 0, total: 100, paid: 0, balance: 100 },
  ],
};

const server = fake_server();
const page = test_root();
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const dates = () => [...page.el.querySelectorAll<HTMLInputElement>("input[type=date]")].map((i) => i.value);
const set_date = (n: number, value: string) =>
  act(() => {
    const input = page.el.querySelectorAll<HTMLInputElement>("input[type=date]")[n];
    input.value = value;
    // a browser's picker sends both; the field listens for "input"
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });

describe("the sales reports screen", () => {
  it("fills the dates with the server's week, then reads the range picked", async () => {
    server.routes["GET /api/reports/items"] = () => items;
    server.routes["GET /api/reports/items?from=2026-12-05&to=2026-12-05"] = () => ({ ...items, from: "2026-12-05", to: "2026-12-05" });
    page.draw(<SalesReportsScreen />);
    await settle();
    expect(dates()).toEqual(["2026-11-29", "2026-12-05"]);
    expect(page.el.textContent).toContain(`Tapfold · ${format_date("2026-11-29")} to ${format_date("2026-12-05")}`);
    await set_date(0, "2026-12-05");
    await settle();
    expect(page.el.querySelector("p.muted")!.textContent).toBe(`Tapfold · ${format_date("2026-12-05")}`);
  });

  it("lists an item that never sold first among the slow movers, in red, and exports ranks as numbers", async () => {
    server.routes["GET /api/reports/items"] = () => items;
    page.draw(<SalesReportsScreen />);
    await settle();
    const slow = [...page.el.querySelectorAll(".report-card")].find((c) => c.querySelector("h2")!.textContent === "Slow movers")!;
    const first = slow.querySelector("tbody tr td:last-child") as HTMLElement;
    expect(first.textContent).toBe("0");
    expect(first.style.color).not.toBe("");
    const sheets = harvest_tables(page.el.querySelector(".print-report")!, "Sales by item");
    expect(sheets.find((s) => s.name === "Best sellers")!.rows[1]).toEqual([1, "Star beer", "Beers", 30, 750, 75]);
  });

  it("flags a tab from three nights ago and shows tonight's as tonight", async () => {
    server.routes["GET /api/reports/items"] = () => items;
    server.routes["GET /api/reports/open-tabs"] = () => tabs;
    page.draw(<SalesReportsScreen />);
    await settle();
    await act(() => page.button("Open tabs").click());
    await settle();
    expect(page.el.textContent).toContain("Tapfold · as of now");
    expect(dates()).toEqual([]);
    expect(page.el.querySelector(".tile.warn")!.textContent).toBe("Le400owed on 2 bills");
    const nights = [...page.el.querySelectorAll("tbody tr")].map((r) => r.children[4].textContent);
    expect(nights).toEqual(["3", "tonight"]);
    const rows = harvest_tables(page.el.querySelector(".print-report")!, "Open tabs")[0].rows;
    expect(rows.map((r) => r[4])).toEqual(["Nights", 3, 0]);
    expect(rows[2][1]).toBe("Table");
  });
});
