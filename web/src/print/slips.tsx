// What a guest or a manager takes away on paper: the bill or receipt, a drawer's cash-up and
// the Z report. Each slip is drawn from the server's own figures; nothing is worked out again
// here but sums of what the server gave.
import type { ComponentChildren } from "preact";
import { live_lines, live_quantity, owes, paid_payments, shows_items_row, type OrderDetail } from "../lib/bill";
import { format_dollars, format_money } from "../lib/format";
import type { VenueSettings } from "../lib/venue";
import { ORDER_KIND_WORDS, PAYMENT_METHOD_WORDS, ROLE_WORDS, TAKINGS_WORDS, word } from "../lib/words";
import { count_result, has_dollar_difference, type Shift } from "../screens/drawers/drawers";

type Venue = Pick<VenueSettings, "venueName" | "address" | "phone" | "currency" | "taxLabel" | "receiptNote">;

interface SlipProps {
  settings: Venue;
  logo?: string | null;
}

const rounded_sum = (values: number[]) => Math.round(values.reduce((a, b) => a + b, 0) * 100) / 100;

// Result words of a count: nothing before the count.
export const result_words = (difference: number | null | undefined, format: (n: number) => string): string =>
  count_result(difference ?? null, format)?.words ?? "";

const date_time = (text: string | null | undefined, style: "medium" | "short") => {
  const d = text ? new Date(text) : new Date();
  return Number.isNaN(d.getTime()) ? (text ?? "") : d.toLocaleString(undefined, { dateStyle: style, timeStyle: "short" });
};

function Row({ label, children, total, small }: { label: string; children?: ComponentChildren; total?: boolean; small?: boolean }) {
  return (
    <div class={`slip-row${total ? " slip-total" : ""}${small ? " slip-small" : ""}`}>
      <span class="slip-label">{label}</span>
      <span class="slip-amount">{children}</span>
    </div>
  );
}

const Rule = () => <hr class="slip-rule" />;

function Head({ settings, logo, logo_mm, lines = [] }: SlipProps & { logo_mm: number; lines?: string[] }) {
  return (
    <>
      {logo && <img class="slip-logo" src={logo} alt="" style={{ height: `${logo_mm}mm` }} />}
      <div class="slip-venue">{settings.venueName}</div>
      {lines.filter(Boolean).map((l) => (
        <div key={l} class="slip-sub">
          {l}
        </div>
      ))}
      <Rule />
    </>
  );
}

export function BillSlip({ bill, settings, logo, kind }: SlipProps & { bill: OrderDetail; kind: "bill" | "receipt" }) {
  const money = (n: number) => format_money(n, settings.currency);
  const t = bill.totals;
  const payments = paid_payments(bill);
  const when = kind === "receipt" && bill.closedAt ? bill.closedAt : null;
  const change = rounded_sum(payments.map((p) => p.changeGiven));
  const change_usd = rounded_sum(payments.map((p) => p.fxChange));
  const tax_words = `${settings.taxLabel} ${t.taxRate}%`;
  return (
    <div class="slip">
      <Head settings={settings} logo={logo} logo_mm={14} lines={[settings.address, settings.phone]} />
      <div class="slip-title">{kind === "receipt" ? "Receipt" : "Bill"}</div>
      <div class="slip-sub">{`Order #${bill.orderNo} · ${word(ORDER_KIND_WORDS, bill.kind)}${bill.label ? ` ${bill.label}` : ""}`}</div>
      <div class="slip-sub">{`${date_time(when, "medium")}${bill.openedBy ? ` · Served by ${bill.openedBy}` : ""}`}</div>
      <Rule />
      {live_lines(bill).map((l) => (
        <div key={l.id}>
          <Row label={`${live_quantity(l)} x ${l.name}`}>{money(live_quantity(l) * l.unitPrice)}</Row>
          {l.modifiers && <div class="slip-note">{l.modifiers}</div>}
        </div>
      ))}
      <Rule />
      {shows_items_row(t) && <Row label="Items">{money(t.subtotal)}</Row>}
      {t.discount > 0 && <Row label="Discount">{money(-t.discount)}</Row>}
      {t.service > 0 && <Row label={`Service charge ${t.serviceRate}%`}>{money(t.service)}</Row>}
      {!t.taxInclusive && t.tax > 0 && <Row label={tax_words}>{money(t.tax)}</Row>}
      <Row label="Total" total>
        {money(t.total)}
      </Row>
      {t.taxInclusive && t.taxRate > 0 && (
        <Row label={`Includes ${tax_words}`} small>
          {money(t.tax)}
        </Row>
      )}
      {payments.length > 0 && <Rule />}
      {payments.map((p) => {
        const usd = p.currency === "USD";
        const label = p.depositId !== null ? "Deposit" : usd ? `Dollars @ ${p.rate}` : word(PAYMENT_METHOD_WORDS, p.method);
        const worth = p.amount + p.changeGiven + p.fxChange * (p.rate ?? 0);
        return (
          <Row key={p.id} label={p.reference ? `${label} (${p.reference})` : label}>
            {usd ? `${format_dollars(p.fxTendered ?? 0)} = ${money(worth)}` : money(p.tendered ?? p.amount)}
          </Row>
        );
      })}
      {change > 0 && <Row label="Change">{money(change)}</Row>}
      {change_usd > 0 && <Row label="Change in dollars">{format_dollars(change_usd)}</Row>}
      {bill.booking && bill.booking.minSpend > 0 && bill.booking.shortfall > 0 && (
        <Row label={`Minimum spend ${money(bill.booking.minSpend)}: short`}>{money(bill.booking.shortfall)}</Row>
      )}
      {owes(t.balance) && (
        <Row label={t.paid > 0 ? "Still to pay" : "To pay"} total>
          {money(t.balance)}
        </Row>
      )}
      {kind === "receipt" && payments.length > 0 && (
        <div class="slip-sub">{`Receipt no. ${payments.map((p) => p.receiptNo).join(", ")}`}</div>
      )}
      <Rule />
      <div class="slip-foot">{settings.receiptNote || "Thank you"}</div>
    </div>
  );
}

