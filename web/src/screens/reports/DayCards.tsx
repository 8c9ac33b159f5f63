// The day report's figures, card by card, exactly as the server summed them.
import { format_date, format_dollars } from "../../lib/format";
import { use_money, use_settings } from "../../lib/venue";
import { SHORT_COLOUR, TAKINGS_WORDS, word } from "../../lib/words";
import { count_result, has_dollar_difference, VERDICT_COLOURS, type Shift } from "../drawers/drawers";
import { BELOW, door_line_label, drawer_sums, method_label, staff_takings_label, type DaySummary } from "./day_report";
import { Card, RowsTable, StatTile, TableHead } from "./ReportParts";

const takings_word = (label: string) => word(TAKINGS_WORDS, label);
const red = (on: boolean) => (on ? { color: SHORT_COLOUR } : undefined);

export function DayTiles({ r }: { r: DaySummary }) {
  const money = use_money();
  return (
    <div class="tiles">
      <StatTile value={money(r.takingsTotal)} label="taken" />
      <StatTile value={r.sales.orders} label="paid orders" />
      <StatTile value={money(r.stillOwed)} label={`still open (${r.stillOpen})`} warning={r.stillOwed > 0} />
      <StatTile value={money(r.voidsTotal)} label={`voids (${r.voids.length})`} warning={r.voids.length > 0} />
      <StatTile value={money(r.discountsTotal)} label={`discounts (${r.discounts.length})`} />
      {r.door.people > 0 && <StatTile value={money(r.door.takings)} label={`at the gate (${r.door.people} people)`} />}
      {r.stockCounts > 0 && <StatTile value={money(r.stockVariance)} label="stock variance" warning={r.stockVariance < BELOW} />}
    </div>
  );
}

