// A delivery into one place: what came, how much, at what price.
import { WriteNote } from "../../ui/WriteNote";
import { useState } from "preact/hooks";
import { format_quantity } from "../../lib/quantity";
import { use_money } from "../../lib/venue";
import { Done, ErrorLine, Field, IdSelect, value_of } from "../../ui/form";
import { complete, items_and_quantities, lines_words, sent_unit_cost, unit_cost, use_lines, use_stock_write } from "./lines";
import { RemoveLine } from "./RemoveLine";
import { QuantityEntry } from "./QuantityEntry";
import { active, first_of_kind, type StockItem, type StockOverview } from "./stock";

const largest_unit = (item: StockItem) =>
  item.units.reduce<{ name: string; factor: number } | null>((a, u) => (a && a.factor >= u.factor ? a : u), null)?.name ??
  item.baseUnit;

const RECEIPTS = "/api/stock/receipts";

export function DeliveryTab({ stock, reload }: { stock: StockOverview; reload: () => void }) {
  const money = use_money();
  const places = active(stock.locations);
  const items = active(stock.items);
  const [supplier, set_supplier] = useState<number | null>(null);
  const [place, set_place] = useState<number | null>(() => first_of_kind(places, "STORE")?.id ?? null);
  const [invoice, set_invoice] = useState("");
  const { lines, change, add, remove, clear } = use_lines();

  const item_of = (id: number | null) => stock.items.find((i) => i.id === id);
  const cost_of = (l: (typeof lines)[number]) => {
    const item = item_of(l.itemId);
    return item ? unit_cost(l.price, l.per, item.units) : 0;
  };
  const total = complete(lines).reduce((sum, l) => sum + l.quantity * cost_of(l), 0);

  const body = {
    supplierId: supplier,
    locationId: place,
    invoiceRef: invoice,
    lines: complete(lines).map((l) => ({ stockItemId: l.itemId, quantity: l.quantity, unitCost: sent_unit_cost(cost_of(l)) })),
  };
  const { error, saying, done, busy, refuse, send } = use_stock_write(reload, [RECEIPTS, body]);

  const save = async () => {
    if (body.lines.length === 0) return refuse("Add what was delivered.");
    const what = `${lines_words(body.lines, stock.items)} into ${places.find((p) => p.id === place)?.name ?? ""}`;
    await send(RECEIPTS, body, {
      same: { locationId: place, lines: items_and_quantities(body.lines) },
      said: (a: { receiptNo: number; totalCost: number }) => `Delivery no. ${a.receiptNo} saved: ${money(a.totalCost)}.`,
      words: (a) => `${a ? `Delivery no. ${a.receiptNo}` : "The delivery"} (${what}) went through`,
      saved: () => {
        clear();
        set_invoice("");
      },
    });
  };

  return (
    <div class="tab-body">
      <div class="form-grid">
        <Field label="Supplier">
          <IdSelect value={supplier} rows={active(stock.suppliers)} none="—" on_change={set_supplier} />
        </Field>
        <Field label="Into">
          <IdSelect value={place} rows={places} on_change={set_place} />
        </Field>
        <Field label="Invoice / delivery note no.">
          <input value={invoice} onInput={(e) => set_invoice(value_of(e))} />
        </Field>
      </div>
      {lines.map((l, n) => {
        const item = item_of(l.itemId);
        return (
          <fieldset key={l.key} class="stock-line" aria-label={`Line ${n + 1}`}>
            <IdSelect
              aria-label="Item"
              value={l.itemId}
              rows={items}
              none="Choose an item…"
              on_change={(id) => {
                const chosen = item_of(id);
                change(l.key, { itemId: id, quantity: null, price: "", per: chosen ? largest_unit(chosen) : "" });
              }}
            />
            {item && (
              <>
                <QuantityEntry
                  key={item.id}
                  item={item}
                  label="How many"
                  value={l.quantity}
                  on_change={(quantity) => change(l.key, { quantity })}
                />
                <label class="quantity-box">
                  <input
                    type="number"
                    min="0"
                    step="any"
                    aria-label="Price"
                    placeholder="Price"
                    value={l.price}
                    onInput={(e) => change(l.key, { price: value_of(e) })}
                  />
                </label>
                <select aria-label="Price for" value={l.per} onChange={(e) => change(l.key, { per: value_of(e) })}>
                  {[...item.units.map((u) => u.name), item.baseUnit].map((name) => (
                    <option key={name} value={name}>
                      per {name}
                    </option>
                  ))}
                </select>
                {l.quantity !== null && (
                  <span class="muted small">
                    {format_quantity(l.quantity, item.baseUnit, item.units)} · {money(l.quantity * cost_of(l))}
                  </span>
                )}
              </>
            )}
            <RemoveLine shown={lines.length > 1} on_remove={() => remove(l.key)} />
          </fieldset>
        );
      })}
      <div class="actions spread">
        <button type="button" class="button" onClick={add}>
          Another item
        </button>
        <strong>Total {money(total)}</strong>
      </div>
      <WriteNote text={saying} />
      <ErrorLine text={error} />
      <Done text={done} />
      <div class="actions start">
        <button type="button" class="button primary" disabled={busy} onClick={save}>
          Save the delivery
        </button>
      </div>
      <p class="muted">
        Each item's cost becomes the average of what you had and what you just paid, so margins stay right when prices
        change.
      </p>
    </div>
  );
}
