// Recipes: what one of a menu item uses, in base units of stock items.
import type { StockItem } from "./stock";

export interface RecipeLine {
  stockItemId: number;
  name: string;
  quantity: number;
  baseUnit: string;
  cost: number;
}

export interface MenuRecipe {
  menuItemId: number;
  name: string;
  category: string;
  price: number;
  active: boolean;
  cost: number;
  margin: number;
  marginPct: number | null;
  lines: RecipeLine[];
}

export interface DraftLine {
  key: number;
  stockItemId: number | null;
  quantity: string;
}

// What the lines cost at the stock items' current costs.
export function draft_cost(lines: readonly DraftLine[], items: readonly StockItem[]): number {
  return lines.reduce((sum, l) => {
    const item = items.find((i) => i.id === l.stockItemId);
    const q = Number(l.quantity);
    return item && Number.isFinite(q) ? sum + q * (item.cost ?? 0) : sum;
  }, 0);
}

export const margin_pct = (price: number, cost: number) => Math.round(((price - cost) / price) * 100);

// A margin below half the price shows in the shortage colour.
export const thin_margin = (pct: number | null) => pct !== null && pct < 50;

// The stock item named like the menu item, offered as a one-tap recipe while nothing is chosen.
export function namesake(recipe: MenuRecipe, items: readonly StockItem[], lines: readonly DraftLine[]): StockItem | null {
  if (lines.some((l) => l.stockItemId !== null)) return null;
  const name = recipe.name.toLowerCase();
  return items.find((i) => i.active && i.name.toLowerCase() === name) ?? null;
}
