// Categories group the items and say where their items are made.
import { useState } from "preact/hooks";
import { EditForm, use_edit } from "../../ui/EditForm";
import { Check, Field, IdSelect, value_of } from "../../ui/form";
import { EditCell } from "./EditCell";
import { NO_STATION, name_of, number_or_zero, row_class, use_save, type TabProps } from "./menu_setup";

interface CategoryFields {
  name: string;
  sort: string;
  active: boolean;
}

const blank = (): CategoryFields => ({ name: "", sort: "0", active: true });

export function CategoriesTab({ menu, editable, ...props }: TabProps) {
  const edit = use_edit(blank);
  // The station choice outlives a save or Cancel; a new form starts on the first station.
  const [station, set_station] = useState<number | null>(() => menu.stations[0]?.id ?? null);
  const { busy, save } = use_save("/api/menu/categories", edit, props);
  const { form, set, editing } = edit;
  const submit = () =>
    save({ name: form.name, stationId: station, sort: number_or_zero(form.sort), active: form.active });

  return (
    <div class="tab-body">
      <table class="table">
        <thead>
          <tr>
            <th>Category</th>
            <th>Made at</th>
            <th>Items</th>
            {editable && <th />}
          </tr>
        </thead>
        <tbody>
          {menu.categories.map((c) => (
            <tr key={c.id} class={row_class(c.active)}>
              <td>{c.name}</td>
              <td>{name_of(menu.stations, c.stationId) ?? NO_STATION}</td>
              <td>{menu.items.filter((i) => i.categoryId === c.id).length}</td>
              <EditCell
                editable={editable}
                on_edit={() => {
                  edit.edit(c, { name: c.name, sort: String(c.sort), active: c.active });
                  set_station(c.stationId);
                }}
              />
            </tr>
          ))}
        </tbody>
      </table>
      {editable && (
        <EditForm title="Add a category" editing={editing} busy={busy} on_submit={submit} on_cancel={edit.reset}>
          <Field label="Name">
            <input
              required
              placeholder="e.g. Beers, Spirits, Grills, Soups"
              value={form.name}
              onInput={(e) => set({ name: value_of(e) })}
            />
          </Field>
          <Field label="Its items are made at">
            <IdSelect value={station} rows={menu.stations} none="No station" on_change={set_station} />
          </Field>
          <Field label="Order on the screen (lower first)">
            <input type="number" step="1" value={form.sort} onInput={(e) => set({ sort: value_of(e) })} />
          </Field>
          <Check label="On the menu" checked={form.active} on_change={(active) => set({ active })} />
        </EditForm>
      )}
    </div>
  );
}
