// Options a waiter can tick, with their extra charge.
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { use_money } from "../../lib/venue";
import { EditForm, use_edit } from "../../ui/EditForm";
import { Check, Field, value_of } from "../../ui/form";
import { count_items, number_or_zero, row_class, type TabProps } from "./menu_setup";

interface ModifierFields {
  name: string;
  priceDelta: string;
  active: boolean;
}

const blank = (): ModifierFields => ({ name: "", priceDelta: "", active: true });

export function ModifiersTab({ menu, editable, refresh, set_error }: TabProps) {
  const money = use_money();
  const edit = use_edit(blank);
  const { busy, run } = use_action(set_error);
  const { form, set, editing } = edit;

  const save = async () => {
    const body = { name: form.name, priceDelta: number_or_zero(form.priceDelta), active: form.active };
    const ok = await run(() =>
      editing ? api.put(`/api/menu/modifiers/${editing.id}`, body) : api.post("/api/menu/modifiers", body),
    );
    if (!ok) return;
    edit.reset();
    refresh();
  };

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
              {editable && (
                <td>
                  <button
                    type="button"
                    class="button small"
                    onClick={() => edit.edit(m, { name: m.name, priceDelta: String(m.priceDelta), active: m.active })}
                  >
                    Edit
                  </button>
                </td>
              )}
            </tr>
          ))}
        </tbody>
      </table>
      {editable && (
        <EditForm title="Add an option" editing={editing} busy={busy} on_submit={save} on_cancel={edit.reset}>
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
