// What the payment dialog works out for the person at the till from the server's numbers: the
// share per person, the change, and the dollar conversion. The server does the bill itself.
import { owes, type OrderDetail, type PaymentLine } from "../../lib/bill";
import { dollar_change } from "../../lib/dollar_change";
import { change_text, format_dollars } from "../../lib/format";
import { PAYMENT_METHOD_WORDS, word } from "../../lib/words";

export const cents = (x: number) => Math.round(x * 100) / 100;

// Up to the next cent; the tiny float error of a division never adds a cent of its own.
export const cents_up = (x: number) => Math.ceil(Math.round(x * 100 * 1e6) / 1e6) / 100;

export const amount_of = (text: string) => {
  const n = Number(text.trim());
  return text.trim() === "" || !Number.isFinite(n) ? 0 : n;
};

export function equal_share(balance: number, shares: number): number {
  return shares <= 1 ? balance : Math.min(balance, cents_up(balance / shares));
}

export function cash_change(tendered: number, amount: number): number {
  return tendered > amount ? cents(tendered - amount) : 0;
}

export interface DollarFigures {
  worth: number;
  applied: number;
  change_le: number;
  // the change given in dollars, and the rest of it in leones, as the server records them
  change_usd: number;
  change_usd_rest: number;
  needed: number;
}

export function dollar_figures(dollars: number, amount: number, rate: number | null): DollarFigures {
  const worth = rate ? cents(cents(dollars) * rate) : 0;
  const applied = Math.min(worth, amount);
  const change_le = Math.max(0, cents(worth - applied));
  const change = rate ? dollar_change(change_le, rate) : { usd: 0, rest: 0 };
  return {
    worth,
    applied,
    change_le,
    change_usd: change.usd,
    change_usd_rest: change.rest,
    needed: rate ? cents_up(amount / rate) : 0,
  };
}

const NOTES = [5, 10, 20, 50, 100, 500, 1000, 5000, 10000];

export function cash_suggestions(amount: number): number[] {
  const out = [amount];
  for (const size of NOTES) {
    if (out.length >= 5) break;
    const up = Math.ceil(cents(amount / size)) * size;
    if (up > amount && !out.includes(up)) out.push(up);
  }
  return out.sort((a, b) => a - b);
}

export function dollar_suggestions(needed: number): number[] {
  return [needed, ...[1, 5, 10, 20, 50, 100].filter((d) => d > needed).slice(0, 4)];
}

// The change given with a payment: "Le5,000", "$2", or both joined by " + "; empty without.
export function change_words(p: PaymentLine, money: (n: number) => string): string {
  return change_text(p.changeGiven, p.fxChange, money);
}

export function payment_words(payments: PaymentLine[], money: (n: number) => string): string {
  return payments
    .filter((p) => !p.voided)
    .map((p) => {
      if (p.depositId !== null) return `Deposit ${money(p.amount)}`;
      if (p.currency === "USD") return `Dollars ${format_dollars(p.fxTendered ?? 0)} (${money(p.amount)})`;
      return `${word(PAYMENT_METHOD_WORDS, p.method)} ${money(p.amount)}`;
    })
    .join(", ");
}

// What the payment dialog shows of the bill as last read: the form only while the bill still
// owes something. A bill found paid was paid by this dialog when the payment of its last confirm,
// still unanswered or unsure, is on it; it holds this dialog's payment when one of its confirms'
// references (`refs`, the last one last) is on it, whoever paid the rest; else it was paid on
// another device.
export type PayView = "form" | "paid here" | "paid with ours" | "paid elsewhere" | "nothing to pay";

// The payments on the bill taken under one of these references, and the latest of them.
export const own_payments = (bill: OrderDetail, refs: readonly string[]) =>
  bill.payments.filter((p) => !p.voided && p.clientRef != null && refs.includes(p.clientRef));
export const own_payment = (bill: OrderDetail, refs: readonly string[]) => own_payments(bill, refs).at(-1);

export function pay_view(bill: OrderDetail, refs: readonly string[], unanswered: boolean): PayView {
  if (bill.status === "PAID") {
    const ours = own_payment(bill, refs);
    if (!ours) return "paid elsewhere";
    return unanswered && ours.clientRef === refs.at(-1) ? "paid here" : "paid with ours";
  }
  return bill.status === "OPEN" && owes(bill.totals.balance) ? "form" : "nothing to pay";
}
