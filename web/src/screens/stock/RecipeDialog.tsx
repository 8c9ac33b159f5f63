// What one of a menu item uses from stock.
import { useRef, useState } from "preact/hooks";
import { use_action } from "../../lib/action";
import { api } from "../../lib/api";
import { use_money } from "../../lib/venue";
import { ErrorLine, IdSelect, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { RemoveLine } from "./RemoveLine";
import { draft_cost, margin_pct, namesake, type DraftLine, type MenuRecipe } from "./recipes";
import { active, type StockItem } from "./stock";

interface RecipeDialogProps {
  recipe: MenuRecipe;
  stock: readonly StockItem[];
  on_close: () => void;
  on_saved: () => void;
}

export function RecipeDialog({ recipe, stock, on_close, on_saved }: RecipeDialogProps) {
  const money = use_money();
  const next = useRef(1);
  const line = (stockItemId: number | null, quantity: string): DraftLine => ({ key: next.current++, stockItemId, quantity });
  const [lines, set_lines] = useState<DraftLine[]>(() =>
    recipe.lines.length > 0 ? recipe.lines.map((l) => line(l.stockItemId, String(l.quantity))) : [line(null, "1")],
  );
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const choices = active(stock);
  const same_name = namesake(recipe, stock, lines);
  const cost = draft_cost(lines, stock);

  const change = (key: number, patch: Partial<DraftLine>) =>
    set_lines((ls) => ls.map((l) => (l.key === key ? { ...l, ...patch } : l)));

  const save = async () => {
    const body = {
      lines: lines
        .filter((l) => l.stockItemId !== null)
        .map((l) => ({ stockItemId: l.stockItemId, quantity: Number(l.quantity) || 0 })),
    };
    if (!(await run(() => api.put(`/api/stock/recipes/${recipe.menuItemId}`, body)))) return;
    on_saved();
    on_close();
  };

  return (
    <Modal title={`What one ${recipe.name} uses`} on_close={on_close}>
      <div class="form">
        {same_name && (
          <button
            type="button"
            class="button small"
            onClick={() => set_lines([line(same_name.id, "1")])}
          >{`1 ${same_name.baseUnit} of ${same_name.name}`}</button>
        )}
        {lines.map((l, n) => {
          const item = stock.find((i) => i.id === l.stockItemId);
          return (
            <div key={l.key} class="inline recipe-line">
              <input
                type="number"
                min="0"
                step="any"
                aria-label={`Ingredient ${n + 1} quantity`}
                value={l.quantity}
                onInput={(e) => change(l.key, { quantity: value_of(e) })}
              />
              <span>{item?.baseUnit ?? ""}</span>
              <IdSelect
                aria-label={`Ingredient ${n + 1}`}
                value={l.stockItemId}
                rows={choices}
                none="Choose a stock item…"
                label_of={(i) => `${i.name} (${i.baseUnit})`}
                on_change={(id) => change(l.key, { stockItemId: id })}
              />
              <RemoveLine shown on_remove={() => set_lines((ls) => ls.filter((x) => x.key !== l.key))} />
            </div>
          );
        })}
        <div class="actions start">
          <button type="button" class="button" onClick={() => set_lines((ls) => [...ls, line(null, "1")])}>
            Another ingredient
          </button>
        </div>
        <p class="muted">
          Costs {money(cost)} in stock · sells for {money(recipe.price)}
          {recipe.price > 0 && ` · ${margin_pct(recipe.price, cost)}% margin`}
        </p>
        <ErrorLine text={error} />
        <div class="actions">
          <button type="button" class="button" onClick={on_close}>
            Cancel
          </button>
          <button type="button" class="button primary" disabled={busy} onClick={save}>
            Save
          </button>
        </div>
      </div>
    </Modal>
  );
}
