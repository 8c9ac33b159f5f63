// Where stock moves by hand. Managers get six tabs; the bar and kitchen get the count sheet
// alone, without what the system expects until their count is in.
import { useState } from "preact/hooks";
import type { User } from "../../app/session";
import { use_read } from "../../lib/read";
import { use_reread_on_found } from "../../lib/sure_write";
import { role_rules } from "../../lib/roles";
import { PageTitle } from "../../ui/PageTitle";
import { ReadFailed } from "../../ui/ReadFailed";
import { Tabs, type Tab } from "../../ui/Tabs";
import { CountTab } from "./CountTab";
import { DeliveryTab } from "./DeliveryTab";
import { HistoryTab } from "./HistoryTab";
import { OnHandTab } from "./OnHandTab";
import type { StockOverview } from "./stock";
import { TransferTab } from "./TransferTab";
import { WasteTab } from "./WasteTab";

type TabKey = "onhand" | "count" | "receive" | "transfer" | "waste" | "history";

const TABS: readonly Tab<TabKey>[] = [
  { key: "onhand", label: "On hand", icon: "box" },
  { key: "count", label: "Count", icon: "clipboard" },
  { key: "receive", label: "Delivery", icon: "receipt" },
  { key: "transfer", label: "Transfer", icon: "link" },
  { key: "waste", label: "Write off", icon: "alert" },
  { key: "history", label: "History", icon: "clock" },
];

export function StockScreen({ user }: { user: User }) {
  const manager = role_rules.manage(user.role);
  const stock = use_read<StockOverview>("/api/stock");
  // a delivery, transfer, count or write-off whose answer was lost, found to have gone through
  use_reread_on_found("/api/stock", stock.reload);
  const [tab, set_tab] = useState<TabKey>(manager ? "onhand" : "count");
  const [history, set_history] = useState<{ item: number | null; location: number | null }>({ item: null, location: null });
  const data = stock.data;

  const content = () => {
    if (!data) return !stock.error && <p class="muted">Loading…</p>;
    if (data.items.length === 0)
      return (
        <p class="notice">
          No stock items yet.{" "}
          {manager ? "Add them under Setup → Stock items, with the units they come in." : "A manager adds them first."}
        </p>
      );
    const props = { stock: data, reload: stock.reload };
    if (!manager) return <CountTab {...props} />;
    switch (tab) {
      case "onhand":
        return (
          <OnHandTab
            stock={data}
            on_history={(i) => {
              set_history({ item: i.id, location: null });
              set_tab("history");
            }}
          />
        );
      case "count":
        return <CountTab {...props} />;
      case "receive":
        return <DeliveryTab {...props} />;
      case "transfer":
        return <TransferTab {...props} />;
      case "waste":
        return <WasteTab {...props} />;
      case "history":
        return (
          <HistoryTab
            stock={data}
            item={history.item}
            location={history.location}
            on_filter={(item, location) => set_history({ item, location })}
          />
        );
    }
  };

  return (
    <section class="screen">
      <PageTitle icon="box">Stock</PageTitle>
      <p class="muted">
        {manager
          ? "Sales take out what their recipes use; deliveries, transfers, write-offs and counts do the rest. Every movement is kept."
          : "Count what's on the shelf and in the fridge. You won't see what the system expects until your count is in."}
      </p>
      {stock.error && <ReadFailed message={stock.error} on_retry={stock.reload} />}
      {manager && <Tabs tabs={TABS} current={tab} on_choose={set_tab} />}
      {content()}
    </section>
  );
}
