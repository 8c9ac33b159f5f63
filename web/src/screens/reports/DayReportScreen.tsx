// The manager's end of night: one business day's figures, closing the day with its Z report,
// reprinting a closed day's Z report, and the night's summary for the owner.
import { useEffect, useState } from "preact/hooks";
import type { HubStatus } from "../../frame/hub";
import { api, error_text } from "../../lib/api";
import { use_read } from "../../lib/read";
import { use_settings } from "../../lib/venue";
import { ErrorLine } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { print_z_report_slip } from "../../print/documents";
import { PaperChoice, use_paper } from "../../print/SlipPrinter";
import type { ZReport } from "../../print/slips";
import { ReportButtons } from "../../ui/ReportButtons";
import { UpdatePanel } from "../zelwyn/UpdatePanel";
import { DayCards, DayLists, DayTiles } from "./DayCards";
import { CloseDayDialog, NightSummaryDialog } from "./DayDialogs";
import { date_and_time, long_day, type DaySummary, type NightSummary } from "./day_report";
import "./reports.css";

const print_z_report = (z: unknown) => print_z_report_slip(z as ZReport);

export function DayReportScreen() {
  const { venueName } = use_settings();
  const current = use_read<{ businessDay: string }>("/api/dashboard");
  const today = current.data?.businessDay ?? null;
  const [chosen, set_chosen] = useState<string | null>(null);
  useEffect(() => {
    if (today && chosen === null) set_chosen(today);
  }, [today]);
  const day = chosen;
  const report = use_read<DaySummary>(day ? `/api/reports/day?day=${encodeURIComponent(day)}` : null);
  const r = report.data && report.data.day === day ? report.data : null;
  // A closed day is the quiet moment to install a waiting update: asked once.
  const hub = use_read<HubStatus>(r?.closed ? "/api/hub/status" : null);
  const ready_update = r?.closed && hub.data?.agent?.update?.stage === "ready" ? hub.data.agent.update : null;
  const printer = use_paper();
  const [closing, set_closing] = useState(false);
  const [summary, set_summary] = useState<NightSummary | null>(null);
  const [error, set_error] = useState<string | null>(null);

  const send_to_owner = async () => {
    set_error(null);
    try {
      const s = await api.get<NightSummary>(`/api/day/${day}/summary`);
      if (s) set_summary(s);
    } catch (e) {
      set_error(error_text(e));
    }
  };
  const reprint_z = async () => {
    set_error(null);
    try {
      print_z_report(await api.get(`/api/day/${day}/z`));
    } catch (e) {
      set_error(error_text(e));
    }
  };
  const closed = (z: unknown) => {
    set_closing(false);
    report.reload();
    print_z_report(z);
    void send_to_owner();
  };

  const title = `Day report ${day ?? ""}`;
  return (
    <section class="screen print-report day-report">
      <PageTitle icon="clipboard">Day report</PageTitle>
      <p class="muted">
        {venueName} · the night of {day ? long_day(day) : "…"}
      </p>
      <div class="inline no-print report-toolbar">
        <input
          type="date"
          aria-label="Day"
          value={day ?? ""}
          onInput={(e) => {
            const v = (e.target as HTMLInputElement).value;
            if (v) set_chosen(v);
          }}
        />
        <ReportButtons title={title} />
        {r?.closed && (
          <button type="button" class="button small" onClick={reprint_z}>
            Z-report {r.closed.zNo}
          </button>
        )}
        {r && !r.closed && today && day! <= today && (
          <button type="button" class="button small primary" onClick={() => set_closing(true)}>
            Close this day
          </button>
        )}
        {r && (
          <button type="button" class="button small" title="The night's summary for the owner" onClick={send_to_owner}>
            Send to owner
          </button>
        )}
        <PaperChoice paper={printer.paper} on_change={printer.set_paper} />
      </div>
      <ErrorLine text={current.error ?? report.error ?? error} />
      {r?.closed && (
        <p class="notice closed-day">
          Closed by {r.closed.closedBy ?? "—"} on {date_and_time(r.closed.closedAt)} (Z-report {r.closed.zNo}). Nothing more can be
          recorded on this day.
        </p>
      )}
      {ready_update && <UpdatePanel update={ready_update} offer_install on_error={set_error} />}
      {r && (
        <>
          <DayTiles r={r} />
          <DayCards r={r} />
          <DayLists r={r} />
        </>
      )}
      {closing && day && <CloseDayDialog day={day} on_close={() => set_closing(false)} on_closed={closed} />}
      {summary && <NightSummaryDialog summary={summary} on_close={() => set_summary(null)} />}
    </section>
  );
}
