// The lines of a delivery or a transfer while they are typed, and how the stock forms send.
import { useRef, useState } from "preact/hooks";
import { use_action } from "../../lib/action";
import { post_once, SAVE_AGAIN, use_intent } from "../../lib/sure_write";
import { format_quantity, round4, type Unit } from "../../lib/quantity";
import type { StockItem } from "./stock";

// A stock form's change: the device's own refusal or the server's on the error line, what went
// through on the done line, and the stock read again after it.
export function use_stock_write(reload: () => void, shows: [url: string, body: Record<string, unknown>]) {
  const [error, set_error] = useState<string | null>(null);
  const [done, set_done] = useState<string | null>(null);
  // saving, or checking an earlier one first
  const [saying, say] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const refuse = (message: string) => {
    set_done(null);
    set_error(message);
  };
  const finish = <T>(answer: T, how: StockSend<T>) => {
    set_error(null);
    set_done(how.said(answer));
    how.saved();
    reload();
  };
  // The form still shows the write whose answer was lost, found in the background to have gone
  // through: it ends as if the answer had come. One held back while an earlier identical one
  // couldn't be asked about says what became of that one.
  const told = useRef<((answer: unknown) => void) | null>(null);
  const intent = use_intent((answer: unknown) => told.current?.(answer), shows, refuse);
  // A write whose answer was lost is asked about: saving the same form again is that very save,
  // answered from the first; the form clears only once its own write went through, and keeps
  // what was typed when it was not sent.
  const send = async <T>(url: string, body: Record<string, unknown>, how: StockSend<T>): Promise<void> => {
    set_done(null);
    told.current = (a) => finish(a as T, how);
    let answer: T;
    if (await run(async () => (answer = await post_once<T>(url, body, intent, { words: how.words, again: SAVE_AGAIN, same: how.same, say }))))
      finish(answer!, how);
    else reload();
  };
  return { error, saying, done, busy, refuse, send };
}

interface StockSend<T> {
  // what the write records, by which an earlier one is the same: its place(s), items and
  // quantities, not a note, price or reason
  same: Record<string, unknown>;
  // the done line for the answer
  said: (answer: T) => string;
  // what clears the form once its write went through
  saved: () => void;
  // the write's news should it turn out to have gone through after the form left it
  words: (answer: T | null) => string;
}

// What a form's lines record, by which an earlier write is the same one.
export const items_and_quantities = (lines: readonly { stockItemId: number; quantity: number }[]) =>
  lines.map((l) => ({ stockItemId: l.stockItemId, quantity: l.quantity }));

// "2 crates of Star Beer, 6 bottles of Tonic" for a stock form's lines.
export function lines_words(lines: readonly { stockItemId: number; quantity: number }[], items: readonly StockItem[]): string {
  return lines
    .map((l) => {
      const item = items.find((i) => i.id === l.stockItemId);
      return item ? `${format_quantity(l.quantity, item.baseUnit, item.units)} of ${item.name}` : "";
    })
    .filter(Boolean)
    .join(", ");
}

export interface Line {
  key: number;
  itemId: number | null;
  quantity: number | null;
  // delivery lines only: the price and the unit it is for
  price: string;
  per: string;
}

export function use_lines() {
  const next = useRef(1);
  const fresh = (): Line => ({ key: next.current++, itemId: null, quantity: null, price: "", per: "" });
  const [lines, set_lines] = useState<Line[]>(() => [fresh()]);
  return {
    lines,
    change: (key: number, patch: Partial<Line>) =>
      set_lines((ls) => ls.map((l) => (l.key === key ? { ...l, ...patch } : l))),
    add: () => set_lines((ls) => [...ls, fresh()]),
    remove: (key: number) => set_lines((ls) => (ls.length > 1 ? ls.filter((l) => l.key !== key) : ls)),
    clear: () => set_lines([fresh()]),
  };
}

// Lines that say what and how much.
export const complete = (lines: readonly Line[]) =>
  lines.filter((l): l is Line & { itemId: number; quantity: number } => l.itemId !== null && l.quantity !== null);

// The price of one base unit when the price is for `per` (a bigger unit's name, or the base unit).
export function unit_cost(price: string, per: string, units: readonly Unit[]): number {
  const p = Number(price);
  if (price.trim() === "" || !Number.isFinite(p)) return 0;
  const factor = units.find((u) => u.name === per)?.factor ?? 1;
  return p / factor;
}

export const sent_unit_cost = (cost: number) => round4(cost);
