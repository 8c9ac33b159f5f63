// Categories group the items and say where their items are made.
import { useState } from "preact/hooks";
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { EditForm, use_edit } from "../../ui/EditForm";
import { Check, Field, value_of } from "../../ui/form";
import { NO_STATION, id_of, id_value, name_of, number_or_zero, row_class, type TabProps } from "./menu_setup";

interface CategoryFields {
  name: string;
  sort: string;
  active: boolean;
}

const blank = (): CategoryFields => ({ name: "", sort: "0", active: true });

export function CategoriesTab({ menu, editable, refresh, set_error }: TabProps) {
  const edit = use_edit(blank);
  // The station choice outlives a save or Cancel; a new form starts on the first station.
  const [station, set_station] = useState<number | null>(() => menu.stations[0]?.id ?? null);
  const { busy, run } = use_action(set_error);
  const { form, set, editing } = edit;

  const save = async () => {
    const body = { name: form.name, stationId: station, sort: number_or_zero(form.sort), active: form.active };
    const ok = await run(() =>
      editing ? api.put(`/api/menu/categories/${editing.id}`, body) : api.post("/api/menu/categories", body),
    );
    if (!ok) return;
    edit.reset();
    refresh();
  };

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
              {editable && (
                <td>
                  <button
                    type="button"
                    class="button small"
                    onClick={() => {
                      edit.edit(c, { name: c.name, sort: String(c.sort), active: c.active });
                      set_station(c.stationId);
                    }}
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
        <EditForm title="Add a category" editing={editing} busy={busy} on_submit={save} on_cancel={edit.reset}>
          <Field label="Name">
            <input
              required
              placeholder="e.g. Beers, Spirits, Grills, Soups"
              value={form.name}
              onInput={(e) => set({ name: value_of(e) })}
            />
          </Field>
          <Field label="Its items are made at">
            <select value={id_value(station)} onChange={(e) => set_station(id_of(value_of(e)))}>
              <option value="">No station</option>
              {menu.stations.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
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
