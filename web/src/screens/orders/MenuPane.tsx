// The menu in the middle of the till: a search and category chips over the item tiles. It is
// drawn again only when the menu, the prices or whether tiles work change, not on each tap.
import { useMemo, useState } from "preact/hooks";
import { format_dollars } from "../../lib/format";
import type { Menu, MenuItem } from "../../lib/menu_cache";
import { use_money, use_settings } from "../../lib/venue";
import { value_of } from "../../ui/form";
import { memo } from "../../ui/memo";
import { tile_hue } from "./order_view";

interface Props {
  menu: Menu;
  can_add: boolean;
  // the words shown while no bill is chosen
  no_bill_words: string;
  on_tap: (item: MenuItem) => void;
}

export const MenuPane = memo(function MenuPane({ menu, can_add, no_bill_words, on_tap }: Props) {
  const money = use_money();
  const { usdEnabled } = use_settings();
  const price_of = (i: MenuItem) => money(i.price) + (usdEnabled && i.priceUsd ? ` · ${format_dollars(i.priceUsd)}` : "");
  const [search, set_search] = useState("");
  const [category, set_category] = useState<number | null>(null);
  const categories = useMemo(
    () => menu.categories.filter((c) => menu.items.some((i) => i.categoryId === c.id)),
    [menu],
  );
  const needle = search.trim().toLowerCase();
  // Every tile stays drawn and those not chosen are hidden: a change of category or search
  // only flips attributes, which a slow phone does at once.
  const shown = useMemo(
    () =>
      needle
        ? menu.items.filter((i) => i.name.toLowerCase().includes(needle))
        : category === null
          ? menu.items
          : menu.items.filter((i) => i.categoryId === category),
    [menu, needle, category],
  );
  const visible = useMemo(() => new Set(shown), [shown]);
  return (
    <div class="menu-pane">
      <div class="menu-head">
        <div class="menu-search">
          <input
            type="search"
            aria-label="Find an item"
            placeholder="Find an item"
            value={search}
            onInput={(e) => set_search(value_of(e))}
          />
          {search && (
            <button type="button" class="icon-button" aria-label="Clear the search" onClick={() => set_search("")}>
              ×
            </button>
          )}
        </div>
        <div class="chips">
          <button type="button" class={category === null ? "chip on" : "chip"} aria-pressed={category === null} onClick={() => set_category(null)}>
            All
          </button>
          {categories.map((c) => (
            <button key={c.id} type="button" class={category === c.id ? "chip on" : "chip"} aria-pressed={category === c.id} onClick={() => set_category(c.id)}>
              {c.name}
            </button>
          ))}
        </div>
      </div>
      {menu.items.length === 0 ? (
        <p class="muted">The menu is empty. The owner adds items under Setup → Menu.</p>
      ) : (
        <>
          {!can_add && <p class="muted">{no_bill_words}</p>}
          <div class="menu-tiles">
            {menu.items.map((item) => (
              <Tile key={item.id} item={item} price={price_of(item)} hidden={!visible.has(item)} disabled={!can_add} on_tap={on_tap} />
            ))}
          </div>
        </>
      )}
    </div>
  );
});

interface TileProps {
  item: MenuItem;
  price: string;
  hidden: boolean;
  disabled: boolean;
  on_tap: (i: MenuItem) => void;
}

// Drawn again only when its own props change: a search redraws the tiles it shows or hides.
// A screen reader names the tile by the item and its price alone: the letter is decoration. At
// 30% lightness a hue of any kind keeps white letters at 4.5:1 or more.
const Tile = memo(function Tile({ item, price, hidden, disabled, on_tap }: TileProps) {
  return (
    <button type="button" class="menu-tile" aria-label={`${item.name}, ${price}`} hidden={hidden} disabled={disabled} onClick={() => on_tap(item)}>
      {item.photo ? (
        <img class="tile-photo" src={item.photo} alt="" loading="lazy" />
      ) : (
        <span class="tile-letter" style={{ background: `hsl(${tile_hue(item.name)} 55% 30%)` }} aria-hidden="true">
          {item.name.charAt(0).toUpperCase()}
        </span>
      )}
      <span class="tile-name">{item.name}</span>
      <span class="tile-price">{price}</span>
    </button>
  );
});
