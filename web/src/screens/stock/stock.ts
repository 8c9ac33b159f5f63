// The stock list as the stock screens read it, and what they share.
import { format_quantity, type Unit } from "../../lib/quantity";

export interface OnHand {
  locationId: number;
  quantity: number;
}

// Costs, levels and amounts on hand are null for those who may not see them.
export interface StockItem {
  id: number;
  name: string;
  active: boolean;
  category: string;
  baseUnit: string;
  units: Unit[];
  keptAt: number[];
  cost: number | null;
  reorderLevel: number | null;
  parLevel: number | null;
  onHand: OnHand[] | null;
  total: number | null;
  value: number | null;
  low: boolean | null;
  suggestedOrder: number | null;
}

export interface StockLocation {
  id: number;
  name: string;
  kind: string;
  active: boolean;
}

export interface Supplier {
  id: number;
  name: string;
  active: boolean;
  phone: string;
}

export interface StockOverview {
  items: StockItem[];
  locations: StockLocation[];
  suppliers: Supplier[];
  full: boolean;
}

export interface StockCountLine {
  stockItemId: number;
  name: string;
  baseUnit: string;
  expected: number | null;
  counted: number;
  difference: number | null;
  value: number | null;
}

export interface StockCount {
  id: number;
  countNo: number;
  locationId: number;
  location: string;
  note: string;
  businessDay: string;
  countedBy: string | null;
  countedAt: string;
  shortValue: number | null;
  overValue: number | null;
  netValue: number | null;
  lines: StockCountLine[];
}

export const active = <T extends { active: boolean }>(rows: readonly T[]) => rows.filter((r) => r.active);

// The first place of a kind, else the first place at all.
export function first_of_kind(locations: readonly StockLocation[], kind: string): StockLocation | undefined {
  return locations.find((l) => l.kind === kind) ?? locations[0];
}

export const on_hand_at = (item: StockItem, location_id: number | null) =>
  item.onHand?.find((h) => h.locationId === location_id)?.quantity ?? 0;

// A quantity in the units of the stock item of that name (or id), else as the number and unit.
export function quantity_text(
  items: readonly StockItem[],
  q: number,
  base_unit: string,
  which: { id?: number; name?: string },
): string {
  const item = items.find((i) => (which.id !== undefined ? i.id === which.id : i.name === which.name));
  return item ? format_quantity(q, item.baseUnit, item.units) : `${q} ${base_unit}`;
}

// The meaning class of a value: a shortfall, an overage, or balanced within half a cent.
export function value_class(value: number | null): string | undefined {
  if (value === null || Math.abs(value) < 0.005) return undefined;
  return value < 0 ? "short" : "over";
}

export const count_items = (n: number) => `${n} item(s)`;

// Hours and minutes of a moment, with the day and short month.
export function day_and_time(at: string): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return at;
  return d.toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
}
