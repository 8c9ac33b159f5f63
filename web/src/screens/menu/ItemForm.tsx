// "Add an item" or "Edit {name}": prices, station, options, photo and place on the menu.
import { error_text } from "../../lib/api";
import { prepare_item_photo } from "../../lib/images";
import { use_money, use_settings } from "../../lib/venue";
import { EditForm, type EditState } from "../../ui/EditForm";
import { Check, Field, IdSelect, value_of } from "../../ui/form";
import {
  NO_STATION,
  name_of,
  number_or_null,
  number_or_zero,
  use_save,
  type MenuItem,
  type MenuSetup,
  type TabProps,
} from "./menu_setup";

export interface ItemFields {
  name: string;
  categoryId: number | null;
  price: string;
  priceUsd: string;
  stationId: number | null;
  description: string;
  photo: string | null;
  sort: string;
  active: boolean;
  modifierIds: number[];
}

export const blank_item = (menu: MenuSetup): ItemFields => ({
  name: "",
  categoryId: menu.categories[0]?.id ?? null,
  price: "",
  priceUsd: "",
  stationId: null,
  description: "",
  photo: null,
  sort: "0",
  active: true,
  modifierIds: [],
});

export const item_fields = (i: MenuItem): ItemFields => ({
  name: i.name,
  categoryId: i.categoryId,
  price: String(i.price),
  priceUsd: i.priceUsd === null ? "" : String(i.priceUsd),
  stationId: i.stationId,
  description: i.description,
  photo: i.photo,
  sort: String(i.sort),
  active: i.active,
  modifierIds: i.modifierIds,
});

// The body of POST or PUT /api/menu/items: a blank dollar price is none, "0" is 0. A dollar
// price kept while dollars are off goes back unchanged.
export const item_body = (f: ItemFields) => ({
  categoryId: f.categoryId,
  name: f.name,
  price: Number(f.price),
  priceUsd: number_or_null(f.priceUsd),
  stationId: f.stationId,
  description: f.description,
  photo: f.photo,
  sort: number_or_zero(f.sort),
  active: f.active,
  modifierIds: f.modifierIds,
});

export function ItemForm({ menu, edit, ...props }: Omit<TabProps, "editable"> & { edit: EditState<ItemFields> }) {
  const { usdEnabled } = use_settings();
  const money = use_money();
  const { busy, save } = use_save("/api/menu/items", edit, props);
  const { set_error } = props;
  const { form, set, editing } = edit;
  const category = menu.categories.find((c) => c.id === form.categoryId);

  const choose_photo = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    set_error(null);
    try {
      set({ photo: await prepare_item_photo(file) });
    } catch (e) {
      set_error(error_text(e));
    }
  };

  const toggle_option = (id: number, on: boolean) =>
    set({ modifierIds: on ? [...form.modifierIds, id] : form.modifierIds.filter((m) => m !== id) });

  return (
    <EditForm title="Add an item" editing={editing} busy={busy} on_submit={() => save(item_body(form))} on_cancel={edit.reset}>
      <Field label="Name">
        <input required value={form.name} onInput={(e) => set({ name: value_of(e) })} />
      </Field>
      <Field label="Category">
        <IdSelect
          value={form.categoryId}
          rows={menu.categories}
          label_of={(c) => (c.active ? c.name : `${c.name} (off)`)}
          on_change={(categoryId) => set({ categoryId })}
        />
      </Field>
      <Field label="Price">
        <input
          type="number"
          min="0"
          step="any"
          required
          value={form.price}
          onInput={(e) => set({ price: value_of(e) })}
        />
      </Field>
      {usdEnabled && (
        <Field label="Dollar price (optional)">
          <input
            type="number"
            min="0"
            step="any"
            placeholder="shown beside the price"
            value={form.priceUsd}
            onInput={(e) => set({ priceUsd: value_of(e) })}
          />
        </Field>
      )}
      <Field label="Made at">
        <IdSelect
          value={form.stationId}
          rows={menu.stations}
          none={`Same as the category (${name_of(menu.stations, category?.stationId ?? null) ?? NO_STATION})`}
          on_change={(stationId) => set({ stationId })}
        />
      </Field>
      {menu.modifiers.length > 0 && (
        <fieldset class="options">
          <legend>Options offered with it</legend>
          {menu.modifiers.map((m) => (
            <Check
              key={m.id}
              label={m.priceDelta > 0 ? `${m.name} (+${money(m.priceDelta)})` : m.name}
              checked={form.modifierIds.includes(m.id)}
              on_change={(on) => toggle_option(m.id, on)}
            />
          ))}
        </fieldset>
      )}
      <Field label="Description (optional)">
        <input value={form.description} onInput={(e) => set({ description: value_of(e) })} />
      </Field>
      <Field label="Photo (optional)">
        <input
          type="file"
          accept="image/png,image/jpeg,image/webp"
          onChange={(e) => void choose_photo(e.target as HTMLInputElement)}
        />
      </Field>
      {form.photo && (
        <div class="photo-preview">
          <img src={form.photo} alt="The item's photo" width={96} height={96} />
          <button type="button" class="button small" onClick={() => set({ photo: null })}>
            Remove photo
          </button>
        </div>
      )}
      <Field label="Order on the screen (lower first)">
        <input type="number" step="1" value={form.sort} onInput={(e) => set({ sort: value_of(e) })} />
      </Field>
      <Check label="On the menu" checked={form.active} on_change={(active) => set({ active })} />
    </EditForm>
  );
}