export function DrawerSlip({ drawer, settings, logo }: SlipProps & { drawer: Shift }) {
  const money = (n: number) => format_money(n, settings.currency);
  const closed = drawer.status === "CLOSED";
  const where = drawer.isDoor ? "Gate" : drawer.barName;
  const lines = drawer.methods.filter((m) => m.method === "CASH" || m.payments > 0 || (m.counted ?? 0) > 0);
  const dollar_difference = has_dollar_difference(drawer);
  return (
    <div class="slip">
      <Head settings={settings} logo={logo} logo_mm={12} />
      <div class="slip-title">{closed ? "Cash-up" : "Drawer (still open)"}</div>
      {where && <div class="slip-sub">{where}</div>}
      <div class="slip-sub">{`${drawer.userName} · ${word(ROLE_WORDS, drawer.role)}`}</div>
      <div class="slip-sub">{`Night of ${drawer.businessDay}`}</div>
      <div class="slip-sub">{`Opened ${date_time(drawer.openedAt, "short")}${drawer.openedBy ? ` by ${drawer.openedBy}` : ""}`}</div>
      {closed && (
        <div class="slip-sub">{`Closed ${date_time(drawer.closedAt, "short")}${drawer.closedBy ? `, checked by ${drawer.closedBy}` : ""}`}</div>
      )}
      <Rule />
      <Row label="Float">{money(drawer.openingFloat)}</Row>
      {drawer.openingFloatUsd > 0 && <Row label="Dollar float">{format_dollars(drawer.openingFloatUsd)}</Row>}
      {lines.map((m) => {
        const f = m.currency === "USD" ? format_dollars : money;
        return (
          <div key={m.method} class="slip-block">
            <div class="slip-strong">{word(TAKINGS_WORDS, m.method)}</div>
            <Row label={`Taken (${m.payments})`}>{f(m.takings)}</Row>
            <Row label="Expected">{f(m.expected)}</Row>
            {m.counted !== null && <Row label="Counted">{f(m.counted)}</Row>}
            {m.counted !== null && <Row label="Difference">{result_words(m.difference, f)}</Row>}
          </div>
        );
      })}
      <Rule />
      <Row label={`Bills sold (${drawer.soldBills})`}>{money(drawer.soldTotal)}</Row>
      {drawer.openBills > 0 && <Row label={`Bills still open (${drawer.openBills})`}>{money(drawer.openOwed)}</Row>}
      {drawer.difference !== null && (
        <Row label="Result" total>
          {result_words(drawer.difference, money)}
        </Row>
      )}
      {dollar_difference && (
        <Row label="Dollars" total>
          {result_words(drawer.differenceUsd, format_dollars)}
        </Row>
      )}
      {drawer.note && <div class="slip-sub">{drawer.note}</div>}
      <Rule />
      <div class="slip-foot">Signed: ____________ ____________</div>
    </div>
  );
}

