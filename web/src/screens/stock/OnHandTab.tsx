// What is on hand where, for managers: one column per place, the reorder list on demand.
import { useState } from "preact/hooks";
import { format_quantity } from "../../lib/quantity";
import { use_money } from "../../lib/venue";
import { Check, value_of } from "../../ui/form";
import { active, on_hand_at, type StockItem, type StockOverview } from "./stock";

interface OnHandTabProps {
  stock: StockOverview;
  on_history: (item: StockItem) => void;
}

export function OnHandTab({ stock, on_history }: OnHandTabProps) {
  const money = use_money();
  const [search, set_search] = useState("");
  const [reorder_only, set_reorder_only] = useState(false);
  const places = active(stock.locations);
  const items = active(stock.items);
  const low = items.filter((i) => i.low);
  const needle = search.trim().toLowerCase();
  const rows = items.filter((i) => i.name.toLowerCase().includes(needle) && (!reorder_only || i.low));
  const total_value = rows.reduce((sum, i) => sum + (i.value ?? 0), 0);

  return (
    <div class="tab-body">
      {low.length > 0 && (
        <p class="warning">
          Running low: {low.map((i) => i.name).join(", ")}.{" "}
          <button type="button" class="link" onClick={() => set_reorder_only(true)}>
            Show the reorder list
          </button>
        </p>
      )}
      <div class="inline">
        <input
          type="search"
          aria-label="Find an item"
          placeholder="Find an item"
          value={search}
          onInput={(e) => set_search(value_of(e))}
        />
        <Check label="Reorder list only" checked={reorder_only} on_change={set_reorder_only} />
      </div>
      <table class="table">
        <thead>
          <tr>
            <th>Item</th>
            {places.map((p) => (
              <th key={p.id}>{p.name}</th>
            ))}
            <th>Total</th>
            <th>Value</th>
            {reorder_only && <th>Order</th>}
          </tr>
        </thead>
        <tbody>
          {rows.map((i) => (
            <tr key={i.id}>
              <td>
                <button type="button" class="link" title="See every movement" onClick={() => on_history(i)}>
                  {i.name}
                </button>
                {i.low && <span class="low-badge">low</span>}
                <div class="muted small">{i.category}</div>
              </td>
              {places.map((p) => {
                const q = on_hand_at(i, p.id);
                return (
                  <td key={p.id} class={q < 0 ? "short" : undefined}>
                    {q === 0 ? "—" : format_quantity(q, i.baseUnit, i.units)}
                  </td>
                );
              })}
              <td>
                <strong>{format_quantity(i.total ?? 0, i.baseUnit, i.units)}</strong>
              </td>
              <td>{money(i.value ?? 0)}</td>
              {reorder_only && (
                <td>{i.suggestedOrder ? format_quantity(i.suggestedOrder, i.baseUnit, i.units) : "—"}</td>
              )}
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <th colSpan={places.length + 2}>Stock value at cost</th>
            <th>{money(total_value)}</th>
            {reorder_only && <th />}
          </tr>
        </tfoot>
      </table>
    </div>
  );
}
