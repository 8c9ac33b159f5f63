// Four reports over a range of business days for the owner and managers. The first reading goes
// without a range and the server's default week fills the dates; open tabs are as of now.
import { useEffect, useState } from "preact/hooks";
import { use_read } from "../../lib/read";
import { use_settings } from "../../lib/venue";
import { PageTitle } from "../../ui/PageTitle";
import { RangeFields, range_text, range_url, type Range } from "../../ui/RangeFields";
import { ReadFailed } from "../../ui/ReadFailed";
import { ReportButtons } from "../../ui/ReportButtons";
import { Tabs } from "../../ui/Tabs";
import { SALES_TABS, type SalesTab } from "./sales_reports";
import { ItemsView, OpenTabsView, VoidsView, WaitersView } from "./SalesReportViews";
import "./reports.css";

const VIEWS = { items: ItemsView, waiters: WaitersView, voids: VoidsView, tabs: OpenTabsView };

// One report as read from one address: drawn afresh for each, so no answer meets the wrong view.
function ReportBody({ tab, url, on_range }: { tab: SalesTab; url: string; on_range: (r: Range) => void }) {
  const report = use_read<any>(url);
  const View = VIEWS[tab];
  useEffect(() => {
    if (report.data?.from) on_range({ from: report.data.from, to: report.data.to });
  }, [report.data]);
  if (report.error) return <ReadFailed message={report.error} on_retry={report.reload} />;
  return report.data ? <View report={report.data} /> : <p class="muted">Loading…</p>;
}

export function SalesReportsScreen() {
  const { venueName } = use_settings();
  const [tab, set_tab] = useState<SalesTab>("items");
  // the range asked for; null until someone picks dates, and the server's own range shows then
  const [asked, set_asked] = useState<Range | null>(null);
  const [answered, set_answered] = useState<Range | null>(null);
  const shown = asked ?? answered;
  const spec = SALES_TABS.find((t) => t.key === tab)!;
  const ranged = tab !== "tabs";
  const url = ranged ? range_url(spec.route, asked) : spec.route;

  return (
    <section class="screen print-report sales-reports">
      <PageTitle icon="chart">{spec.title}</PageTitle>
      <p class="muted">
        {venueName}
        {ranged ? shown && ` · ${range_text(shown)}` : " · as of now"}
      </p>
      <div class="inline no-print report-toolbar">
        {ranged && <RangeFields shown={shown} on_pick={set_asked} />}
        <ReportButtons title={spec.title} />
      </div>
      <div class="no-print">
        <Tabs tabs={SALES_TABS} current={tab} on_choose={set_tab} />
      </div>
      <ReportBody key={url} tab={tab} url={url} on_range={set_answered} />
    </section>
  );
}
