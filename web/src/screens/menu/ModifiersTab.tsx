// Options a waiter can tick, with their extra charge.
import { use_money } from "../../lib/venue";
import { EditForm, use_edit } from "../../ui/EditForm";
import { Check, Field, value_of } from "../../ui/form";
import { EditCell } from "./EditCell";
import { count_items, number_or_zero, row_class, use_save, type TabProps } from "./menu_setup";

interface ModifierFields {
  name: string;
  priceDelta: string;
  active: boolean;
}

const blank = (): ModifierFields => ({ name: "", priceDelta: "", active: true });

export function ModifiersTab({ menu, editable, ...props }: TabProps) {
  const money = use_money();
  const edit = use_edit(blank);
  const { busy, save } = use_save("/api/menu/modifiers", edit, props);
  const { form, set, editing } = edit;
  const submit = () => save({ name: form.name, priceDelta: number_or_zero(form.priceDelta), active: form.active });

  return (
    <div class="tab-body">
      <p class="muted">
        Options a waiter can tick when ordering — "No pepper", "Extra rice", "Well done". Choose which items offer each
        one on the Items tab.
      </p>
      <table class="table">
        <thead>
          <tr>
            <th>Option</th>
            <th>Extra charge</th>
            <th>Offered on</th>
            {editable && <th />}
          </tr>
        </thead>
        <tbody>
          {menu.modifiers.map((m) => (
            <tr key={m.id} class={row_class(m.active)}>
              <td>{m.name}</td>
              <td>{m.priceDelta > 0 ? money(m.priceDelta) : "—"}</td>
              <td>{count_items(menu.items.filter((i) => i.modifierIds.includes(m.id)).length)}</td>
              <EditCell
                editable={editable}
                on_edit={() => edit.edit(m, { name: m.name, priceDelta: String(m.priceDelta), active: m.active })}
              />
            </tr>
          ))}
        </tbody>
      </table>
      {editable && (
        <EditForm title="Add an option" editing={editing} busy={busy} on_submit={submit} on_cancel={edit.reset}>
          <Field label="Name">
            <input
              required
              placeholder="e.g. Extra rice"
              value={form.name}
              onInput={(e) => set({ name: value_of(e) })}
            />
          </Field>
          <Field label="Extra charge (0 for none)">
            <input
              type="number"
              min="0"
              step="any"
              value={form.priceDelta}
              onInput={(e) => set({ priceDelta: value_of(e) })}
            />
          </Field>
          <Check label="Offered" checked={form.active} on_change={(active) => set({ active })} />
        </EditForm>
      )}
    </div>
  );
}
