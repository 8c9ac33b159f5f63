// Stock items: what is counted, the units it comes in, its cost and when to reorder.
import { format_quantity } from "../../lib/quantity";
import { use_money } from "../../lib/venue";
import { EditForm, use_edit } from "../../ui/EditForm";
import { Check, Field, value_of } from "../../ui/form";
import { EditCell } from "../menu/EditCell";
import { number_or_zero, row_class, use_save } from "../menu/menu_setup";
import {
  blank_item,
  item_body,
  item_fields,
  units_label,
  units_of,
  with_spare_row,
  type SetupTabProps,
  type UnitRow,
} from "./stock_setup";

export function StockItemsTab({ stock, ...props }: SetupTabProps) {
  const money = use_money();
  const edit = use_edit(blank_item);
  const { busy, save } = use_save("/api/stock/items", edit, props);
  const { form, set, editing } = edit;
  const groups = [...new Set(stock.items.map((i) => i.category).filter((c) => c !== ""))].sort();
  const typed_units = units_of(form.units);
  const shown = (text: string) => format_quantity(number_or_zero(text), form.baseUnit.trim() || "unit", typed_units);
  const base = form.baseUnit.trim() || "unit";

  const set_row = (n: number, patch: Partial<UnitRow>) =>
    set({ units: with_spare_row(form.units.map((r, i) => (i === n ? { ...r, ...patch } : r))) });

  return (
    <div class="tab-body">
      <table class="table">
        <thead>
          <tr>
            <th>Item</th>
            <th>Counted in</th>
            <th>Cost</th>
            <th>Reorder at</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {stock.items.map((i) => (
            <tr key={i.id} class={row_class(i.active)}>
              <td>
                {i.name}
                <div class="muted small">{i.category}</div>
              </td>
              <td>
                {i.baseUnit}
                <div class="muted small">{i.units.map((u) => `${u.name} = ${u.factor}`).join(" · ")}</div>
              </td>
              <td>
                {money(i.cost ?? 0)} /{i.baseUnit}
              </td>
              <td>{i.reorderLevel ? format_quantity(i.reorderLevel, i.baseUnit, i.units) : "—"}</td>
              <EditCell editable on_edit={() => edit.edit(i, item_fields(i))} />
            </tr>
          ))}
        </tbody>
      </table>
      <EditForm
        title="Add a stock item"
        editing={editing}
        busy={busy}
        on_submit={() => save(item_body(form))}
        on_cancel={edit.reset}
      >
        <Field label="Name">
          <input required value={form.name} onInput={(e) => set({ name: value_of(e) })} />
        </Field>
        <Field label="Group">
          <input list="stock-groups" value={form.category} onInput={(e) => set({ category: value_of(e) })} />
        </Field>
        <datalist id="stock-groups">
          {groups.map((g) => (
            <option key={g} value={g} />
          ))}
        </datalist>
        <Field
          label="Counted and used in"
          help="The smallest unit you sell or measure: a tot for spirits, a bottle for beer, kg for rice."
        >
          <input
            required
            maxLength={20}
            placeholder="bottle, tot, kg, piece"
            value={form.baseUnit}
            onInput={(e) => set({ baseUnit: value_of(e) })}
          />
        </Field>
        <fieldset class="options">
          <legend>Bigger units it comes in</legend>
          {form.units.map((r, n) => (
            <div key={n} class="inline unit-row">
              <span>1</span>
              <input
                aria-label={`Unit ${n + 1} name`}
                placeholder="crate"
                value={r.name}
                onInput={(e) => set_row(n, { name: value_of(e) })}
              />
              <span>=</span>
              <input
                aria-label={`Unit ${n + 1} holds`}
                type="number"
                min="0"
                step="any"
                placeholder="24"
                value={r.factor}
                onInput={(e) => set_row(n, { factor: value_of(e) })}
              />
              <span>{units_label(form.baseUnit)}</span>
            </div>
          ))}
          <small class="muted">e.g. 1 crate = 24 bottles, or 1 bottle = 30 tots (750 ml ÷ 25 ml).</small>
        </fieldset>
        <Field label={`Cost per ${base}`}>
          <input type="number" min="0" step="any" value={form.cost} onInput={(e) => set({ cost: value_of(e) })} />
        </Field>
        <Field label={`Reorder at (${units_label(form.baseUnit)})`} help={shown(form.reorderLevel)}>
          <input
            type="number"
            min="0"
            step="any"
            value={form.reorderLevel}
            onInput={(e) => set({ reorderLevel: value_of(e) })}
          />
        </Field>
        <Field label={`Order up to (${units_label(form.baseUnit)})`} help={shown(form.parLevel)}>
          <input type="number" min="0" step="any" value={form.parLevel} onInput={(e) => set({ parLevel: value_of(e) })} />
        </Field>
        <small class="muted">
          Deliveries update the cost by themselves. Reorder levels are for the whole venue: store, bars and kitchen
          together.
        </small>
        <Check label="In use" checked={form.active} on_change={(active) => set({ active })} />
      </EditForm>
    </div>
  );
}
