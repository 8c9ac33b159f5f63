// Where the menu is kept: items, categories, options and stations. Everyone who reaches it may
// look; only someone who may change prices gets the forms.
import { useState } from "preact/hooks";
import type { User } from "../../app/session";
import { use_read } from "../../lib/read";
import { ErrorLine } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { ReadFailed } from "../../ui/ReadFailed";
import { Tabs, type Tab } from "../../ui/Tabs";
import { CategoriesTab } from "./CategoriesTab";
import { ItemsTab } from "./ItemsTab";
import type { MenuSetup, TabProps } from "./menu_setup";
import { ModifiersTab } from "./ModifiersTab";
import { StationsTab } from "./StationsTab";

type TabKey = "items" | "categories" | "modifiers" | "stations";

const TABS: readonly Tab<TabKey>[] = [
  { key: "items", label: "Items", icon: "book" },
  { key: "categories", label: "Categories", icon: "grid" },
  { key: "modifiers", label: "Modifiers", icon: "check" },
  { key: "stations", label: "Stations", icon: "flame" },
];

const TAB_SCREENS = { items: ItemsTab, categories: CategoriesTab, modifiers: ModifiersTab, stations: StationsTab };

export function MenuSetupScreen({ user }: { user: User }) {
  const editable = user.canEditPrices;
  const menu = use_read<MenuSetup>("/api/menu/setup");
  const [error, set_error] = useState<string | null>(null);
  const [tab, set_tab] = useState<TabKey>("items");
  const Content = TAB_SCREENS[tab];
  const props: TabProps | null = menu.data && { menu: menu.data, editable, refresh: menu.reload, set_error };

  return (
    <section class="screen">
      <PageTitle icon="book">Menu</PageTitle>
      <p class="muted">
        {editable
          ? "Every price change is recorded in the audit log."
          : "You can look at the menu here. Only the owner, or a manager the owner allows, can change it."}
      </p>
      <ErrorLine text={error} />
      {menu.error && <ReadFailed message={menu.error} on_retry={menu.reload} />}
      <Tabs tabs={TABS} current={tab} on_choose={set_tab} />
      {props ? <Content {...props} /> : !menu.error && <p class="muted">Loading…</p>}
    </section>
  );
}
