// Recipes: every sale takes what its recipe uses out of the stock at its station's place.
import { useState } from "preact/hooks";
import { use_read } from "../../lib/read";
import { use_money } from "../../lib/venue";
import { Check } from "../../ui/form";
import { ReadFailed } from "../../ui/ReadFailed";
import { thin_margin, type MenuRecipe } from "./recipes";
import { RecipeDialog } from "./RecipeDialog";
import { count_items } from "./stock";
import type { SetupTabProps } from "./stock_setup";

export function RecipesTab({ stock }: SetupTabProps) {
  const money = use_money();
  const recipes = use_read<MenuRecipe[]>("/api/stock/recipes");
  const [only_missing, set_only_missing] = useState(false);
  const [open, set_open] = useState<MenuRecipe | null>(null);
  if (!recipes.data)
    return recipes.error ? <ReadFailed message={recipes.error} on_retry={recipes.reload} /> : <p class="muted">Loading…</p>;

  const on_menu = recipes.data.filter((r) => r.active);
  const missing = on_menu.filter((r) => r.lines.length === 0).length;
  const rows = only_missing ? on_menu.filter((r) => r.lines.length === 0) : on_menu;

  return (
    <div class="tab-body">
      <p class="muted">
        What one of each menu item uses. Every sale takes this out of the stock at its station's location. Items with no
        recipe don't touch stock.
        {missing > 0 && ` ${count_items(missing)} on the menu have no recipe yet.`}
      </p>
      <Check label="Only items with no recipe" checked={only_missing} on_change={set_only_missing} />
      <table class="table">
        <thead>
          <tr>
            <th>Menu item</th>
            <th>Uses</th>
            <th>Price</th>
            <th>Stock cost</th>
            <th>Margin</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => {
            const has = r.lines.length > 0;
            return (
              <tr key={r.menuItemId}>
                <td>
                  {r.name}
                  <div class="muted small">{r.category}</div>
                </td>
                <td>{has ? r.lines.map((l) => `${l.quantity} ${l.baseUnit} ${l.name}`).join(", ") : "no recipe"}</td>
                <td>{money(r.price)}</td>
                <td>{has ? money(r.cost) : "—"}</td>
                <td class={has && thin_margin(r.marginPct) ? "short" : undefined}>
                  {has && r.marginPct !== null ? `${r.marginPct}%` : "—"}
                </td>
                <td class="row-buttons">
                  <button type="button" class="button small" onClick={() => set_open(r)}>
                    {has ? "Edit" : "Add"}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {open && (
        <RecipeDialog recipe={open} stock={stock.items} on_close={() => set_open(null)} on_saved={recipes.reload} />
      )}
    </div>
  );
}
