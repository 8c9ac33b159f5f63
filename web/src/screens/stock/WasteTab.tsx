// Writing stock off: broken, spilt, gone off, drunk by staff or given away.
import { WriteNote } from "../../ui/WriteNote";
import { useState } from "preact/hooks";
import { format_quantity } from "../../lib/quantity";
import { use_money } from "../../lib/venue";
import { Done, ErrorLine, Field, IdSelect, handle_submit, value_of } from "../../ui/form";
import { lines_words, use_stock_write } from "./lines";
import { QuantityEntry } from "./QuantityEntry";
import { active, first_of_kind, type StockOverview } from "./stock";

export const WASTE_REASONS = ["Broken", "Spilt", "Expired", "Staff drink", "On the house"] as const;

const WASTE = "/api/stock/waste";

export function WasteTab({ stock, reload }: { stock: StockOverview; reload: () => void }) {
  const money = use_money();
  const places = active(stock.locations);
  const [place, set_place] = useState<number | null>(() => first_of_kind(places, "BAR")?.id ?? null);
  const [item_id, set_item_id] = useState<number | null>(null);
  const [quantity, set_quantity] = useState<number | null>(null);
  const [reason, set_reason] = useState("");
  const body = { locationId: place, stockItemId: item_id, quantity, reason };
  const { error, saying, done, busy, refuse, send } = use_stock_write(reload, [WASTE, body]);
  const item = stock.items.find((i) => i.id === item_id);

  const write_off = async () => {
    if (!item || quantity === null) return refuse("Choose the item and how much.");
    const said = () =>
      `Wrote off ${format_quantity(quantity, item.baseUnit, item.units)} of ${item.name} (${money(quantity * (item.cost ?? 0))}).`;
    const what = `${lines_words([{ stockItemId: item.id, quantity }], stock.items)} at ${places.find((p) => p.id === place)?.name ?? ""} (${reason.trim()})`;
    await send(WASTE, body, {
      same: { locationId: place, stockItemId: item_id, quantity },
      said,
      words: () => `The write-off of ${what} went through`,
      saved: () => {
        set_quantity(null);
        set_reason("");
      },
    });
  };

  return (
    <form class="tab-body" onSubmit={handle_submit(write_off)}>
      <div class="form-grid">
        <Field label="Where">
          <IdSelect value={place} rows={places} on_change={set_place} />
        </Field>
        <Field label="Item">
          <IdSelect
            value={item_id}
            rows={active(stock.items)}
            none="Choose…"
            on_change={(id) => {
              set_item_id(id);
              set_quantity(null);
            }}
          />
        </Field>
      </div>
      {item && (
        <QuantityEntry key={item.id} item={item} label="How much" value={quantity} on_change={set_quantity} />
      )}
      <div class="chips" role="group" aria-label="Reasons">
        {WASTE_REASONS.map((r) => (
          <button
            key={r}
            type="button"
            class={r === reason ? "chip on" : "chip"}
            aria-pressed={r === reason}
            onClick={() => set_reason(r)}
          >
            {r}
          </button>
        ))}
      </div>
      <Field label="Reason">
        <input required value={reason} onInput={(e) => set_reason(value_of(e))} />
      </Field>
      <WriteNote text={saying} />
      <ErrorLine text={error} />
      <Done text={done} />
      <div class="actions start">
        <button type="submit" class="button primary" disabled={busy}>
          Write it off
        </button>
      </div>
    </form>
  );
}
