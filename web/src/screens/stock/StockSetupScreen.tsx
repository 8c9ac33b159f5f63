// What is counted: stock items and their units, recipes, places and suppliers.
import { useState } from "preact/hooks";
import { use_read } from "../../lib/read";
import { ErrorLine } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { ReadFailed } from "../../ui/ReadFailed";
import { Tabs, type Tab } from "../../ui/Tabs";
import { LocationsTab } from "./LocationsTab";
import { RecipesTab } from "./RecipesTab";
import type { StockOverview } from "./stock";
import { StockItemsTab } from "./StockItemsTab";
import { SuppliersTab } from "./SuppliersTab";

type TabKey = "items" | "recipes" | "locations" | "suppliers";

const TABS: readonly Tab<TabKey>[] = [
  { key: "items", label: "Stock items", icon: "box" },
  { key: "recipes", label: "Recipes", icon: "book" },
  { key: "locations", label: "Locations", icon: "grid" },
  { key: "suppliers", label: "Suppliers", icon: "users" },
];

const TAB_SCREENS = { items: StockItemsTab, recipes: RecipesTab, locations: LocationsTab, suppliers: SuppliersTab };

export function StockSetupScreen() {
  const stock = use_read<StockOverview>("/api/stock");
  const [error, set_error] = useState<string | null>(null);
  const [tab, set_tab] = useState<TabKey>("items");
  const Content = TAB_SCREENS[tab];
  const choose = (key: TabKey) => {
    set_error(null);
    set_tab(key);
  };

  return (
    <section class="screen">
      <PageTitle icon="setup">Stock setup</PageTitle>
      <p class="muted">Every change here is recorded in the audit log.</p>
      <ErrorLine text={error} />
      {stock.error && <ReadFailed message={stock.error} on_retry={stock.reload} />}
      <Tabs tabs={TABS} current={tab} on_choose={choose} />
      {stock.data ? (
        <Content stock={stock.data} refresh={stock.reload} set_error={set_error} />
      ) : (
        !stock.error && <p class="muted">Loading…</p>
      )}
    </section>
  );
}
