// The lines of a delivery or a transfer while they are typed, and how the stock forms send.
import { useRef, useState } from "preact/hooks";
import { use_action } from "../../lib/action";
import { api } from "../../lib/api";
import { post_once } from "../../lib/sure_write";
import { round4, type Unit } from "../../lib/quantity";

// A stock form's change: the device's own refusal or the server's on the error line, what went
// through on the done line, and the stock read again after it.
export function use_stock_write(reload: () => void) {
  const [error, set_error] = useState<string | null>(null);
  const [done, set_done] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const refuse = (message: string) => {
    set_done(null);
    set_error(message);
  };
  // true once it went through. A kept write whose answer was lost is settled before the next:
  // saving the same form again is answered from the first and stocks nothing twice, and an
  // earlier other one found to have gone through is told apart and keeps this form for a new try.
  const send = async <T>(url: string, body: Record<string, unknown>, said: (answer: T) => string, kept = true): Promise<boolean> => {
    set_done(null);
    let answer: T | undefined;
    const post = () => (kept ? post_once<T>(url, body) : api.post<T>(url, body));
    if (!(await run(async () => (answer = await post())))) return false;
    reload();
    if (kept && answer === undefined) return false;
    set_done(said(answer as T));
    return true;
  };
  return { error, done, busy, refuse, send };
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
