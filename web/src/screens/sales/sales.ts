// Bills as the sales screen reads them: the day's list and one bill whole, read-only.

export interface BillTotals {
  subtotal: number;
  discount: number;
  serviceRate: number;
  service: number;
  taxRate: number;
  taxInclusive: boolean;
  tax: number;
  total: number;
  paid: number;
  balance: number;
}

export interface OrderSummary {
  id: number;
  orderNo: number;
  kind: string;
  label: string;
  status: string;
  openedBy: string | null;
  openedAt: string;
  closedAt: string | null;
  totals: BillTotals;
}

export interface OrderLine {
  id: number;
  kind: "ITEM" | "VOID" | "MOVE";
  name: string;
  quantity: number;
  amount: number;
  modifiers: string[];
  note: string;
  voidReason: string;
  approvedBy: string | null;
  addedBy: string | null;
  addedAt: string;
  movedToOrderNo: number | null;
  movedFromOrderNo: number | null;
}

export interface Payment {
  id: number;
  receiptNo: number;
  method: string;
  amount: number;
  reference: string;
  takenBy: string | null;
  takenAt: string;
  voided: boolean;
  voidReason: string;
  voidedBy: string | null;
}

export interface OrderDetail extends OrderSummary {
  businessDay: string;
  mergedIntoOrderNo: number | null;
  discount: { amount: number; reason: string; approvedBy: string | null } | null;
  lines: OrderLine[];
  payments: Payment[];
}

export const STATUS_FILTERS = [
  ["PAID", "Paid"],
  ["OPEN", "Still open (any day)"],
  ["CANCELLED", "Cancelled"],
  ["ALL", "All"],
] as const;

export const hours_minutes = (iso: string | null) =>
  iso ? new Date(iso).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" }) : "";

export const date_time = (iso: string) =>
  new Date(iso).toLocaleString(undefined, { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });

// What a line of the record reads.
export function line_words(l: OrderLine): string {
  if (l.kind === "VOID") return `Void: ${l.name} — ${l.voidReason} (approved by ${l.approvedBy ?? "—"})`;
  if (l.kind === "MOVE") return `${l.name} — moved to bill #${l.movedToOrderNo ?? ""}`;
  return l.movedFromOrderNo !== null ? `${l.name} (from bill #${l.movedFromOrderNo})` : l.name;
}

// The listed bills' count and the sum of their totals.
export function list_summary(rows: readonly OrderSummary[], money: (n: number) => string): string {
  const sum = Math.round(rows.reduce((t, r) => t + r.totals.total, 0) * 100) / 100;
  return `${rows.length} order(s) · ${money(sum)}`;
}
