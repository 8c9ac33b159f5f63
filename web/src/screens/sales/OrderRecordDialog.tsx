// One bill, read-only: its lines and payments as they were recorded, a reprint, and for a
// manager the voiding of a payment, which reopens the bill for the money to be taken again.
import { useEffect, useState } from "preact/hooks";
import type { User } from "../../app/session";
import { use_sure_write } from "../../lib/sure_write";
import { use_read } from "../../lib/read";
import { role_rules } from "../../lib/roles";
import { use_money, use_settings } from "../../lib/venue";
import { ORDER_KIND_WORDS, ORDER_STATUS_WORDS, PAYMENT_METHOD_WORDS, word } from "../../lib/words";
import { ErrorLine, Field, handle_submit, SubmitRow, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { WriteNote } from "../../ui/WriteNote";
import type { OrderDetail, PaymentLine as Payment } from "../../lib/bill";
import { print_bill_slip, print_receipt_slip } from "../../print/documents";
import { PaperChoice, use_paper } from "../../print/SlipPrinter";
import { date_time, hours_minutes, line_words } from "./sales";

// A paid bill reprints its receipt; any other prints the bill.
const print_order_slip = (o: OrderDetail) => (o.status === "PAID" ? print_receipt_slip(o) : print_bill_slip(o));

interface Props {
  order_id: number;
  user: User;
  on_close: () => void;
  on_changed: () => void;
}

export function OrderRecordDialog({ order_id, user, on_close, on_changed }: Props) {
  const money = use_money();
  const { taxLabel } = use_settings();
  const read = use_read<OrderDetail>(`/api/orders/${order_id}`);
  const [order, set_order] = useState<OrderDetail | null>(null);
  useEffect(() => set_order(read.data), [read.data]);
  const [voiding, set_voiding] = useState<Payment | null>(null);
  const o = order;
  const printer = use_paper();
  const manager = role_rules.manage(user.role);
  const title = o ? `Order #${o.orderNo} · ${word(ORDER_KIND_WORDS, o.kind)} ${o.label}`.trim() : "Order";

  return (
    <Modal title={title} on_close={on_close}>
      <ErrorLine text={read.error} />
      {o && (
        <>
          {o.mergedIntoOrderNo !== null && <p class="warning">Merged into bill #{o.mergedIntoOrderNo}.</p>}
          <p class="muted">
            {word(ORDER_STATUS_WORDS, o.status)} · served by {o.openedBy ?? "—"} · opened {date_time(o.openedAt)}
            {o.closedAt && ` · closed ${hours_minutes(o.closedAt)}`} · night of {o.businessDay}
          </p>
          <table class="table">
            <thead>
              <tr>
                <th>Qty</th>
                <th>Item</th>
                <th>By</th>
                <th class="amount">Amount</th>
              </tr>
            </thead>
            <tbody>
              {o.lines.map((l) => (
                <tr key={l.id} class={l.kind === "ITEM" ? undefined : "void-row"}>
                  <td>{l.quantity}</td>
                  <td>
                    {line_words(l)}
                    {(l.modifiers || l.note) && <div class="muted small">{[l.modifiers, l.note].filter(Boolean).join(" · ")}</div>}
                  </td>
                  <td>
                    {l.addedBy ?? "—"} {hours_minutes(l.addedAt)}
                  </td>
                  <td class="amount">{money(l.amount)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <table class="table totals">
            <tbody>
              <tr><td>Items</td><td class="amount">{money(o.totals.subtotal)}</td></tr>
              {o.totals.discount > 0 && (
                <tr><td>Discount ({o.discount.reason}, {o.discount.approvedBy ?? "—"})</td><td class="amount">{money(-o.totals.discount)}</td></tr>
              )}
              {o.totals.service > 0 && <tr><td>Service {o.totals.serviceRate}%</td><td class="amount">{money(o.totals.service)}</td></tr>}
              {o.totals.taxRate > 0 && (
                <tr><td>{taxLabel} {o.totals.taxRate}% {o.totals.taxInclusive && "(included)"}</td><td class="amount">{money(o.totals.tax)}</td></tr>
              )}
              <tr><th>Total</th><th class="amount">{money(o.totals.total)}</th></tr>
              <tr><td>Paid</td><td class="amount">{money(o.totals.paid)}</td></tr>
            </tbody>
          </table>
          <h3>Payments</h3>
          {o.payments.length === 0 ? (
            <p class="muted">No payments.</p>
          ) : (
            <table class="table">
              <thead>
                <tr>
                  <th>Receipt</th>
                  <th>Method</th>
                  <th>Reference</th>
                  <th>Taken by</th>
                  <th class="amount">Amount</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {o.payments.map((p) => (
                  <tr key={p.id} class={p.voided ? "void-row" : undefined}>
                    <td>{p.receiptNo}</td>
                    <td>{word(PAYMENT_METHOD_WORDS, p.method)}</td>
                    <td>{p.reference}</td>
                    <td>
                      {p.takenBy ?? "—"} {hours_minutes(p.takenAt)}
                    </td>
                    <td class="amount">{money(p.amount)}</td>
                    <td>
                      {p.voided ? (
                        `Void: ${p.voidReason} (${p.voidedBy ?? "—"})`
                      ) : (
                        manager &&
                        o.status !== "CANCELLED" && (
                          <button type="button" class="button small" onClick={() => set_voiding(p)}>
                            Void
                          </button>
                        )
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {voiding && (
            <VoidPaymentForm
              payment={voiding}
              on_cancel={() => set_voiding(null)}
              on_done={(bill) => {
                set_order(bill);
                set_voiding(null);
                on_changed();
              }}
            />
          )}
          <div class="actions">
            <button type="button" class="button" onClick={() => print_order_slip(o)}>
              {o.status === "PAID" ? "Reprint receipt" : "Print bill"}
            </button>
            <PaperChoice paper={printer.paper} on_change={printer.set_paper} />
            <button type="button" class="button primary" onClick={on_close}>
              Close
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}

function VoidPaymentForm({ payment: p, on_cancel, on_done }: { payment: Payment; on_cancel: () => void; on_done: (o: OrderDetail) => void }) {
  const money = use_money();
  const [reason, set_reason] = useState("");
  const [error, set_error] = useState<string | null>(null);
  const write = use_sure_write(set_error);
  const busy = write.busy;
  const send = () => write.post<OrderDetail>(`/api/payments/${p.id}/void`, { reason: reason.trim() }, on_done, { sending: "Voiding the payment…" });
  return (
    <form class="form card" onSubmit={handle_submit(send)}>
      <p>
        Void receipt {p.receiptNo} ({word(PAYMENT_METHOD_WORDS, p.method)} {money(p.amount)})? The bill reopens for the money to be taken
        again.
      </p>
      <Field label="Reason">
        <input required placeholder="e.g. entered as cash, was Orange Money" value={reason} onInput={(e) => set_reason(value_of(e))} />
      </Field>
      <WriteNote text={write.note} />
      <SubmitRow error={error} busy={busy} submit="Void payment" on_cancel={on_cancel} />
    </form>
  );
}
