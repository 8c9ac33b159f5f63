import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import type { User } from "../../app/session";
import { format_money } from "../../lib/format";
import { fake_server } from "../../test_server";
import { test_root } from "../../test_dom";
import { dashboard_tiles, low_stock_label, TILE_COLOURS, type Dashboard } from "./dashboard";
import { DashboardScreen } from "./DashboardScreen";

const money = (n: number) => format_money(n, "Le");

const for_waiter: Dashboard = {
  businessDay: "2026-12-05", openOrders: 4, openOwed: 350, myOpenOrders: 1,
  myTakings: [{ label: "CASH_USD", count: 1, amount: 240 }],
  takings: null, takingsTotal: null, paidOrders: null, voids: null, discounts: null, stock: null,
};

const for_manager: Dashboard = {
  ...for_waiter,
  takings: [{ label: "CASH", count: 3, amount: 900 }, { label: "CASH_USD", count: 1, amount: 240 }],
  takingsTotal: 1140,
  paidOrders: 4,
  voids: { label: "voids", count: 0, amount: 0 },
  discounts: { label: "discounts", count: 1, amount: 20 },
  stock: { weekVariance: -0.004, weekCounts: 1, lowItems: ["Gin", "Rum", "Tonic", "Limes"], lastCount: null },
};

describe("the Tonight tiles", () => {
  it("gives a waiter two tiles and a manager all seven", () => {
    expect(dashboard_tiles(for_waiter, "WAITER", money).map((t) => t.label)).toEqual([
      "open orders · Le350 to collect",
      "of them yours",
    ]);
    expect(dashboard_tiles(for_manager, "MANAGER", money).map((t) => t.label)).toEqual([
      "open orders · Le350 to collect",
      "of them yours",
      "taken tonight · 4 paid orders",
      "voided (0)",
      "discounts (1)",
      "stock difference, last 7 days (1 count)",
      "low: Gin, Rum, Tonic…",
    ]);
  });

  it("leaves the kitchen's open orders without money, linked to its own first screen", () => {
    expect(dashboard_tiles({ ...for_waiter, openOwed: 0 }, "KITCHEN", money)).toMatchObject([{ label: "open orders", to: "/" }]);
  });

  it.each([
    [-0.004, 2, TILE_COLOURS.slate, "(2 counts)"],
    [-0.01, 1, TILE_COLOURS.red, "(1 count)"],
  ])("colours a stock difference of %s", (weekVariance, weekCounts, colour, counts) => {
    const tile = dashboard_tiles({ ...for_manager, stock: { ...for_manager.stock!, weekVariance, weekCounts } }, "ADMIN", money)[5];
    expect(tile.colour).toBe(colour);
    expect(tile.label).toContain(counts);
  });

  it("names one low item without an ellipsis", () => {
    expect(low_stock_label(["Gin"])).toBe("low: Gin");
    expect(low_stock_label([])).toBe("items low on stock");
  });
});

const server = fake_server();
const page = test_root();
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const person = (role: User["role"]): User => ({ id: 2, name: "Mariama", role, canEditPrices: false, defaultPin: false });

describe("the Tonight screen", () => {
  it("labels dollar cash in both takings cards", async () => {
    server.routes["GET /api/dashboard"] = () => for_manager;
    page.draw(<DashboardScreen user={person("MANAGER")} />);
    await settle();
    const cards = [...page.el.querySelectorAll(".report-card")].map((c) => c.textContent);
    expect(cards).toHaveLength(2);
    for (const c of cards) expect(c).toContain("Dollars (cash)");
    expect(page.el.textContent).toContain("No stock counts yet. Count the bar at close on the Stock page.");
  });

  it("shows a waiter no takings card, and the kitchen where its work is", async () => {
    server.routes["GET /api/dashboard"] = () => for_waiter;
    page.draw(<DashboardScreen user={person("WAITER")} />);
    await settle();
    expect(page.el.querySelectorAll(".report-card")).toHaveLength(0);
    page.draw(<DashboardScreen user={person("KITCHEN")} />);
    await settle();
    expect(page.el.textContent).toContain("Your tickets are on Kitchen & bar; stock counts are on Stock count.");
  });
});
