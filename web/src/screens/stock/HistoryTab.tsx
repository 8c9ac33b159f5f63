// Every movement of stock, newest first, for one item or place or all of them.
import { format_quantity } from "../../lib/quantity";
import { use_read } from "../../lib/read";
import { use_money } from "../../lib/venue";
import { MOVE_KIND_WORDS, word } from "../../lib/words";
import { Field, IdSelect } from "../../ui/form";
import { ReadFailed } from "../../ui/ReadFailed";
import { day_and_time, type StockOverview } from "./stock";

interface StockMove {
  id: number;
  kind: string;
  item: string;
  location: string;
  quantity: number;
  baseUnit: string;
  value: number;
  note: string;
  detail: string;
  by: string | null;
  at: string;
}

export function moves_url(item: number | null, location: number | null): string {
  const query = new URLSearchParams();
  if (item !== null) query.set("item", String(item));
  if (location !== null) query.set("location", String(location));
  const q = query.toString();
  return q ? `/api/stock/moves?${q}` : "/api/stock/moves";
}

interface HistoryTabProps {
  stock: StockOverview;
  item: number | null;
  location: number | null;
  on_filter: (item: number | null, location: number | null) => void;
}

export function HistoryTab({ stock, item, location, on_filter }: HistoryTabProps) {
  const money = use_money();
  const moves = use_read<StockMove[]>(moves_url(item, location));
  const change = (m: StockMove) => {
    const known = stock.items.find((i) => i.name === m.item);
    const text = known ? format_quantity(m.quantity, known.baseUnit, known.units) : `${m.quantity} ${m.baseUnit}`;
    return m.quantity > 0 ? `+${text}` : text;
  };

  return (
    <div class="tab-body">
      <div class="form-grid">
        <Field label="Item">
          <IdSelect value={item} rows={stock.items} none="Every item" on_change={(id) => on_filter(id, location)} />
        </Field>
        <Field label="Where">
          <IdSelect value={location} rows={stock.locations} none="Everywhere" on_change={(id) => on_filter(item, id)} />
        </Field>
      </div>
      {moves.error && <ReadFailed message={moves.error} on_retry={moves.reload} />}
      {moves.data === null ? (
        !moves.error && <p class="muted">Loading…</p>
      ) : moves.data.length === 0 ? (
        <p class="muted">Nothing has moved yet.</p>
      ) : (
        <table class="table">
          <thead>
            <tr>
              <th>When</th>
              <th>What</th>
              <th>Item</th>
              <th>Where</th>
              <th>Change</th>
              <th>Value</th>
              <th>By</th>
            </tr>
          </thead>
          <tbody>
            {moves.data.map((m) => (
              <tr key={m.id}>
                <td>{day_and_time(m.at)}</td>
                <td>
                  {word(MOVE_KIND_WORDS, m.kind)}
                  <div class="muted small">
                    {m.detail}
                    {m.note && ` · ${m.note}`}
                  </div>
                </td>
                <td>{m.item}</td>
                <td>{m.location}</td>
                <td class={m.quantity < 0 ? "short" : undefined}>{change(m)}</td>
                <td>{money(m.value)}</td>
                <td>{m.by ?? "—"}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
