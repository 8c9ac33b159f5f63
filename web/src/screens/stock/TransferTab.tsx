// Moving stock from one place to another, usually from the store room to a bar.
import { WriteNote } from "../../ui/WriteNote";
import { useState } from "preact/hooks";
import { format_quantity } from "../../lib/quantity";
import { Done, ErrorLine, Field, IdSelect, value_of } from "../../ui/form";
import { complete, lines_words, use_lines, use_stock_write } from "./lines";
import { RemoveLine } from "./RemoveLine";
import { QuantityEntry } from "./QuantityEntry";
import { active, first_of_kind, on_hand_at, type StockOverview } from "./stock";

// To: the first bar, else the second place, else the first.
function first_target(places: StockOverview["locations"]): number | null {
  return (places.find((p) => p.kind === "BAR") ?? places[1] ?? places[0])?.id ?? null;
}

const TRANSFERS = "/api/stock/transfers";

export function TransferTab({ stock, reload }: { stock: StockOverview; reload: () => void }) {
  const places = active(stock.locations);
  const [from, set_from] = useState<number | null>(() => first_of_kind(places, "STORE")?.id ?? null);
  const [to, set_to] = useState<number | null>(() => first_target(places));
  const [note, set_note] = useState("");
  const { lines, change, add, remove, clear } = use_lines();
  const body = {
    fromLocationId: from,
    toLocationId: to,
    note,
    lines: complete(lines).map((l) => ({ stockItemId: l.itemId, quantity: l.quantity })),
  };
  const { error, saying, done, busy, refuse, send } = use_stock_write(reload, [TRANSFERS, body]);

  const same_place = from === to;
  const there = active(stock.items).filter((i) => on_hand_at(i, from) > 0);
  const item_of = (id: number | null) => stock.items.find((i) => i.id === id);
  const name_of = (id: number | null) => places.find((p) => p.id === id)?.name ?? "";

  const move = async () => {
    if (body.lines.length === 0) return refuse("Add what's being moved.");
    const what = `${lines_words(body.lines, stock.items)}, ${name_of(from)} → ${name_of(to)}`;
    await send(TRANSFERS, body, {
      same: { fromLocationId: from, toLocationId: to, lines: body.lines },
      said: (a: { transferNo: number }) => `Transfer no. ${a.transferNo} saved.`,
      words: (a) => `${a ? `Transfer no. ${a.transferNo}` : "The transfer"} (${what}) went through`,
      saved: () => {
        clear();
        set_note("");
      },
    });
  };

  return (
    <div class="tab-body">
      <div class="form-grid">
        <Field label="From">
          <IdSelect value={from} rows={places} on_change={set_from} />
        </Field>
        <Field label="To">
          <IdSelect value={to} rows={places} on_change={set_to} />
        </Field>
      </div>
      {same_place && <p class="warning">Choose two different places.</p>}
      {lines.map((l, n) => {
        const item = item_of(l.itemId);
        const held = item ? on_hand_at(item, from) : 0;
        return (
          <fieldset key={l.key} class="stock-line" aria-label={`Line ${n + 1}`}>
            <IdSelect
              aria-label="Item"
              value={l.itemId}
              rows={there}
              none="Choose an item…"
              label_of={(i) => `${i.name} (${format_quantity(on_hand_at(i, from), i.baseUnit, i.units)} there)`}
              on_change={(id) => change(l.key, { itemId: id, quantity: null })}
            />
            {item && (
              <QuantityEntry
                key={item.id}
                item={item}
                label="How many"
                value={l.quantity}
                on_change={(quantity) => change(l.key, { quantity })}
              />
            )}
            {item && l.quantity !== null && l.quantity > held && <span class="short small">more than is there</span>}
            <RemoveLine shown={lines.length > 1} on_remove={() => remove(l.key)} />
          </fieldset>
        );
      })}
      <Field label="Note (optional)">
        <input value={note} onInput={(e) => set_note(value_of(e))} />
      </Field>
      <WriteNote text={saying} />
      <ErrorLine text={error} />
      <Done text={done} />
      <div class="actions start">
        <button type="button" class="button" onClick={add}>
          Another item
        </button>
        <button type="button" class="button primary" disabled={busy || same_place} onClick={move}>
          Move it
        </button>
      </div>
    </div>
  );
}
