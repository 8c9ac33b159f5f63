// The menu for the orders screen: from the main computer, or, while it can't be reached, from
// the last copy this device kept, so orders can still be taken.
import { api, is_unreachable } from "./api";
import { flush_outbox } from "./outbox";
import { read_local, write_local } from "./storage";

export interface MenuCategory {
  id: number;
  name: string;
}

export interface MenuItem {
  id: number;
  name: string;
  price: number;
  priceUsd: number | null;
  photo: string | null;
  categoryId: number;
  modifierIds: number[];
}

export interface Modifier {
  id: number;
  name: string;
  priceDelta: number;
}

export interface Menu {
  categories: MenuCategory[];
  items: MenuItem[];
  modifiers: Modifier[];
}

const MENU_CACHE_KEY = "tapfold.menuCache";

function cached_menu(): Menu | null {
  try {
    const m = JSON.parse(read_local(MENU_CACHE_KEY) ?? "null");
    return m && Array.isArray(m.categories) && Array.isArray(m.items) && Array.isArray(m.modifiers) ? m : null;
  } catch {
    return null;
  }
}

export async function load_menu(signal?: AbortSignal): Promise<{ menu: Menu; cached: boolean }> {
  try {
    const menu = (await api.get<Menu>("/api/menu", { signal })) ?? { categories: [], items: [], modifiers: [] };
    write_local(MENU_CACHE_KEY, JSON.stringify(menu));
    void flush_outbox();
    return { menu, cached: false };
  } catch (e) {
    const menu = is_unreachable(e) ? cached_menu() : null;
    if (!menu) throw e;
    return { menu, cached: true };
  }
}
