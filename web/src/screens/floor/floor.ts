// The floor plan as the server sends it, and the sums, places and choices the floor screen
// works out from it.
import { read_local, write_local } from "../../lib/storage";
import { TABLE_STATUSES } from "../../lib/words";

export type TableStatus = (typeof TABLE_STATUSES)[number];
export type Shape = "SQUARE" | "ROUND" | "LONG";

export interface Area {
  id: number;
  name: string;
  sort: number;
  active: boolean;
  barId: number | null;
  barName: string | null;
}

export interface TableBill {
  id: number;
  orderNo: number;
  covers: number;
  openedBy: string | null;
  openedAt: string;
  billRequested: boolean;
  total: number;
  balance: number;
}

export interface TableBooking {
  id: number;
  name: string;
  time: string;
  guests: number;
  minSpend: number;
}

export interface DiningTable {
  id: number;
  areaId: number;
  name: string;
  seats: number;
  shape: Shape;
  x: number;
  y: number;
  waiterId: number | null;
  waiterName: string | null;
  needsCleaning: boolean;
  active: boolean;
  status: TableStatus;
  bills: TableBill[];
  booking: TableBooking | null;
}

export interface FloorPlan {
  areas: Area[];
  tables: DiningTable[];
  staff: { id: number; name: string }[];
}

export const AREA_KEY = "bar.floor.area";

// Whole minutes since a bill opened, never below 0: 45m, or 1h05 from an hour.
export function short_age(opened_at: string, now: number): string {
  const opened = new Date(opened_at).getTime();
  const minutes = Number.isNaN(opened) ? 0 : Math.max(0, Math.floor((now - opened) / 60_000));
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h${String(minutes % 60).padStart(2, "0")}`;
}

export const active_areas = (plan: FloorPlan) => plan.areas.filter((a) => a.active);

// The stored area while it is still in use, else the first area in use.
export function chosen_area(areas: readonly Area[], stored: string | null): Area | null {
  return areas.find((a) => String(a.id) === stored) ?? areas[0] ?? null;
}

export const read_stored_area = () => read_local(AREA_KEY);
export const store_area = (id: number) => void write_local(AREA_KEY, String(id));

// Active tables of an area that are not free: the number on its chip.
export const busy_tables = (plan: FloorPlan, area_id: number) =>
  plan.tables.filter((t) => t.active && t.areaId === area_id && t.status !== "FREE").length;

// Active tables per status over all areas, in the legend's order.
export function status_counts(tables: readonly DiningTable[]): [TableStatus, number][] {
  return TABLE_STATUSES.map((s) => [s, tables.filter((t) => t.active && t.status === s).length]);
}

export interface BillsSummary {
  balance: number;
  guests: number;
  // when the oldest bill opened
  oldest: string;
  count: number;
}

export function bills_summary(bills: readonly TableBill[]): BillsSummary | null {
  if (bills.length === 0) return null;
  const oldest = bills.reduce((a, b) => (new Date(b.openedAt) < new Date(a.openedAt) ? b : a)).openedAt;
  return {
    balance: bills.reduce((n, b) => n + b.balance, 0),
    guests: bills.reduce((n, b) => n + b.covers, 0),
    oldest,
    count: bills.length,
  };
}

// A press becomes a drag once the pointer has travelled this far, across and down together.
export const DRAG_START_PX = 6;
export const is_drag = (dx: number, dy: number) => Math.abs(dx) + Math.abs(dy) > DRAG_START_PX;

const clamp = (v: number, low: number, high: number) => Math.min(high, Math.max(low, v));
const one_decimal = (v: number) => Math.round(v * 10) / 10;

export interface PlanBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Where a held table stands on the plan, as percentages kept off the plan's edges, with the point
// of it that was taken hold of (`held`, from its top left corner) under the pointer. A table's
// place is the point of it as far across and down it as that place is on the plan, so its left
// edge stands that far across the width the table leaves free, and its top likewise.
export function held_position(
  client_x: number,
  client_y: number,
  held: { x: number; y: number },
  table: { width: number; height: number },
  box: PlanBox,
): { x: number; y: number } {
  const x = ((client_x - held.x - box.left) / (box.width - table.width)) * 100;
  const y = ((client_y - held.y - box.top) / (box.height - table.height)) * 100;
  return { x: one_decimal(clamp(x, 3, 97)), y: one_decimal(clamp(y, 5, 95)) };
}

// Where a new table goes: on a grid of six across, by how many tables the area has.
export function new_table_spot(tables_in_area: number): { x: number; y: number } {
  return { x: 12 + (tables_in_area % 6) * 15, y: 15 + Math.floor(tables_in_area / 6) * 22 };
}

// What a table asks of the server when only some of its fields change.
export function table_input(t: DiningTable, change: Partial<DiningTable> = {}) {
  const u = { ...t, ...change };
  return { areaId: u.areaId, name: u.name, seats: u.seats, shape: u.shape, waiterId: u.waiterId, active: u.active, x: u.x, y: u.y };
}
