// The menu's items, by category, with where each is made and its prices.
import { useState } from "preact/hooks";
import { format_dollars } from "../../lib/format";
import { use_money, use_settings } from "../../lib/venue";
import { use_edit } from "../../ui/EditForm";
import { Field, IdSelect } from "../../ui/form";
import { EditCell } from "./EditCell";
import { ItemForm, blank_item, item_fields } from "./ItemForm";
import { count_items, made_at, name_of, row_class, type TabProps } from "./menu_setup";

export function ItemsTab({ menu, editable, refresh, set_error }: TabProps) {
  const money = use_money();
  const { usdEnabled } = use_settings();
  const [filter, set_filter] = useState<number | null>(null);
  const edit = use_edit(() => blank_item(menu));

  if (menu.categories.length === 0)
    return <p class="notice">Add a category first (for example Drinks, Food, Grill), then its items.</p>;

  const shown = filter === null ? menu.items : menu.items.filter((i) => i.categoryId === filter);
  const option_names = (ids: number[]) =>
    ids.map((id) => name_of(menu.modifiers, id)).filter(Boolean).join(", ");

  return (
    <div class="tab-body">
      <div class="table-head">
        <Field label="Category">
          <IdSelect value={filter} rows={menu.categories} none="All categories" on_change={set_filter} />
        </Field>
        <span class="muted">{count_items(shown.length)}</span>
      </div>
      <table class="table">
        <thead>
          <tr>
            <th>
              <span class="visually-hidden">Photo</span>
            </th>
            <th>Item</th>
            <th>Category</th>
            <th>Made at</th>
            <th>Price</th>
            {editable && <th />}
          </tr>
        </thead>
        <tbody>
          {shown.map((i) => (
            <tr key={i.id} class={row_class(i.active)}>
              <td>{i.photo && <img class="thumb" src={i.photo} alt="" width={40} height={40} />}</td>
              <td>
                {i.name}
                {i.modifierIds.length > 0 && <div class="muted small">{option_names(i.modifierIds)}</div>}
              </td>
              <td>{name_of(menu.categories, i.categoryId)}</td>
              <td>{made_at(i, menu)}</td>
              <td>
                {money(i.price)}
                {usdEnabled && i.priceUsd !== null && <div class="muted small">{format_dollars(i.priceUsd)}</div>}
              </td>
              <EditCell editable={editable} on_edit={() => edit.edit(i, item_fields(i))} />
            </tr>
          ))}
        </tbody>
      </table>
      {editable && <ItemForm menu={menu} refresh={refresh} set_error={set_error} edit={edit} />}
    </div>
  );
}
