// One business day as the server reports it, the state of the day for closing it, and the
// little the day report works out itself: the checklist's words and a drawer's leone sums.
import type { Shift } from "../drawers/drawers";
import { PAYMENT_METHOD_WORDS, TAKINGS_WORDS, word } from "../../lib/words";

export interface TakingsLine {
  label: string;
  count: number;
  amount: number;
}

export interface DoorTakings {
  method: string;
  currency: string;
  people: number;
  amount: number;
  usd: number;
}

export interface DayClose {
  zNo: number;
  closedAt: string;
  closedBy: string | null;
}

export interface DaySummary {
  day: string;
  takings: TakingsLine[];
  takingsTotal: number;
  takingsByStaff: TakingsLine[];
  sales: { orders: number; covers: number; subtotal: number; discount: number; service: number; tax: number; total: number };
  byWaiter: { name: string; orders: number; total: number; openBills: number; openOwed: number; taken: number }[];
  byStation: TakingsLine[];
  topItems: TakingsLine[];
  stillOpen: number;
  stillOwed: number;
  voids: { orderId: number; orderNo: number; name: string; quantity: number; amount: number; reason: string; approvedBy: string | null; by: string | null; at: string }[];
  voidsTotal: number;
  discounts: { orderId: number; orderNo: number; amount: number; reason: string; approvedBy: string | null }[];
  discountsTotal: number;
  voidedPayments: { orderId: number; orderNo: number; receiptNo: number; method: string; amount: number; reason: string; voidedBy: string | null }[];
  shifts: Shift[];
  openTabs: { id: number; orderNo: number; label: string; openedAt: string; openedBy: string | null; balance: number }[];
  openTabsOwed: number;
  closed: DayClose | null;
  byBar: { bar: string; orders: number; sales: number; takings: number; stockVariance: number }[];
  door: { people: number; paidPeople: number; freePeople: number; takings: number; byMethod: DoorTakings[] };
  depositsTaken: TakingsLine[];
  depositsTakenTotal: number;
  depositsUsedTotal: number;
  usd: { rate: number | null; usdCash: number; leValue: number } | null;
  stockVariance: number;
  stockCounts: number;
}

// What closes an open bill, as the main computer works it out: take the money (PAY), close as
// paid with nothing to pay (SETTLE: its items come to nothing), cancel it (CANCEL: nothing on
// it) or, first, a manager's void of the money paid on a bill that holds nothing (VOID_PAYMENT).
export type BillCloser = "PAY" | "SETTLE" | "CANCEL" | "VOID_PAYMENT";

export interface OpenBill {
  id: number;
  orderNo: number;
  label: string;
  balance: number;
  action: BillCloser;
}

export interface DayStatus {
  day: string;
  currentDay: string;
  // Set when this PC's clock and the business day disagree.
  clockHint: string | null;
  closed: DayClose | null;
  openShifts: Shift[];
  openBills: OpenBill[];
  openTabs: OpenBill[];
}

export interface NightSummary {
  day: string;
  text: string;
  phone: string;
  link: string;
}

export const BELOW = -0.005;

// "Sam · ORANGE_MONEY" reads "Sam · Orange Money".
export function staff_takings_label(label: string): string {
  const at = label.lastIndexOf(" · ");
  return at < 0 ? label : label.slice(0, at + 3) + word(TAKINGS_WORDS, label.slice(at + 3));
}

export const door_line_label = (l: DoorTakings) => (l.currency === "USD" ? "Dollars (cash)" : word(TAKINGS_WORDS, l.method));
export const method_label = (m: string) => word(PAYMENT_METHOD_WORDS, m);

// A drawer's leone lines: what was expected, and what was counted once it is closed.
export function drawer_sums(s: Shift): { expected: number; counted: number | null } {
  const leones = s.methods.filter((m) => m.currency === "LE");
  const sum = (pick: (m: (typeof leones)[number]) => number) => Math.round(leones.reduce((t, m) => t + pick(m), 0) * 100) / 100;
  return { expected: sum((m) => m.expected), counted: s.status === "CLOSED" ? sum((m) => m.counted ?? 0) : null };
}

export interface ChecklistLine {
  done: boolean;
  text: string;
  // the bills that hold the close up, each to open, and to settle or cancel where that closes it
  bills?: OpenBill[];
  // carried tabs that still owe money: done, but worth a look
  warn?: boolean;
}

export const bill_words = (b: OpenBill, money: (n: number) => string) =>
  `#${b.orderNo}${b.label ? ` ${b.label}` : ""} (${money(b.balance)})`;

// Why a bill holds the close up, and the one step offered for it here (none when it must be
// opened or a payment voided elsewhere).
export function blocking_words(b: OpenBill, money: (n: number) => string): { why: string; step: string | null } {
  switch (b.action) {
    case "SETTLE":
      return { why: "its items come to nothing: settle it to close it as paid", step: `Settle #${b.orderNo}` };
    case "CANCEL":
      return { why: "nothing is on it", step: `Cancel #${b.orderNo}` };
    case "VOID_PAYMENT":
      return { why: "money was paid on it but nothing is left on it: a manager voids the payment (Sales)", step: null };
    default:
      return { why: `${money(b.balance)} still to pay: open it to take the payment`, step: null };
  }
}

// What stands between the day and its close, as the close dialog lists it.
export function close_checklist(status: DayStatus, money: (n: number) => string): { lines: ChecklistLine[]; can_close: boolean } {
  const lines: ChecklistLine[] = [];
  // Not a bar to closing, but a wrong date would put the next sales on the wrong night.
  if (status.clockHint) lines.push({ done: false, text: `The business day is ${status.currentDay}, but ${status.clockHint}.` });
  const drawers = status.openShifts;
  lines.push(
    drawers.length === 0
      ? { done: true, text: "Every drawer is cashed up." }
      : { done: false, text: `Cash up first: ${drawers.map((s) => s.userName).join(", ")} (Money → Drawers).` },
  );
  const bills = status.openBills;
  lines.push(
    bills.length === 0
      ? { done: true, text: "Every bill is settled." }
      : { done: false, text: "Settle or cancel first:", bills },
  );
  const tabs = status.openTabs;
  const owed = tabs.reduce((sum, t) => sum + Math.max(0, t.balance), 0);
  if (tabs.length > 0)
    lines.push({
      done: true,
      warn: owed > 0,
      text:
        `${tabs.length} running tab(s) carry on to the next day: ${tabs.map((t) => `${t.label} (${money(t.balance)})`).join(", ")}.` +
        (owed > 0 ? ` ${money(owed)} is still owed on them.` : ""),
    });
  return { lines, can_close: drawers.length === 0 && bills.length === 0 };
}

export const long_day = (day: string, year = true) =>
  new Date(`${day}T00:00:00`).toLocaleDateString(undefined, {
    weekday: "long",
    day: "numeric",
    month: "long",
    ...(year ? { year: "numeric" } : {}),
  });

export const date_and_time = (iso: string) =>
  new Date(iso).toLocaleString(undefined, { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
