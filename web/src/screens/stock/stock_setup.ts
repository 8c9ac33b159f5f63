// What the stock set-up tabs share, and the item form's rules.
import type { ErrorSetter } from "../../lib/action";
import { number_or_zero } from "../menu/menu_setup";
import type { Unit } from "../../lib/quantity";
import type { StockItem, StockOverview } from "./stock";

export interface SetupTabProps {
  stock: StockOverview;
  refresh: () => void;
  set_error: ErrorSetter;
}

export const MAX_UNIT_ROWS = 4;

export interface UnitRow {
  name: string;
  factor: string;
}

export interface ItemFields {
  name: string;
  category: string;
  baseUnit: string;
  units: UnitRow[];
  cost: string;
  reorderLevel: string;
  parLevel: string;
  active: boolean;
}

const empty_row = (): UnitRow => ({ name: "", factor: "" });

export const blank_item = (): ItemFields => ({
  name: "",
  category: "",
  baseUnit: "bottle",
  units: [empty_row()],
  cost: "",
  reorderLevel: "",
  parLevel: "",
  active: true,
});

// An empty row follows the last one once it holds anything, up to four rows.
export function with_spare_row(rows: UnitRow[]): UnitRow[] {
  const last = rows[rows.length - 1];
  if (rows.length < MAX_UNIT_ROWS && (!last || last.name !== "" || last.factor !== "")) return [...rows, empty_row()];
  return rows;
}

const level_text = (n: number | null) => (n ? String(n) : "");

export const item_fields = (i: StockItem): ItemFields => ({
  name: i.name,
  category: i.category,
  baseUnit: i.baseUnit,
  units: with_spare_row(i.units.map((u) => ({ name: u.name, factor: String(u.factor) }))),
  cost: i.cost === null ? "" : String(i.cost),
  reorderLevel: level_text(i.reorderLevel),
  parLevel: level_text(i.parLevel),
  active: i.active,
});

// Only rows with a name and a number above 1 count.
export function units_of(rows: readonly UnitRow[]): Unit[] {
  return rows
    .map((r) => ({ name: r.name.trim(), factor: Number(r.factor) }))
    .filter((u) => u.name !== "" && Number.isFinite(u.factor) && u.factor > 1);
}

export const item_body = (f: ItemFields) => ({
  name: f.name,
  category: f.category,
  baseUnit: f.baseUnit,
  units: units_of(f.units),
  cost: number_or_zero(f.cost),
  reorderLevel: number_or_zero(f.reorderLevel),
  parLevel: number_or_zero(f.parLevel),
  active: f.active,
});

// "bottles" in the labels; "units" while the base unit is blank.
export const units_label = (base: string) => `${base.trim() || "unit"}s`;
