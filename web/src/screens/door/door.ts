// The gate's figures: what an entry costs, what dollars are worth and the change to give.
// The night's totals are the server's; only the entry being made is worked out here.

import { dollar_change } from "../../lib/dollar_change";
import { format_dollars } from "../../lib/format";
import { money_same } from "../../lib/write_identity";

export interface DoorEvent {
  id: number;
  name: string;
  doorFee: number | null;
}

export interface DoorTakingsLine {
  method: string;
  currency: string;
  people: number;
  amount: number;
  usd: number;
}

export interface DoorEntry {
  id: number;
  people: number;
  method: string;
  currency: string;
  amount: number;
  fxTendered: number | null;
  reference: string;
  event: string | null;
  takenBy: string | null;
  takenAt: string;
  voided: boolean;
  voidReason: string;
}

export interface DoorNight {
  day: string;
  people: number;
  nightFee: number;
  events: DoorEvent[];
  paidPeople: number;
  freePeople: number;
  takings: number;
  usdRate: number | null;
  byMethod: DoorTakingsLine[];
  entries: DoorEntry[];
}

export const cents = (n: number) => Math.round(n * 100) / 100;
const LEFT_OVER = 0.004;

export function entry_fee(night: DoorNight, event_id: number | null): number {
  const event = night.events.find((e) => e.id === event_id);
  return event?.doorFee ?? night.nightFee ?? 0;
}

export interface EntryForm {
  event_id: number | null;
  people: number;
  method: string;
  usd: boolean;
  cash: string;
  dollars: string;
  change_in_usd: boolean;
  reference: string;
  free: boolean;
  reason: string;
}

export const NEW_ENTRY: EntryForm = {
  event_id: null,
  people: 1,
  method: "CASH",
  usd: false,
  cash: "",
  dollars: "",
  change_in_usd: false,
  reference: "",
  free: false,
  reason: "",
};

const number_of = (text: string) => (text.trim() === "" ? 0 : Number(text) || 0);

export interface EntryFigures {
  fee: number;
  due: number;
  // dollars: what the dollars typed are worth, and the exact dollars for the due amount
  worth: number;
  exact_usd: number | null;
  short_in_usd: boolean;
  change: number;
  // the change given in dollars, rounded down to the cent, and the rest of it in leones
  change_usd: number | null;
  change_usd_rest: number;
  has_change: boolean;
}

export function entry_figures(night: DoorNight, form: EntryForm): EntryFigures {
  const fee = entry_fee(night, form.event_id);
  const due = cents(fee * form.people);
  const rate = night.usdRate;
  const dollars = number_of(form.dollars);
  const worth = form.usd && rate ? cents(dollars * rate) : 0;
  const change = form.usd ? Math.max(0, cents(worth - due)) : Math.max(0, cents(number_of(form.cash) - due));
  return {
    fee,
    due,
    worth,
    exact_usd: rate ? Math.ceil((due / rate) * 100) / 100 : null,
    short_in_usd: form.usd && dollars > 0 && due - worth > 0.005,
    change,
    change_usd: rate ? dollar_change(change, rate).usd : null,
    change_usd_rest: rate ? dollar_change(change, rate).rest : 0,
    has_change: change > LEFT_OVER,
  };
}

// The body of POST /api/door/entries.
export function entry_body(form: EntryForm, due: number, approval: unknown = null) {
  const own = { people: form.people, eventId: form.event_id, free: form.free, reason: form.reason.trim(), approval };
  if (form.free) return own;
  if (form.usd) return { ...own, method: "CASH", currency: "USD", tenderedUsd: number_of(form.dollars), changeInUsd: form.change_in_usd };
  const cash = number_of(form.cash);
  return {
    ...own,
    method: form.method,
    amount: due,
    reference: form.reference.trim(),
    ...(form.method === "CASH" && cash > 0 ? { tendered: cash } : {}),
  };
}

// What an entry records, by which an earlier one is the same party: the night or event, the
// people, free or not, the method, amount and currency, never the cash or dollars handed over.
export const entry_same = (form: EntryForm, due: number) => ({
  eventId: form.event_id,
  people: form.people,
  free: form.free,
  ...(form.free ? {} : money_same(form.usd ? "CASH" : form.method, due, form.usd)),
});

export const people_words = (n: number) => `${n} ${n === 1 ? "person" : "people"}`;

// The change in dollars as it is given: "$0.62", or "$0.62 + Le0.12" with leones to make it up.
export const dollars_and_rest = (f: EntryFigures, money: (n: number) => string) =>
  `${format_dollars(f.change_usd ?? 0)}${f.change_usd_rest > 0 ? ` + ${money(f.change_usd_rest)}` : ""}`;
