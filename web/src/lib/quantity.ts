// Stock quantities are held in an item's base unit (a bottle, a tot, a kilogram) and shown and
// typed in its bigger units as well (crates of 24 bottles).

export interface Unit {
  name: string;
  // how many base units one of it holds
  factor: number;
}

export const round3 = (n: number) => Math.round(n * 1000) / 1000;
export const round4 = (n: number) => Math.round(n * 10000) / 10000;

// The unit's name for that count: bottle, bottles; glass, glasses. A name that already reads
// as a plural (kegs) stays as it is; one ending in "ss" is not a plural.
export function plural_unit(count: number, name: string): string {
  if (count === 1 || count === -1) return name;
  if (/(ss|ch|sh|x)$/.test(name)) return `${name}es`;
  if (name.endsWith("s")) return name;
  return `${name}s`;
}

const largest_first = (units: readonly Unit[]) => [...units].sort((a, b) => b.factor - a.factor);

// A whole number as it is; otherwise up to 3 decimals without trailing zeros.
const plain = (n: number) => String(round3(n));

// 50 bottles with crates of 24: "2 crates 2 bottles"; negative quantities lead with "−".
export function format_quantity(q: number, base_unit: string, units: readonly Unit[] = []): string {
  let r = round3(Math.abs(q));
  const sign = q < 0 && r > 0 ? "−" : "";
  const parts: string[] = [];
  for (const unit of largest_first(units)) {
    if (!(unit.factor > 0)) continue;
    const n = Math.floor(r / unit.factor + 1e-9);
    if (n > 0) {
      parts.push(`${n} ${plural_unit(n, unit.name)}`);
      r = round3(r - n * unit.factor);
    }
  }
  if (r > 0 || parts.length === 0) parts.push(`${plain(r)} ${plural_unit(r, base_unit)}`);
  return sign + parts.join(" ");
}

// The boxes of a quantity entry, largest unit first and the base unit last.
export function entry_boxes(base_unit: string, units: readonly Unit[]): Unit[] {
  return [...largest_first(units), { name: base_unit, factor: 1 }];
}

// What the boxes hold in base units: null when every box is empty; an unreadable box counts 0.
export function quantity_of(texts: readonly string[], boxes: readonly Unit[]): number | null {
  if (texts.every((t) => (t ?? "").trim() === "")) return null;
  let sum = 0;
  boxes.forEach((box, i) => {
    const n = Number(texts[i] ?? "");
    if (Number.isFinite(n)) sum += n * box.factor;
  });
  return round3(sum);
}
