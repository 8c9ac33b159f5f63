// The stock ledger read back over a range of days: count differences, sales against stock cost,
// and deliveries. Without a range the server picks its own, which then fills the date fields.
import { useEffect, useState } from "preact/hooks";
import { use_read } from "../../lib/read";
import { PageTitle } from "../../ui/PageTitle";
import { ReadFailed } from "../../ui/ReadFailed";
import { ReportButtons } from "../../ui/ReportButtons";
import { Tabs, type Tab } from "../../ui/Tabs";
import { DeliveriesReportView } from "./DeliveriesReportView";
import { MarginReportView } from "./MarginReportView";
import { RangeFields, range_text } from "../../ui/RangeFields";
import { report_url, type Range, type ReportKey } from "./reports";
import type { StockItem, StockOverview } from "./stock";
import { VarianceReportView } from "./VarianceReportView";

const TABS: readonly Tab<ReportKey>[] = [
  { key: "variance", label: "Count differences", icon: "clipboard" },
  { key: "margin", label: "Sales vs stock cost", icon: "chart" },
  { key: "received", label: "Deliveries", icon: "receipt" },
];

const VIEWS = { variance: VarianceReportView, margin: MarginReportView, received: DeliveriesReportView };

interface ReportBodyProps {
  tab: ReportKey;
  url: string;
  stock: readonly StockItem[];
  on_range: (range: Range) => void;
}

// One report as read from one address: drawn afresh for each, so no answer meets the wrong view.
function ReportBody({ tab, url, stock, on_range }: ReportBodyProps) {
  const report = use_read<any>(url);
  const View = VIEWS[tab];
  useEffect(() => {
    if (report.data) on_range({ from: report.data.from, to: report.data.to });
  }, [report.data]);
  if (report.error) return <ReadFailed message={report.error} on_retry={report.reload} />;
  return report.data ? <View report={report.data} stock={stock} /> : <p class="muted">Loading…</p>;
}

export function StockReportsScreen() {
  const stock = use_read<StockOverview>("/api/stock");
  const [tab, set_tab] = useState<ReportKey>("variance");
  // the range asked for; null until someone picks dates, and the server's own range shows then
  const [asked, set_asked] = useState<Range | null>(null);
  const [answered, set_answered] = useState<Range | null>(null);
  const shown = asked ?? answered;
  const url = report_url(tab, asked);
  const label = TABS.find((t) => t.key === tab)!.label;

  const choose_tab = (key: ReportKey) => {
    set_asked(null);
    set_answered(null);
    set_tab(key);
  };

  return (
    <section class="screen print-report">
      <PageTitle icon="chart">Stock reports</PageTitle>
      {shown && <p class="muted">{range_text(shown)}</p>}
      <div class="inline no-print">
        <RangeFields shown={shown} on_pick={set_asked} />
        <ReportButtons title={label} />
      </div>
      <div class="no-print">
        <Tabs tabs={TABS} current={tab} on_choose={choose_tab} />
      </div>
      {stock.error && <ReadFailed message={stock.error} on_retry={stock.reload} />}
      <ReportBody key={url} tab={tab} url={url} stock={stock.data?.items ?? []} on_range={set_answered} />
    </section>
  );
}
