// What was delivered, by supplier and delivery by delivery.
import { Fragment } from "preact";
import { useState } from "preact/hooks";
import { format_date } from "../../lib/format";
import { use_money } from "../../lib/venue";
import type { ReceiptsReport, ReportProps } from "./reports";

export function DeliveriesReportView({ report }: ReportProps<ReceiptsReport>) {
  const money = use_money();
  const [open, set_open] = useState<number | null>(null);
  if (report.receipts.length === 0) return <p class="muted">No deliveries in these dates.</p>;
  return (
    <>
      <div class="card">
        <h2>By supplier</h2>
        <table class="table">
          <thead>
            <tr>
              <th>Supplier</th>
              <th>Deliveries</th>
              <th>Total</th>
            </tr>
          </thead>
          <tbody>
            {report.bySupplier.map((s) => (
              <tr key={s.supplier}>
                <td>{s.supplier}</td>
                <td>{s.deliveries}</td>
                <td>{money(s.total)}</td>
              </tr>
            ))}
          </tbody>
          <tfoot>
            <tr>
              <th>Total</th>
              <th />
              <th>{money(report.total)}</th>
            </tr>
          </tfoot>
        </table>
      </div>
      <p class="muted no-print">Tap a delivery to see its lines.</p>
      <table class="table" data-sheet="Deliveries">
        <thead>
          <tr>
            <th>No.</th>
            <th>Day</th>
            <th>Supplier</th>
            <th>Into</th>
            <th>Invoice</th>
            <th>Total</th>
          </tr>
        </thead>
        <tbody>
          {report.receipts.map((r) => (
            <Fragment key={r.id}>
              <tr class="tappable" aria-expanded={open === r.id} onClick={() => set_open(open === r.id ? null : r.id)}>
                <td>{r.receiptNo}</td>
                <td>{format_date(r.businessDay)}</td>
                <td>{r.supplier ?? "—"}</td>
                <td>{r.location}</td>
                <td>{r.invoiceRef || "—"}</td>
                <td>{money(r.totalCost)}</td>
              </tr>
              {open === r.id && (
                <tr class="receipt-lines">
                  <td colSpan={6} class="no-export">
                    <table class="lines">
                      <tbody>
                        {r.lines.map((l, n) => (
                          <tr key={n}>
                            <td>{`${l.quantity} ${l.baseUnit} ${l.name}`}</td>
                            <td>{money(l.unitCost)} each</td>
                            <td>{money(l.amount)}</td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  </td>
                </tr>
              )}
            </Fragment>
          ))}
        </tbody>
      </table>
    </>
  );
}
