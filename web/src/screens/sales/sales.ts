// The sales screen's filters and the words of a bill's record.
import type { OrderLine, OrderSummary } from "../../lib/bill";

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
