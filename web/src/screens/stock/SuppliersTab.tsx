// The suppliers who deliver.
import { EditForm, use_edit } from "../../ui/EditForm";
import { Check, Field, value_of } from "../../ui/form";
import { EditCell } from "../menu/EditCell";
import { row_class, use_save } from "../menu/menu_setup";
import type { SetupTabProps } from "./stock_setup";

const blank = () => ({ name: "", phone: "", active: true });

export function SuppliersTab({ stock, ...props }: SetupTabProps) {
  const edit = use_edit(blank);
  const { busy, save } = use_save("/api/stock/suppliers", edit, props);
  const { form, set, editing } = edit;
  return (
    <div class="tab-body">
      {stock.suppliers.length === 0 ? (
        <p class="muted">No suppliers yet.</p>
      ) : (
        <table class="table">
          <tbody>
            {stock.suppliers.map((s) => (
              <tr key={s.id} class={row_class(s.active)}>
                <td>{s.name}</td>
                <td>{s.phone}</td>
                <EditCell editable on_edit={() => edit.edit(s, { name: s.name, phone: s.phone, active: s.active })} />
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <EditForm title="Add a supplier" editing={editing} busy={busy} on_submit={() => save(form)} on_cancel={edit.reset}>
        <Field label="Name">
          <input required value={form.name} onInput={(e) => set({ name: value_of(e) })} />
        </Field>
        <Field label="Phone">
          <input type="tel" value={form.phone} onInput={(e) => set({ phone: value_of(e) })} />
        </Field>
        <Check label="Still delivering" checked={form.active} on_change={(active) => set({ active })} />
      </EditForm>
    </div>
  );
}
