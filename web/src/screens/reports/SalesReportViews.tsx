// The four sales reports laid out: tables of the server's figures, with plain numbers for the
// spreadsheet where the screen shows words (a rank, "tonight").
import { format_date } from "../../lib/format";
import { use_money } from "../../lib/venue";
import { SHORT_COLOUR, word } from "../../lib/words";
import { Card, StatTile, TableHead } from "./ReportParts";
import {
  day_month_time,
  GROUP_WORDS,
  KIND_WORDS,
  or_dash,
  percent,
  type ItemsReport,
  type OpenTabsReport,
  type VoidsReport,
  type WaitersReport,
} from "./sales_reports";

const red = (on: boolean) => (on ? { color: SHORT_COLOUR } : undefined);

// Rows of what sold, with their share of the sales.
function ShareTable({ first, rows }: { first: string; rows: readonly { name: string; quantity: number; sales: number; share: number }[] }) {
  const money = use_money();
  return (
    <table class="table">
      <TableHead names={[first, "Sold", "Sales", "Share"]} />
      <tbody>
        {rows.map((g) => (
          <tr key={g.name}>
            <td>{g.name}</td>
            <td>{g.quantity}</td>
            <td class="amount">{money(g.sales)}</td>
            <td class="amount">{percent(g.share)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function ItemsView({ report: r }: { report: ItemsReport }) {
  const money = use_money();
  if (r.items.length === 0) return <p class="muted">No paid bills in these dates.</p>;
  return (
    <>
      <div class="tiles">
        <StatTile value={money(r.total)} label="item sales" />
        {r.split.map((g) => (
          <StatTile key={g.name} value={money(g.sales)} label={`${word(GROUP_WORDS, g.name)} (${percent(g.share)})`} />
        ))}
      </div>
      <div class="report-cards">
        <Card title="Food and drinks">
          <p class="muted">Food is what the kitchen and grill make, drinks what the bars pour. Packages and items with no station are "other".</p>
          <ShareTable first="" rows={r.split.map((g) => ({ ...g, name: word(GROUP_WORDS, g.name) }))} />
        </Card>
        <Card title="By category">
          <ShareTable first="Category" rows={r.categories} />
        </Card>
      </div>
      <Card title="Best sellers">
        <table class="table">
          <TableHead names={["#", "Item", "Category", "Sold", "Sales", "Share"]} />
          <tbody>
            {r.items.map((i, n) => (
              <tr key={`${i.name}-${i.category}`}>
                <td data-value={String(n + 1)}>{n + 1}</td>
                <td>{i.name}</td>
                <td>{i.category}</td>
                <td>{i.quantity}</td>
                <td class="amount">{money(i.sales)}</td>
                <td class="amount">{percent(i.share)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </Card>
      <Card title="Slow movers">
        <p class="muted">Items on the menu that sold least in these dates, none at all first. Worth a look before the next stock order.</p>
        <table class="table">
          <TableHead names={["Item", "Category", "Price", "Sold"]} />
          <tbody>
            {r.slowMovers.map((i) => (
              <tr key={`${i.name}-${i.category}`}>
                <td>{i.name}</td>
                <td>{i.category}</td>
                <td class="amount">{money(i.price)}</td>
                <td style={red(i.quantity === 0)}>{i.quantity}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </Card>
    </>
  );
}

export function WaitersView({ report: r }: { report: WaitersReport }) {
  const money = use_money();
  if (r.waiters.length === 0) return <p class="muted">Nothing sold in these dates.</p>;
  return (
    <Card title="Sales by waiter">
      <p class="muted">
        A bill counts for whoever opened it. Voids are the ones they asked for; taken is the money they took into their drawer. Tips
        aren't recorded.
      </p>
      <table class="table">
        <TableHead names={["Staff", "Bills", "Guests", "Sales", "Average bill", "Voids", "Voided", "Discounts", "Discounted", "Taken"]} />
        <tbody>
          {r.waiters.map((w) => (
            <tr key={w.name}>
              <td>{w.name}</td>
              <td>{w.bills}</td>
              <td>{w.guests}</td>
              <td class="amount">{money(w.sales)}</td>
              <td class="amount">{money(w.averageBill)}</td>
              <td>{w.voids}</td>
              <td class="amount" style={red(w.voidsAmount > 0)}>{money(w.voidsAmount)}</td>
              <td>{w.discounts}</td>
              <td class="amount">{money(w.discountsAmount)}</td>
              <td class="amount">{money(w.taken)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Card>
  );
}

export function VoidsView({ report: r }: { report: VoidsReport }) {
  const money = use_money();
  return (
    <>
      <div class="tiles">
        <StatTile value={money(r.voidsTotal)} label={`voided (${r.voids.length})`} warning={r.voids.length > 0} />
        <StatTile value={money(r.discountsTotal)} label={`discounted (${r.discounts.length})`} />
      </div>
      <Card title="Voids">
        {r.voids.length === 0 ? (
          <p class="muted">No voids in these dates.</p>
        ) : (
          <table class="table">
            <TableHead names={["When", "Bill", "Item", "Qty", "Amount", "Reason", "Asked by", "Approved by"]} />
            <tbody>
              {r.voids.map((v, i) => (
                <tr key={i}>
                  <td>{day_month_time(v.at)}</td>
                  <td>#{v.orderNo}</td>
                  <td>{or_dash(v.item)}</td>
                  <td>{v.quantity}</td>
                  <td class="amount">{money(v.amount)}</td>
                  <td>{or_dash(v.reason)}</td>
                  <td>{or_dash(v.askedBy)}</td>
                  <td>{or_dash(v.approvedBy)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
      <Card title="Discounts">
        {r.discounts.length === 0 ? (
          <p class="muted">No discounts in these dates.</p>
        ) : (
          <table class="table">
            <TableHead names={["Night", "Bill", "Amount", "Reason", "Waiter", "Approved by"]} />
            <tbody>
              {r.discounts.map((d, i) => (
                <tr key={i}>
                  <td>{format_date(d.day)}</td>
                  <td>#{d.orderNo}</td>
                  <td class="amount">{money(d.amount)}</td>
                  <td>{or_dash(d.reason)}</td>
                  <td>{or_dash(d.waiter)}</td>
                  <td>{or_dash(d.approvedBy)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
    </>
  );
}

export function OpenTabsView({ report: r }: { report: OpenTabsReport }) {
  const money = use_money();
  const n = r.tabs.length;
  return (
    <>
      <div class="tiles">
        <StatTile value={money(r.owed)} label={`owed on ${n} bill${n === 1 ? "" : "s"}`} warning={r.tabs.some((t) => t.nights > 0)} />
      </div>
      <Card title="Who owes">
        {n === 0 ? (
          <p class="muted">Every bill is paid.</p>
        ) : (
          <table class="table">
            <TableHead names={["Bill", "Who", "Opened", "By", "Nights", "Bill total", "Paid", "Owed"]} />
            <tbody>
              {r.tabs.map((t) => (
                <tr key={t.id}>
                  <td>#{t.orderNo}</td>
                  <td>{t.label ? `${t.label} · ${word(KIND_WORDS, t.kind)}` : word(KIND_WORDS, t.kind)}</td>
                  <td>{day_month_time(t.openedAt)}</td>
                  <td>{or_dash(t.openedBy)}</td>
                  <td data-value={String(t.nights)} style={red(t.nights > 0)}>
                    {t.nights === 0 ? "tonight" : t.nights}
                  </td>
                  <td class="amount">{money(t.total)}</td>
                  <td class="amount">{money(t.paid)}</td>
                  <td class="amount">{money(t.balance)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <p class="muted">Bills still open from earlier nights are flagged: collect them or settle them on the Orders screen.</p>
      </Card>
    </>
  );
}
