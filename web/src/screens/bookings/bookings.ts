// Table bookings, events and their deposits as the server sends them, and the few rules the
// screen applies itself: grouping by date, the suggested deposit and the money dialog's sums.

export interface Deposit {
  id: number;
  receiptNo: number;
  method: string;
  currency: "LE" | "USD";
  amount: number;
  fxTendered: number | null;
  takenBy: string | null;
  voided: boolean;
  voidReason: string;
  used: number;
  // the reference of the device that took it
  clientRef?: string | null;
}

export interface DepositReceipt {
  depositId: number;
  receiptNo: number;
  change: number;
  changeUsd: number;
}

export type BookingStatus = "BOOKED" | "SEATED" | "CANCELLED" | "NO_SHOW";

export interface Reservation {
  id: number;
  name: string;
  phone: string;
  date: string;
  time: string;
  guests: number;
  tableId: number | null;
  tableName: string | null;
  areaId: number | null;
  areaName: string | null;
  minSpend: number;
  note: string;
  status: BookingStatus;
  depositPaid: number;
  deposits: Deposit[];
  orderId: number | null;
  orderNo: number | null;
}

export interface BookingEvent {
  id: number;
  name: string;
  kind: string;
  date: string;
  startTime: string;
  doorFee: number | null;
  packagePrice: number;
  guests: number;
  contactName: string;
  phone: string;
  note: string;
  status: "BOOKED" | "DONE" | "CANCELLED";
  depositPaid: number;
  balance: number;
  orderId: number | null;
  orderNo: number | null;
  orderStatus: string | null;
  doorPeople: number;
  doorTakings: number;
  deposits: Deposit[];
}

export const EVENT_KINDS = ["KARAOKE", "PARTY", "BIRTHDAY", "GROUP", "OTHER"] as const;

export const BOOKING_CHIPS: Readonly<Record<BookingStatus, string>> = {
  BOOKED: "chip-booked",
  SEATED: "chip-in",
  CANCELLED: "chip-cancel",
  NO_SHOW: "chip-out",
};

// Rows in the server's order, grouped by date in order of first appearance.
export function by_date<T extends { date: string }>(rows: readonly T[]): { date: string; rows: T[] }[] {
  const groups = new Map<string, T[]>();
  for (const r of rows) {
    const g = groups.get(r.date);
    if (g) g.push(r);
    else groups.set(r.date, [r]);
  }
  return [...groups].map(([date, rows]) => ({ date, rows }));
}

// Half the minimum spend, while nothing has been paid.
export const suggested_deposit = (r: Reservation): number | null =>
  r.minSpend > 0 && r.depositPaid <= 0 ? Math.round(r.minSpend / 2) : null;

// Deposits are taken while there is no package, or while some of it is still owed.
export const event_takes_deposit = (e: BookingEvent) => e.status === "BOOKED" && (e.packagePrice <= 0 || e.balance > 0.004);

export interface MoneyForm {
  method: string;
  usd: boolean;
  amount: string;
  dollars: string;
  cash: string;
  reference: string;
  change_in_usd: boolean;
}

const number_of = (text: string) => (text.trim() === "" ? 0 : Number(text) || 0);

// Dollars: what they are worth, and the deposit they make (the amount typed, else their worth
// up to the most the booking may take).
export function dollar_deposit(form: MoneyForm, rate: number, max: number | null): { worth: number; deposit: number } {
  const worth = Math.round(number_of(form.dollars) * rate * 100) / 100;
  const typed = form.amount.trim() !== "";
  const deposit = typed ? number_of(form.amount) : max !== null ? Math.min(worth, max) : worth;
  return { worth, deposit };
}

// The body of a deposit (`MoneyIn`).
export function deposit_body(form: MoneyForm, rate: number | null, max: number | null) {
  if (form.usd) {
    const { deposit } = dollar_deposit(form, rate ?? 0, max);
    return { method: "CASH", currency: "USD", amount: deposit, tenderedUsd: number_of(form.dollars), changeInUsd: form.change_in_usd };
  }
  const cash = number_of(form.cash);
  return {
    method: form.method,
    amount: number_of(form.amount),
    ...(form.method === "CASH" && cash > 0 ? { tendered: cash } : {}),
    reference: form.reference.trim(),
  };
}