export function DayCards({ r }: { r: DaySummary }) {
  const money = use_money();
  const { taxLabel } = use_settings();
  const usd = r.usd && r.usd.usdCash > 0.004 ? r.usd : null;
  return (
    <div class="report-cards">
      <Card title="Takings by method">
        <RowsTable rows={r.takings} wording={takings_word} total={r.takingsTotal} />
        {usd && (
          <p class="muted">
            Dollars: {format_dollars(usd.usdCash)} taken, worth {money(usd.leValue)}
            {usd.rate !== null && ` (tonight ${usd.rate} to $1)`}. Counted on their own at cash-up.
          </p>
        )}
        {r.depositsTakenTotal > 0 && <p class="muted">Takings include {money(r.depositsTakenTotal)} of booking deposits taken tonight.</p>}
      </Card>
      {r.byBar.length > 1 && (
        <Card title="By bar" class="wide">
          <table class="table">
            <TableHead names={["Bar", "Bills", "Sales", "Taken", "Stock"]} />
            <tbody>
              {r.byBar.map((b) => (
                <tr key={b.bar}>
                  <td>{b.bar}</td>
                  <td>{b.orders} bills</td>
                  <td>{money(b.sales)}</td>
                  <td>{money(b.takings)}</td>
                  <td style={red(b.stockVariance < BELOW)}>{money(b.stockVariance)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Card>
      )}
      {r.door.people > 0 && (
        <Card title="The gate">
          <p>
            {r.door.people} people: {r.door.paidPeople} paid, {r.door.freePeople} free.
          </p>
          <table class="table">
            <tbody>
              {r.door.byMethod.map((l) => (
                <tr key={`${l.method}-${l.currency}`}>
                  <td>{door_line_label(l)}</td>
                  <td>{l.people} people</td>
                  <td class="amount">
                    {money(l.amount)}
                    {l.currency === "USD" && " "}
                    {l.currency === "USD" && <div class="muted small">{format_dollars(l.usd)}</div>}
                  </td>
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <th>Total</th>
                <th />
                <th class="amount">{money(r.door.takings)}</th>
              </tr>
            </tfoot>
          </table>
        </Card>
      )}
      {(r.depositsTaken.length > 0 || r.depositsUsedTotal > 0) && (
        <Card title="Deposits">
          <RowsTable rows={r.depositsTaken} wording={takings_word} total={r.depositsTakenTotal} />
          <p class="muted">Used on bills tonight: {money(r.depositsUsedTotal)}.</p>
        </Card>
      )}
      <Card title="Sales">
        <table class="table">
          <tbody>
            <tr><td>Items</td><td class="amount">{money(r.sales.subtotal)}</td></tr>
            <tr><td>Discounts</td><td class="amount">{money(-r.sales.discount)}</td></tr>
            <tr><td>Service charge</td><td class="amount">{money(r.sales.service)}</td></tr>
            <tr><td>{taxLabel}</td><td class="amount">{money(r.sales.tax)}</td></tr>
            <tr><th>Total sales</th><th class="amount">{money(r.sales.total)}</th></tr>
            <tr><td>Guests</td><td class="amount">{r.sales.covers}</td></tr>
          </tbody>
        </table>
      </Card>
      <Card title="By station">
        <RowsTable rows={r.byStation} count_word="items" />
      </Card>
      <Card title="Staff cash-up" class="wide">
        {r.byWaiter.length === 0 ? (
          <p class="muted">Nothing yet.</p>
        ) : (
          <table class="table">
            <TableHead names={["Staff", "Sold", "Still open", "Took"]} />
            <tbody>
              {r.byWaiter.map((w) => (
                <tr key={w.name}>
                  <td>{w.name}</td>
                  <td>
                    {money(w.total)}{" "}
                    <div class="muted small">{w.orders} bills</div>
                  </td>
                  <td style={red(w.openBills > 0)}>{w.openBills > 0 ? `${money(w.openOwed)} (${w.openBills})` : "—"}</td>
                  <td>{w.taken > 0 ? money(w.taken) : "—"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
      <Card title="Money taken, by staff">
        <RowsTable rows={r.takingsByStaff} wording={staff_takings_label} />
      </Card>
      <Card title="Best sellers">
        <RowsTable rows={r.topItems} count_word="sold" />
      </Card>
    </div>
  );
}

function DrawerResult({ s }: { s: Shift }) {
  const money = use_money();
  if (s.status === "OPEN") return <>Still open</>;
  const result = count_result(s.difference, money);
  const usd = has_dollar_difference(s) ? count_result(s.differenceUsd, format_dollars) : null;
  return (
    <>
      {result && <span style={{ color: VERDICT_COLOURS[result.verdict] }}>{result.words}</span>}
      {s.closedBy && ` · ${s.closedBy}`}
      {usd && " "}
      {usd && <div style={{ color: VERDICT_COLOURS[usd.verdict] }}>Dollars: {usd.words}</div>}
    </>
  );
}

export function DayLists({ r }: { r: DaySummary }) {
  const money = use_money();
  return (
    <div class="report-cards">
      <Card title="Drawers" class="wide">
        {r.shifts.length === 0 ? (
          <p class="muted">No drawers were opened.</p>
        ) : (
          <table class="table">
            <TableHead names={["Who", "Float", "Taken", "Expected", "Counted", "Result"]} />
            <tbody>
              {r.shifts.map((s) => {
                const sums = drawer_sums(s);
                return (
                  <tr key={s.id}>
                    <td>
                      {s.userName}{" "}
                      <div class="muted small">{[s.isDoor ? "Gate" : s.barName, s.note].filter(Boolean).join(" · ")}</div>
                    </td>
                    <td>{money(s.openingFloat)}</td>
                    <td>{money(s.takingsTotal)}</td>
                    <td>{money(sums.expected)}</td>
                    <td>{sums.counted === null ? "—" : money(sums.counted)}</td>
                    <td>
                      <DrawerResult s={s} />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Card>
      {r.openTabs.length > 0 && (
        <Card title={`Open tabs · ${money(r.openTabsOwed)} owed`}>
          <table class="table">
            <tbody>
              {r.openTabs.map((t) => (
                <tr key={t.id}>
                  <td>
                    {t.label}{" "}
                    <div class="muted small">
                      #{t.orderNo} · since {format_date(t.openedAt)}
                      {t.openedBy && ` · ${t.openedBy}`}
                    </div>
                  </td>
                  <td class="amount">{money(t.balance)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Card>
      )}
      <Card title="Voids" class="wide">
        {r.voids.length === 0 ? (
          <p class="muted">No voids.</p>
        ) : (
          <table class="table">
            <TableHead names={["Order", "Item", "Reason", "Asked by", "Approved by", "Amount"]} />
            <tbody>
              {r.voids.map((v, i) => (
                <tr key={i}>
                  <td>#{v.orderNo}</td>
                  <td>
                    {v.quantity} x {v.name}
                  </td>
                  <td>{v.reason}</td>
                  <td>{v.by ?? "—"}</td>
                  <td>{v.approvedBy ?? "—"}</td>
                  <td class="amount">{money(v.amount)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
      <Card title="Discounts">
        {r.discounts.length === 0 ? (
          <p class="muted">No discounts.</p>
        ) : (
          <table class="table">
            <tbody>
              {r.discounts.map((d) => (
                <tr key={d.orderId}>
                  <td>#{d.orderNo}</td>
                  <td>{d.reason}</td>
                  <td>{d.approvedBy ?? "—"}</td>
                  <td class="amount">{money(d.amount)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
      {r.voidedPayments.length > 0 && (
        <Card title="Voided payments" class="wide">
          <table class="table">
            <tbody>
              {r.voidedPayments.map((p) => (
                <tr key={p.receiptNo}>
                  <td>Receipt {p.receiptNo}</td>
                  <td>#{p.orderNo}</td>
                  <td>{method_label(p.method)}</td>
                  <td>{p.reason}</td>
                  <td>{p.voidedBy ?? "—"}</td>
                  <td class="amount">{money(p.amount)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Card>
      )}
    </div>
  );
}

