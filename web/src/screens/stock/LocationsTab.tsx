// The places stock is kept and counted.
import { LOCATION_KIND_WORDS, word } from "../../lib/words";
import { EditForm, use_edit } from "../../ui/EditForm";
import { Check, Field, value_of } from "../../ui/form";
import { EditCell } from "../menu/EditCell";
import { row_class, use_save } from "../menu/menu_setup";
import type { SetupTabProps } from "./stock_setup";

const KINDS = ["STORE", "BAR", "KITCHEN", "OTHER"] as const;

const blank = () => ({ name: "", kind: "BAR", active: true });

export function LocationsTab({ stock, ...props }: SetupTabProps) {
  const edit = use_edit(blank);
  const { busy, save } = use_save("/api/stock/locations", edit, props);
  const { form, set, editing } = edit;
  return (
    <div class="tab-body">
      <p class="muted">Where stock is kept and counted. Each station sells from one of them (Setup → Menu → Stations).</p>
      <table class="table">
        <tbody>
          {stock.locations.map((l) => (
            <tr key={l.id} class={row_class(l.active)}>
              <td>{l.name}</td>
              <td>{word(LOCATION_KIND_WORDS, l.kind)}</td>
              <EditCell editable on_edit={() => edit.edit(l, { name: l.name, kind: l.kind, active: l.active })} />
            </tr>
          ))}
        </tbody>
      </table>
      <EditForm title="Add a location" editing={editing} busy={busy} on_submit={() => save(form)} on_cancel={edit.reset}>
        <Field label="Name">
          <input required value={form.name} onInput={(e) => set({ name: value_of(e) })} />
        </Field>
        <Field label="Kind">
          <select value={form.kind} onChange={(e) => set({ kind: value_of(e) })}>
            {KINDS.map((k) => (
              <option key={k} value={k}>
                {word(LOCATION_KIND_WORDS, k)}
              </option>
            ))}
          </select>
        </Field>
        <Check label="In use" checked={form.active} on_change={(active) => set({ active })} />
      </EditForm>
    </div>
  );
}
