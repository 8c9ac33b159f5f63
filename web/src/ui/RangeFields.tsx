// A report's range of business days: "From" and "To", each bounded by the other. Until someone
// picks dates the server's own range shows; a pick that is empty or turns the range round is
// ignored.
import { format_date } from "../lib/format";

export interface Range {
  from: string;
  to: string;
}

export function range_text({ from, to }: Range): string {
  return from === to ? format_date(from) : `${format_date(from)} to ${format_date(to)}`;
}

// The range goes with the request only when both ends are set; else the server picks it.
export const range_url = (route: string, range: Range | null) =>
  range && range.from && range.to ? `${route}?from=${range.from}&to=${range.to}` : route;

export function RangeFields({ shown, on_pick }: { shown: Range | null; on_pick: (r: Range) => void }) {
  const pick = (end: keyof Range, value: string) => {
    if (!value || !shown) return;
    const next = { ...shown, [end]: value };
    if (next.from <= next.to) on_pick(next);
  };
  return (
    <>
      <label class="inline">
        From
        <input type="date" value={shown?.from ?? ""} max={shown?.to} onInput={(e) => pick("from", (e.target as HTMLInputElement).value)} />
      </label>
      <label class="inline">
        To
        <input type="date" value={shown?.to ?? ""} min={shown?.from} onInput={(e) => pick("to", (e.target as HTMLInputElement).value)} />
      </label>
    </>
  );
}