interface TakingsLine {
  label: string;
  count: number;
  amount: number;
}

interface CarriedTab {
  id: number;
  label: string;
  balance: number;
}

export interface ZReport {
  day: string;
  takings: TakingsLine[];
  takingsTotal: number;
  sales: { orders: number; covers: number; subtotal: number; discount: number; service: number; tax: number; total: number };
  byWaiter: { name: string; total: number; taken: number }[];
  stillOpen: number;
  stillOwed: number;
  voids: unknown[];
  voidsTotal: number;
  discounts: unknown[];
  voidedPayments: { amount: number }[];
  shifts: { userName: string; status: string; difference: number | null }[];
  closed: { zNo: number; closedAt: string; closedBy: string | null } | null;
  carriedTabs?: CarriedTab[];
}

export function ZSlip({ report, settings, logo }: SlipProps & { report: ZReport }) {
  const money = (n: number) => format_money(n, settings.currency);
  const s = report.sales;
  const night = new Date(`${report.day}T00:00:00`).toLocaleDateString(undefined, {
    weekday: "short",
    day: "numeric",
    month: "short",
    year: "numeric",
  });
  const staff = report.byWaiter.filter((w) => w.total > 0 || w.taken > 0);
  const tabs = report.carriedTabs ?? [];
  return (
    <div class="slip">
      <Head settings={settings} logo={logo} logo_mm={12} />
      <div class="slip-title">{`Z-report ${report.closed?.zNo ?? ""}`.trim()}</div>
      <div class="slip-sub">{`Night of ${night}`}</div>
      {report.closed && (
        <div class="slip-sub">
          {`Closed ${date_time(report.closed.closedAt, "short")}${report.closed.closedBy ? ` by ${report.closed.closedBy}` : ""}`}
        </div>
      )}
      <Rule />
      <div class="slip-strong">Takings</div>
      {report.takings.map((l) => (
        <Row key={l.label} label={`${word(TAKINGS_WORDS, l.label)} (${l.count})`}>
          {money(l.amount)}
        </Row>
      ))}
      <Row label="Total taken" total>
        {money(report.takingsTotal)}
      </Row>
      <Rule />
      <div class="slip-strong">{`Sales (${s.orders} bills, ${s.covers} guests)`}</div>
      <Row label="Items">{money(s.subtotal)}</Row>
      {s.discount > 0 && <Row label={`Discounts (${report.discounts.length})`}>{money(-s.discount)}</Row>}
      {s.service > 0 && <Row label="Service charge">{money(s.service)}</Row>}
      {s.tax > 0 && <Row label={settings.taxLabel}>{money(s.tax)}</Row>}
      <Row label="Total sales" total>
        {money(s.total)}
      </Row>
      <Rule />
      <Row label={`Voids (${report.voids.length})`}>{money(report.voidsTotal)}</Row>
      {report.voidedPayments.length > 0 && (
        <Row label={`Voided payments (${report.voidedPayments.length})`}>
          {money(rounded_sum(report.voidedPayments.map((p) => p.amount)))}
        </Row>
      )}
      {report.stillOpen > 0 && <Row label={`Still open (${report.stillOpen})`}>{money(report.stillOwed)}</Row>}
      {report.shifts.length > 0 && (
        <>
          <Rule />
          <div class="slip-strong">Drawers</div>
          {report.shifts.map((d, i) => (
            <Row key={i} label={d.userName}>
              {d.status === "OPEN" ? "open" : result_words(d.difference, money)}
            </Row>
          ))}
        </>
      )}
      {staff.length > 0 && (
        <>
          <Rule />
          <div class="slip-strong">Staff: sold / taken</div>
          {staff.map((w) => (
            <Row key={w.name} label={w.name}>{`${money(w.total)} / ${money(w.taken)}`}</Row>
          ))}
        </>
      )}
      {tabs.length > 0 && (
        <>
          <Rule />
          <Row label={`Tabs carried on (${tabs.length})`} total>
            {money(rounded_sum(tabs.map((t) => t.balance)))}
          </Row>
          {tabs.map((t) => (
            <Row key={t.id} label={t.label}>
              {money(t.balance)}
            </Row>
          ))}
        </>
      )}
      <Rule />
      <div class="slip-foot">Manager: ____________</div>
    </div>
  );
}
