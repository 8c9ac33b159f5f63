// Count differences: what counts found missing or over, by item and by count.
import { useState } from "preact/hooks";
import { api, error_text } from "../../lib/api";
import { use_money } from "../../lib/venue";
import { ErrorLine } from "../../ui/form";
import { CountResultDialog } from "./CountResultDialog";
import type { ReportProps, VarianceReport } from "./reports";
import { day_and_time, quantity_text, value_class, type StockCount } from "./stock";

export function VarianceReportView({ report, stock }: ReportProps<VarianceReport>) {
  const money = use_money();
  const [open, set_open] = useState<StockCount | null>(null);
  const [error, set_error] = useState<string | null>(null);
  if (report.counts.length === 0) return <p class="muted">No counts in these dates. Counts are done on the Stock page.</p>;

  const open_count = async (id: number) => {
    set_error(null);
    try {
      const count = await api.get<StockCount>(`/api/stock/counts/${id}`);
      if (count) set_open(count);
    } catch (e) {
      set_error(error_text(e));
    }
  };

  return (
    <>
      <div class="tiles">
        <div class="tile">
          <strong class={value_class(report.shortValue)}>{money(report.shortValue)}</strong>
          <span>short</span>
        </div>
        <div class="tile">
          <strong class={value_class(report.overValue)}>{money(report.overValue)}</strong>
          <span>over</span>
        </div>
        <div class="tile">
          <strong class={value_class(report.netValue)}>
            {report.netValue < -0.005 && <span class="red-mark" aria-hidden="true" />}
            {money(report.netValue)}
          </strong>
          <span>net, {report.counts.length} count(s)</span>
        </div>
      </div>
      <div class="card">
        <h2>By item</h2>
        <p class="muted">
          Counted minus what the system expected. Short means stock went without a sale, write-off or transfer to
          explain it.
        </p>
        <table class="table">
          <thead>
            <tr>
              <th>Item</th>
              <th>Counts</th>
              <th>Difference</th>
              <th>Value</th>
            </tr>
          </thead>
          <tbody>
            {report.byItem.map((i) => (
              <tr key={i.stockItemId}>
                <td>{i.name}</td>
                <td>{i.counts}</td>
                <td class={value_class(i.value)}>{quantity_text(stock, i.difference, i.baseUnit, { id: i.stockItemId })}</td>
                <td class={value_class(i.value)}>{money(i.value)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div class="card">
        <h2>Counts</h2>
        <ErrorLine text={error} />
        <table class="table">
          <thead>
            <tr>
              <th>No.</th>
              <th>Where</th>
              <th>When</th>
              <th>By</th>
              <th>Items</th>
              <th>Net</th>
              <th class="no-print" />
            </tr>
          </thead>
          <tbody>
            {report.counts.map((c) => (
              <tr key={c.id}>
                <td>{c.countNo}</td>
                <td>{c.location}</td>
                <td>{day_and_time(c.countedAt)}</td>
                <td>{c.countedBy ?? "—"}</td>
                <td>{c.items}</td>
                <td class={value_class(c.netValue)}>{money(c.netValue)}</td>
                <td class="no-print">
                  <button type="button" class="button small" onClick={() => open_count(c.id)}>
                    Open
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {open && <CountResultDialog count={open} stock={stock} on_close={() => set_open(null)} />}
    </>
  );
}
