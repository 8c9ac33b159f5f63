// The menu as the set-up screen holds it, everything active or not, and what its tabs share.
import { api } from "../../lib/api";
import { use_action, type ErrorSetter } from "../../lib/action";
import type { EditState } from "../../ui/EditForm";

export interface Station {
  id: number;
  name: string;
  kind: string;
  active: boolean;
  printer: string;
  stockLocationId: number | null;
}

export interface MenuCategory {
  id: number;
  name: string;
  active: boolean;
  stationId: number | null;
  sort: number;
}

export interface MenuItem {
  id: number;
  name: string;
  active: boolean;
  categoryId: number;
  price: number;
  priceUsd: number | null;
  stationId: number | null;
  description: string;
  photo: string | null;
  sort: number;
  modifierIds: number[];
}

export interface Modifier {
  id: number;
  name: string;
  active: boolean;
  priceDelta: number;
}

export interface MenuSetup {
  stations: Station[];
  categories: MenuCategory[];
  items: MenuItem[];
  modifiers: Modifier[];
}

export interface TabProps {
  menu: MenuSetup;
  // only someone who may change prices sees the forms and Edit buttons
  editable: boolean;
  refresh: () => void;
  set_error: ErrorSetter;
}

export const NO_STATION = "—";

export const name_of = (rows: readonly { id: number; name: string }[], id: number | null) =>
  (id !== null && rows.find((r) => r.id === id)?.name) || null;

export const count_items = (n: number) => `${n} item(s)`;

export const row_class = (active: boolean) => (active ? undefined : "voided");

// Where an item is made: its own station, else its category's, marked as such.
export function made_at(item: Pick<MenuItem, "stationId" | "categoryId">, menu: MenuSetup): string {
  if (item.stationId !== null) return name_of(menu.stations, item.stationId) ?? NO_STATION;
  const category = menu.categories.find((c) => c.id === item.categoryId);
  return `${name_of(menu.stations, category?.stationId ?? null) ?? NO_STATION} (category)`;
}

// Form text to numbers: a blank optional number is none; a blank or unreadable one, 0.
export const number_or_null = (text: string) => (text.trim() === "" ? null : Number(text));
export function number_or_zero(text: string): number {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? 0 : n;
}


// Saving a tab's form: POST a new row or PUT the one being edited (answered with no body), then
// back to adding and the menu read again. A refusal leaves the form as it was.
export function use_save<T>(url: string, edit: EditState<T>, { refresh, set_error }: Pick<TabProps, "refresh" | "set_error">) {
  const { busy, run } = use_action(set_error);
  const save = async (body: unknown): Promise<void> => {
    const { editing } = edit;
    if (!(await run(() => (editing ? api.put(`${url}/${editing.id}`, body) : api.post(url, body))))) return;
    edit.reset();
    refresh();
  };
  return { busy, run, save };
}
