// Lines tapped on a bill but not sent yet, kept on this device for the person who tapped them
// while they are signed out (by the idle timer or Lock), with the bill they belong to. They
// come back when that person signs in again here; nobody else sees or sends them.
import { read_local, write_local } from "./storage";

export interface KeptLine {
  key: string;
  menuItemId: number;
  quantity: number;
  modifierIds: number[];
  note: string;
  name: string;
  unitPrice: number;
  modifierNames: string[];
}

export interface KeptLines {
  // the server's bill, or null for a bill opened while the main computer couldn't be reached
  orderId: number | null;
  // that bill's opening request, for a bill the server doesn't have yet
  create: { clientRef: string } | null;
  lines: KeptLine[];
}

const key_of = (person_id: number) => `tapfold.kept.${person_id}`;

const is_int = (v: unknown): v is number => Number.isSafeInteger(v);
const is_line = (l: any): l is KeptLine =>
  typeof l?.key === "string" &&
  is_int(l.menuItemId) &&
  typeof l.quantity === "number" &&
  l.quantity > 0 &&
  Array.isArray(l.modifierIds) &&
  l.modifierIds.every(is_int) &&
  typeof l.note === "string" &&
  typeof l.name === "string" &&
  typeof l.unitPrice === "number" &&
  Array.isArray(l.modifierNames) &&
  l.modifierNames.every((n: unknown) => typeof n === "string");

export function kept_lines(person_id: number): KeptLines | null {
  try {
    const k = JSON.parse(read_local(key_of(person_id)) ?? "null");
    const bill_ok = (is_int(k?.orderId) && k.orderId > 0 && k.create === null) ||
      (k?.orderId === null && typeof k?.create?.clientRef === "string");
    if (!bill_ok || !Array.isArray(k.lines) || !k.lines.every(is_line) || k.lines.length === 0) return null;
    return { orderId: k.orderId, create: k.create, lines: k.lines };
  } catch {
    return null;
  }
}

// How many items the person has kept here: the sign-in screen tells them.
export function kept_count(person_id: number): number {
  return (kept_lines(person_id)?.lines ?? []).reduce((n, l) => n + l.quantity, 0);
}

// Keeps the person's unsent lines (none forgets them); written on every change, so a sign-out
// at any moment finds them kept.
export function keep_lines(person_id: number, kept: KeptLines | null): void {
  write_local(key_of(person_id), kept && kept.lines.length > 0 ? JSON.stringify(kept) : null);
}

// The person's kept lines, taken back by the orders screen.
export function take_kept_lines(person_id: number): KeptLines | null {
  const kept = kept_lines(person_id);
  write_local(key_of(person_id), null);
  return kept;
}
