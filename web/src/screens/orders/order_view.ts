// How the orders screen names and shows a bill, and the lines not sent yet.
import type { OrderDetail } from "../../lib/bill";
import { local_order_id, type RoundItem } from "../../lib/outbox";
import { ORDER_KIND_WORDS, word } from "../../lib/words";
import { cents_up } from "./pay_math";

export interface NewOrderBody {
  kind: string;
  label?: string;
  covers?: number;
  note?: string;
  tableId?: number | null;
  barId: number | null;
  clientRef: string;
}

export function order_title(bill: Pick<OrderDetail, "kind" | "label" | "orderNo">): string {
  const kind = word(ORDER_KIND_WORDS, bill.kind);
  if (bill.label) return `${kind} ${bill.label}`;
  return bill.orderNo ? `${kind} #${bill.orderNo}` : kind;
}

// The bill's tab on a phone, which has room for the first words only: the number goes first, so
// two bills whose names start alike are told apart there.
export function bill_tab_words(bill: Pick<OrderDetail, "kind" | "label" | "orderNo">): string {
  return bill.label && bill.orderNo ? `#${bill.orderNo} ${order_title(bill)}` : order_title(bill);
}

export function age_text(opened_at: string, now = Date.now()): string {
  const minutes = Math.max(0, Math.floor((now - new Date(opened_at).getTime()) / 60_000)) || 0;
  return minutes < 60 ? `${minutes} min` : `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

export function tile_hue(name: string): number {
  let hue = 0;
  for (const ch of name) hue = (hue * 31 + ch.charCodeAt(0)) % 360;
  return hue;
}

// A bill opened on this device that the main computer doesn't have yet.
export function placeholder_order(body: NewOrderBody, queued_at: string, person: { id: number; name: string }): OrderDetail {
  return {
    id: local_order_id(body.clientRef),
    orderNo: 0,
    kind: body.kind,
    label: body.label ?? "",
    status: "OPEN",
    covers: body.covers ?? 0,
    note: body.note ?? "",
    businessDay: "",
    barId: body.barId ?? null,
    barName: null,
    openedBy: person.name,
    openedById: person.id,
    openedAt: queued_at,
    closedAt: null,
    tableId: body.tableId ?? null,
    billRequestedAt: null,
    mergedIntoId: null,
    mergedIntoOrderNo: null,
    usdRate: null,
    lines: [],
    payments: [],
    discount: { amount: 0, reason: "", approvedBy: null, at: null },
    booking: null,
    totals: { subtotal: 0, discount: 0, serviceRate: 0, service: 0, taxRate: 0, taxInclusive: true, tax: 0, total: 0, paid: 0, balance: 0 },
  };
}

export interface UnsentLine extends RoundItem {
  key: string;
  name: string;
  unitPrice: number;
  modifierNames: string[];
}

// A round sent from its bill whose answer hasn't come yet.
export interface RoundOnWay {
  ref: string;
  lines: UnsentLine[];
}

let next_key = 0;

// A plain line (no options, no note) joins a plain unsent line of the same item.
export function add_line(lines: UnsentLine[], line: Omit<UnsentLine, "key">): UnsentLine[] {
  const plain = line.modifierIds.length === 0 && line.note === "";
  const same = plain
    ? lines.findIndex((l) => l.menuItemId === line.menuItemId && l.modifierIds.length === 0 && l.note === "")
    : -1;
  if (same < 0) return [...lines, { ...line, key: `u${++next_key}` }];
  return lines.map((l, i) => (i === same ? { ...l, quantity: l.quantity + line.quantity } : l));
}

// The unsent lines once these went: a line tapped again meanwhile keeps what was added.
export const less_sent = (lines: UnsentLine[], sent: UnsentLine[]) =>
  lines.flatMap((l) => {
    const left = l.quantity - (sent.find((s) => s.key === l.key)?.quantity ?? 0);
    return left > 0 ? [{ ...l, quantity: left }] : [];
  });

export const round_summary = (lines: { quantity: number; name: string }[]) =>
  lines.map((l) => `${l.quantity} ${l.name}`).join(", ");

export const unsent_total = (lines: UnsentLine[]) =>
  Math.round(lines.reduce((s, l) => s + l.quantity * l.unitPrice, 0) * 100) / 100;

export const balance_in_dollars = (balance: number, rate: number) => cents_up(balance / rate);

export function items_words(lines: { quantity: number }[]): string {
  const count = lines.reduce((n, l) => n + l.quantity, 0);
  return `${count} ${count === 1 ? "item" : "items"}`;
}

// The send button's words: "Send 3 items · Le120", and "Sending 3 items…" while it goes.
export const send_words = (lines: UnsentLine[], money: (n: number) => string) =>
  `Send ${items_words(lines)} · ${money(unsent_total(lines))}`;

export const sending_words = (lines: UnsentLine[]) => `Sending ${items_words(lines)}…`;

// Why Pay waits while rounds of the bill wait on this device: "2 items are waiting to send — they go first".
export function waiting_words(items: { quantity: number }[]): string {
  const one = items.reduce((n, l) => n + l.quantity, 0) === 1;
  return `${items_words(items)} ${one ? "is" : "are"} waiting to send — ${one ? "it goes" : "they go"} first`;
}

// Other people's rounds waiting on this device, by person: "Wendy's 2 items wait until Wendy
// signs in on this phone".
export function others_words(rounds: { takenBy: { id: number; name: string }; items: { quantity: number }[] }[], me: number): string[] {
  const by_name = new Map<string, { quantity: number }[]>();
  for (const r of rounds) if (r.takenBy.id !== me) by_name.set(r.takenBy.name, [...(by_name.get(r.takenBy.name) ?? []), ...r.items]);
  return [...by_name].map(([name, items]) => {
    const words = items_words(items);
    return `${name}'s ${words} ${words === "1 item" ? "waits" : "wait"} until ${name} signs in on this phone`;
  });
}

// Where a new bill in place of a closed one goes: "at Table T4", "for Tab Sam", "for Bar counter".
export const same_place = (bill: Pick<OrderDetail, "kind" | "label">) =>
  `${bill.kind === "TABLE" ? "at" : "for"} ${order_title({ ...bill, orderNo: 0 })}`;
