// Cash drawers as the server sends them, and what the drawers screen works out from them: the
// lines to count, the lines to show, and the words for a count's result.
import type { Role } from "../../lib/roles";
import { BALANCED_COLOUR, OVER_COLOUR, SHORT_COLOUR } from "../../lib/words";

export type DrawerMethod = "CASH" | "ORANGE_MONEY" | "AFRIMONEY" | "CARD" | "CASH_USD";

export interface MethodLine {
  method: DrawerMethod;
  currency: "LE" | "USD";
  takings: number;
  payments: number;
  expected: number;
  counted: number | null;
  difference: number | null;
}

export interface Shift {
  id: number;
  userId: number;
  userName: string;
  role: Role;
  businessDay: string;
  status: "OPEN" | "CLOSED";
  openingFloat: number;
  openingFloatUsd: number;
  openedAt: string;
  openedBy: string | null;
  closedAt: string | null;
  closedBy: string | null;
  note: string;
  barName: string | null;
  isDoor: boolean;
  takingsTotal: number;
  openBills: number;
  openOwed: number;
  soldBills: number;
  soldTotal: number;
  difference: number | null;
  differenceUsd: number | null;
  methods: MethodLine[];
}

const COUNT_ORDER: readonly DrawerMethod[] = ["CASH", "ORANGE_MONEY", "AFRIMONEY", "CARD", "CASH_USD"];

export const BALANCED_WITHIN = 0.005;

export type Verdict = "short" | "over" | "balanced";

export const VERDICT_COLOURS: Record<Verdict, string> = { short: SHORT_COLOUR, over: OVER_COLOUR, balanced: BALANCED_COLOUR };

// The words for a count's difference: nothing before it is counted.
export function count_result(d: number | null, format: (amount: number) => string): { words: string; verdict: Verdict } | null {
  if (d === null) return null;
  if (Math.abs(d) < BALANCED_WITHIN) return { words: "Balanced", verdict: "balanced" };
  return d < 0 ? { words: `Short by ${format(-d)}`, verdict: "short" } : { words: `Over by ${format(d)}`, verdict: "over" };
}

export const has_dollar_difference = (s: Shift) => s.differenceUsd !== null && Math.abs(s.differenceUsd) >= BALANCED_WITHIN;

const blank_line = (method: DrawerMethod): MethodLine => ({
  method,
  currency: method === "CASH_USD" ? "USD" : "LE",
  takings: 0,
  payments: 0,
  expected: 0,
  counted: null,
  difference: null,
});

export const cash_line = (s: Shift) => s.methods.find((m) => m.method === "CASH") ?? blank_line("CASH");

function in_order(s: Shift, keep: (m: MethodLine) => boolean): MethodLine[] {
  return COUNT_ORDER.map((method) => s.methods.find((m) => m.method === method) ?? blank_line(method)).filter(
    (m) => m.method === "CASH" || keep(m),
  );
}

// What a cash-up asks to count: cash always, the others once they took something, dollars
// also while a dollar float is expected back.
export const lines_to_count = (s: Shift) =>
  in_order(s, (m) => m.payments > 0 || (m.method === "CASH_USD" && m.expected > 0));

// The lines of an open drawer's takings.
export const takings_lines = (s: Shift) => in_order(s, (m) => m.payments > 0);

// The lines of a closed drawer's result.
export const result_lines = (s: Shift) => in_order(s, (m) => m.payments > 0 || (m.counted ?? 0) > 0);

// A line's amounts are in dollars on the dollar line, in the venue's money elsewhere.
export const line_format = (m: MethodLine, money: (n: number) => string, dollars: (n: number) => string) =>
  m.method === "CASH_USD" ? dollars : money;

// Who the managers' "Open a drawer" starts with: the first person without an open drawer tonight.
export function first_without_drawer(staff: readonly { id: number }[], drawers: readonly Shift[], me: number): number {
  const open = new Set(drawers.filter((d) => d.status === "OPEN").map((d) => d.userId));
  return staff.find((p) => !open.has(p.id))?.id ?? me;
}

// The counts a cash-up sends: every line's number, 0 for what is not one.
export function counts_body(entered: Record<string, string>): Record<string, number> {
  return Object.fromEntries(
    Object.entries(entered).map(([method, text]) => {
      const n = Number(text);
      return [method, text.trim() !== "" && Number.isFinite(n) ? n : 0];
    }),
  );
}
