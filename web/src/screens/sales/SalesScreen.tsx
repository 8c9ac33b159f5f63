// Every bill of a business day by status, for those who handle money; a bill opens read-only.
import { useEffect, useState } from "preact/hooks";
import type { User } from "../../app/session";
import { today_local } from "../../lib/format";
import { use_read } from "../../lib/read";
import { use_money } from "../../lib/venue";
import { ORDER_KIND_WORDS, ORDER_STATUS_WORDS, word } from "../../lib/words";
import { ErrorLine } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { OrderRecordDialog } from "./OrderRecordDialog";
import type { OrderSummary } from "../../lib/bill";
import { hours_minutes, list_summary, STATUS_FILTERS } from "./sales";
import "./sales.css";

export function SalesScreen({ user }: { user: User }) {
  const money = use_money();
  const current = use_read<{ businessDay: string }>("/api/dashboard");
  const [day, set_day] = useState(today_local);
  const [picked, set_picked] = useState(false);
  useEffect(() => {
    if (current.data && !picked) set_day(current.data.businessDay);
  }, [current.data]);
  const [status, set_status] = useState("PAID");
  const list = use_read<OrderSummary[]>(`/api/orders?status=${status}&day=${day}`);
  const rows = list.data ?? [];
  const [open, set_open] = useState<number | null>(null);

  return (
    <section class="screen sales-screen">
      <PageTitle icon="money">Sales</PageTitle>
      <p class="muted">Every order of the night, by business day — sales after midnight count to the night they started.</p>
      <div class="inline">
        <input
          type="date"
          aria-label="Business day"
          value={day}
          onInput={(e) => {
            const v = (e.target as HTMLInputElement).value;
            if (!v) return;
            set_picked(true);
            set_day(v);
          }}
        />
        <select aria-label="Status" value={status} onChange={(e) => set_status((e.target as HTMLSelectElement).value)}>
          {STATUS_FILTERS.map(([code, label]) => (
            <option key={code} value={code}>
              {label}
            </option>
          ))}
        </select>
        {list.data && <span class="muted">{list_summary(rows, money)}</span>}
      </div>
      <ErrorLine text={list.error} />
      {list.data && rows.length === 0 ? (
        <p class="muted">No orders.</p>
      ) : (
        <table class="table sales-table">
          <thead>
            <tr>
              <th>#</th>
              <th>Order</th>
              <th>Served by</th>
              <th>Opened</th>
              <th>Closed</th>
              <th>Status</th>
              <th class="amount">Total</th>
              <th class="amount">Paid</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((o) => (
              <tr key={o.id} class="tappable" tabIndex={0} onClick={() => set_open(o.id)} onKeyDown={(e) => e.key === "Enter" && set_open(o.id)}>
                <td>{o.orderNo}</td>
                <td>
                  {word(ORDER_KIND_WORDS, o.kind)} {o.label}
                </td>
                <td>{o.openedBy ?? "—"}</td>
                <td>{hours_minutes(o.openedAt)}</td>
                <td>{hours_minutes(o.closedAt)}</td>
                <td>{word(ORDER_STATUS_WORDS, o.status)}</td>
                <td class="amount">{money(o.totals.total)}</td>
                <td class="amount">{money(o.totals.paid)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {open !== null && <OrderRecordDialog order_id={open} user={user} on_close={() => set_open(null)} on_changed={list.reload} />}
    </section>
  );
}
