// The Tonight dashboard as the server fills it in for the person's role, and its tiles.
import { format_date } from "../../lib/format";
import { role_rules, type Role } from "../../lib/roles";
import type { IconName } from "../../ui/icons";
import type { TakingsLine } from "./day_report";

export interface Dashboard {
  businessDay: string;
  openOrders: number;
  openOwed: number;
  myOpenOrders: number;
  myTakings: TakingsLine[];
  takings: TakingsLine[] | null;
  takingsTotal: number | null;
  paidOrders: number | null;
  voids: TakingsLine | null;
  discounts: TakingsLine | null;
  stock: {
    weekVariance: number;
    weekCounts: number;
    lowItems: string[];
    lastCount: { countNo: number; location: string; countedAt: string; countedBy: string | null; netValue: number } | null;
  } | null;
}

export const TILE_COLOURS = {
  blue: "#2563eb",
  violet: "#7c3aed",
  teal: "#0f9f86",
  red: "#b3261e",
  slate: "#64748b",
  amber: "#d97706",
} as const;

export interface Tile {
  value: string;
  label: string;
  to: string;
  colour: string;
  icon: IconName;
}

const LOW_SHOWN = 3;

export function low_stock_label(names: readonly string[]): string {
  if (names.length === 0) return "items low on stock";
  return `low: ${names.slice(0, LOW_SHOWN).join(", ")}${names.length > LOW_SHOWN ? "…" : ""}`;
}

export function dashboard_tiles(d: Dashboard, role: Role, money: (n: number) => string): Tile[] {
  const kitchen = role === "KITCHEN";
  const tiles: Tile[] = [
    {
      value: String(d.openOrders),
      label: `open orders${kitchen ? "" : ` · ${money(d.openOwed)} to collect`}`,
      to: kitchen ? "/" : "/orders",
      colour: TILE_COLOURS.blue,
      icon: "receipt",
    },
  ];
  if (role_rules.order(role)) tiles.push({ value: String(d.myOpenOrders), label: "of them yours", to: "/orders", colour: TILE_COLOURS.violet, icon: "users" });
  if (d.takingsTotal !== null && d.paidOrders !== null)
    tiles.push({ value: money(d.takingsTotal), label: `taken tonight · ${d.paidOrders} paid orders`, to: "/reports", colour: TILE_COLOURS.teal, icon: "money" });
  if (d.voids)
    tiles.push({
      value: money(d.voids.amount),
      label: `voided (${d.voids.count})`,
      to: "/reports",
      colour: d.voids.count > 0 ? TILE_COLOURS.red : TILE_COLOURS.slate,
      icon: "alert",
    });
  if (d.discounts) tiles.push({ value: money(d.discounts.amount), label: `discounts (${d.discounts.count})`, to: "/reports", colour: TILE_COLOURS.amber, icon: "clipboard" });
  if (d.stock) {
    const s = d.stock;
    tiles.push({
      value: money(s.weekVariance),
      label: `stock difference, last 7 days (${s.weekCounts} count${s.weekCounts === 1 ? "" : "s"})`,
      to: "/stock-reports",
      colour: s.weekVariance < -0.005 ? TILE_COLOURS.red : TILE_COLOURS.slate,
      icon: "chart",
    });
    tiles.push({
      value: String(s.lowItems.length),
      label: low_stock_label(s.lowItems),
      to: "/stock",
      colour: s.lowItems.length > 0 ? TILE_COLOURS.amber : TILE_COLOURS.slate,
      icon: "box",
    });
  }
  return tiles;
}

export function last_count_line(stock: NonNullable<Dashboard["stock"]>, money: (n: number) => string): string {
  const c = stock.lastCount;
  if (!c) return "No stock counts yet. Count the bar at close on the Stock page.";
  return `Last count: no. ${c.countNo} at ${c.location}, ${format_date(c.countedAt)}${c.countedBy ? ` by ${c.countedBy}` : ""} — ${money(c.netValue)}.`;
}
