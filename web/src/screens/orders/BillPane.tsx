// The chosen bill on the right of the till: its lines, what is not sent yet, the rounds that
// wait on this device, the totals and what can be done with it.
import { useState } from "preact/hooks";
import { live_count, live_quantity, may_be_on_paper, owes, shows_items_row, type OrderDetail, type OrderLine, type OrderSummary } from "../../lib/bill";
import { format_dollars } from "../../lib/format";
import type { OutboxRound } from "../../lib/outbox";
import { use_money, use_settings } from "../../lib/venue";
import { ITEM_STATUS_WORDS, ORDER_STATUS_WORDS, word } from "../../lib/words";
import { Stepper } from "./parts";
import {
  balance_in_dollars,
  items_words,
  order_title,
  round_summary,
  same_place,
  send_words,
  others_words,
  waiting_words,
  type RoundOnWay,
  type UnsentLine,
} from "./order_view";

export type BillAction = "print" | "split" | "merge" | "deposit" | "discount" | "cancel" | "pay" | "settle" | "edit" | "close";

interface Props {
  bill: OrderDetail;
  many_bars: boolean;
  may_pay: boolean;
  busy: boolean;
  // the person signed in on this device
  me: number;
  unsent: UnsentLine[];
  // the bill's rounds sent and not yet answered
  on_way: RoundOnWay[];
  // what the send button says while the round is on its way
  sending: string | null;
  // what the new-bill button says while that bill is being opened
  opening: string | null;
  set_unsent: (lines: UnsentLine[]) => void;
  waiting: OutboxRound[];
  on_send: () => void;
  on_void: (line: OrderLine) => void;
  on_served: (line: OrderLine) => void;
  on_action: (a: BillAction) => void;
  // the other open bills, where lines kept for a bill that closed meanwhile can go
  others: OrderSummary[];
  on_move_unsent: (order_id: number) => void;
  // or a new bill at the same table (or for the same tab), which gets them at once
  on_new_bill: () => void;
}

export function BillPane(p: Props) {
  const { bill, unsent } = p;
  const money = use_money();
  const { usdEnabled, taxLabel } = use_settings();
  const t = bill.totals;
  const open = bill.status === "OPEN";
  const placeholder = bill.id < 0;
  const live = live_count(bill);
  const has_unsent = unsent.length > 0;
  // new items not on the bill yet: unsent, or sent and not yet answered
  const adding = has_unsent || p.on_way.length > 0;
  const deposit = bill.booking ? Math.min(bill.booking.depositLeft, t.balance) : 0;
  // A comp (items discounted or priced to nothing) closes as paid without a payment; a bill
  // with nothing left on it is cancelled instead.
  const comes_to_nothing = !placeholder && live > 0 && !owes(t.total) && !owes(t.paid);
  // This person's rounds of this bill still on this device go first: a payment now would close
  // the bill under them, short of what they add. Another person's go only once they sign in
  // here again, so they hold nothing; the bill says whose they are.
  const waiting = open ? p.waiting.filter((r) => !r.failed) : [];
  const held = placeholder ? [] : waiting.filter((r) => r.takenBy.id === p.me);
  const hold_pay = held.length > 0;
  const change_unsent = (key: string, quantity: number) =>
    p.set_unsent(quantity <= 0 ? unsent.filter((l) => l.key !== key) : unsent.map((l) => (l.key === key ? { ...l, quantity } : l)));

  return (
    <div class="bill-pane">
      <header class="bill-head">
        <div>
          <h2>{order_title(bill)}</h2>
          <p class="muted small">
            {[
              placeholder ? "Not on the main computer yet" : `#${bill.orderNo}`,
              bill.openedBy,
              p.many_bars ? bill.barName : null,
              bill.covers > 0 ? `${bill.covers} guests` : null,
              open ? null : word(ORDER_STATUS_WORDS, bill.status),
            ]
              .filter(Boolean)
              .join(" · ")}
          </p>
          {bill.note && <p class="small">{bill.note}</p>}
        </div>
        <div class="row-buttons">
          {open && !placeholder && (
            <button type="button" class="icon-button head-button" aria-label="Change this order" onClick={() => p.on_action("edit")}>
              ✎
            </button>
          )}
          <button type="button" class="icon-button head-button" aria-label="Close this order" onClick={() => p.on_action("close")}>
            ×
          </button>
        </div>
      </header>
      {bill.booking && (
        <p class={bill.booking.minSpend > 0 && bill.booking.shortfall > 0 ? "warning" : "notice"}>
          {bill.booking.name}
          {bill.booking.minSpend > 0 &&
            ` · minimum spend ${money(bill.booking.minSpend)}${bill.booking.shortfall > 0 ? ` · ${money(bill.booking.shortfall)} short` : " · reached"}`}
          {bill.booking.depositLeft > 0 && ` · deposit ${money(bill.booking.depositLeft)} to use`}
        </p>
      )}
      {bill.mergedIntoOrderNo !== null && <p class="notice">{`Merged into bill #${bill.mergedIntoOrderNo}.`}</p>}

      <ul class="bill-lines">
        {bill.lines.map((l) => (
          <Line key={l.id} line={l} open={open} money={money} on_void={p.on_void} on_served={p.on_served} />
        ))}
      </ul>
      {bill.lines.length === 0 && !adding && p.waiting.length === 0 && (
        <p class="muted">Nothing on this order yet. Tap items on the menu.</p>
      )}
      {p.on_way.length > 0 && (
        <section class="on-way">
          <h3>On their way</h3>
          <ul>
            {p.on_way.map((r) => (
              <li key={r.ref}>{round_summary(r.lines)}</li>
            ))}
          </ul>
        </section>
      )}
      {has_unsent && (
        <section class="unsent">
          <h3>Not sent yet</h3>
          <ul class="bill-lines">
            {unsent.map((l) => (
              <li key={l.key} class="bill-line">
                <span class="line-name">
                  {l.name}
                  {(l.modifierNames.length > 0 || l.note) && (
                    <small class="muted">{[...l.modifierNames, l.note].filter(Boolean).join(" · ")}</small>
                  )}
                </span>
                <Stepper value={l.quantity} min={0} max={500} name={l.name} on_change={(n) => change_unsent(l.key, n)} />
                <span class="line-amount">{money(l.quantity * l.unitPrice)}</span>
                <button type="button" class="icon-button line-remove" aria-label={`Remove ${l.name}`} onClick={() => change_unsent(l.key, 0)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
          {!open && (
            <ClosedBillLines
              bill={bill}
              items={items_words(unsent)}
              others={p.others}
              me={p.me}
              busy={p.busy}
              opening={p.opening}
              on_new_bill={p.on_new_bill}
              on_move={p.on_move_unsent}
              on_discard={() => p.set_unsent([])}
            />
          )}
        </section>
      )}
      {open && (has_unsent || p.sending) && (
        <button type="button" class="button primary wide" disabled={p.busy} onClick={p.on_send}>
          {p.sending ?? send_words(unsent, money)}
        </button>
      )}
      {p.waiting.length > 0 && (
        <section class="waiting">
          <h3>Waiting to send</h3>
          <ul>
            {p.waiting.map((r) => (
              <li key={r.ref}>
                {r.summary}
                {r.failed && <span class="error">{` Refused: ${r.failed}`}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}

      <dl class="bill-totals">
        {shows_items_row(t) && <Total label="Items" value={money(t.subtotal)} />}
        {t.discount > 0 && (
          <Total
            label="Discount"
            value={money(-t.discount)}
            title={[bill.discount.reason, bill.discount.approvedBy].filter(Boolean).join(" · ")}
          />
        )}
        {t.service > 0 && <Total label={`Service ${t.serviceRate}%`} value={money(t.service)} />}
        {!t.taxInclusive && t.tax > 0 && <Total label={`${taxLabel} ${t.taxRate}%`} value={money(t.tax)} />}
        <Total label="Total" value={money(t.total)} strong />
        {t.paid > 0 && <Total label="Paid" value={money(t.paid)} />}
        {open && <Total label="To pay" value={money(t.balance)} strong />}
        {open && usdEnabled && bill.usdRate && t.balance > 0 && (
          <Total label={`In dollars at ${bill.usdRate}`} value={format_dollars(balance_in_dollars(t.balance, bill.usdRate))} />
        )}
      </dl>
      {placeholder && (
        <p class="muted">This bill is opened on the main computer with its first round when it can be reached. Payment waits until then.</p>
      )}

      <div class="bill-actions no-print">
        <button type="button" class="button" disabled={live === 0 || placeholder} onClick={() => p.on_action("print")}>
          {bill.status === "PAID" ? "Receipt" : "Print bill"}
        </button>
        {open && live > 0 && (
          <button type="button" class="button" title="Move some items to another bill" disabled={adding} onClick={() => p.on_action("split")}>
            Split
          </button>
        )}
        {open && t.paid <= 0 && !placeholder && (
          <button type="button" class="button" title="Put this whole bill onto another one" disabled={adding} onClick={() => p.on_action("merge")}>
            Merge
          </button>
        )}
        {open && p.may_pay && deposit > 0 && (
          <button
            type="button"
            class="button"
            title="Pay from the deposit taken for this booking"
            disabled={p.busy || adding || hold_pay}
            onClick={() => p.on_action("deposit")}
          >
            {`Use deposit ${money(deposit)}`}
          </button>
        )}
        {open && !placeholder && (
          <button type="button" class="button" disabled={t.subtotal <= 0} onClick={() => p.on_action("discount")}>
            Discount
          </button>
        )}
        {open && live === 0 && t.paid <= 0 && !placeholder && (
          <button type="button" class="button" disabled={p.busy} onClick={() => p.on_action("cancel")}>
            Cancel order
          </button>
        )}
        {open && p.may_pay && comes_to_nothing && (
          <button
            type="button"
            class="button primary"
            title="Its items come to nothing: close it as paid, with no money taken"
            disabled={p.busy || adding || hold_pay}
            onClick={() => p.on_action("settle")}
          >
            Settle · nothing to pay
          </button>
        )}
        {open && p.may_pay && t.total > 0 && (
          <button
            type="button"
            class="button primary"
            disabled={p.busy || !owes(t.balance) || adding || hold_pay}
            onClick={() => p.on_action("pay")}
          >
            {`Pay ${money(t.balance)}`}
          </button>
        )}
      </div>
      {open && p.may_pay && has_unsent && <p class="muted">Send the new items before taking payment.</p>}
      {others_words(waiting, p.me).map((words) => (
        <p key={words} class="notice" role="status">
          {words}
        </p>
      ))}
      {open && p.may_pay && !has_unsent && hold_pay && t.total > 0 && owes(t.balance) && (
        <>
          <p class="warning" role="status">
            {waiting_words(held.flatMap((r) => r.items))}
          </p>
          <div class="actions start no-print">
            <button type="button" class="button" onClick={() => p.on_action("pay")}>
              Pay without them
            </button>
          </div>
        </>
      )}
    </div>
  );
}

// Lines kept on this device for a bill that was paid or closed meanwhile can't be sent to it.
// The guests still at its table come first: a new bill there, for this person, gets them in one
// tap. Then this person's own open bills; other people's come last and say whose they are, so
// a mis-tap never quietly puts them on a stranger's bill.
function ClosedBillLines(p: {
  bill: OrderDetail;
  items: string;
  others: OrderSummary[];
  me: number;
  busy: boolean;
  opening: string | null;
  on_new_bill: () => void;
  on_move: (order_id: number) => void;
  on_discard: () => void;
}) {
  const place = same_place(p.bill);
  const mine = p.others.filter((o) => o.openedById === p.me);
  const theirs = p.others.filter((o) => o.openedById !== p.me);
  const move = (o: OrderSummary, whose: boolean) => (
    <button key={o.id} type="button" class="button" disabled={p.busy} onClick={() => p.on_move(o.id)}>
      {[`Move to ${order_title(o)}`, `#${o.orderNo}`, ...(whose ? [o.openedBy ?? "?"] : [])].join(" · ")}
    </button>
  );
  return (
    <div class="closed-bill-lines">
      <p class="warning">
        {`Order #${p.bill.orderNo} is already closed, so these ${p.items} can't be sent to it. ` +
          `Send them to a new bill ${place}, move them to another open bill, or discard them.`}
      </p>
      <div class="actions start">
        <button type="button" class="button primary" disabled={p.busy} onClick={p.on_new_bill}>
          {p.opening ?? `Send ${p.items} to a new bill ${place}`}
        </button>
        {mine.map((o) => move(o, false))}
        {theirs.map((o) => move(o, true))}
        {/* stays open while the new bill opens: a discard before its answer wins */}
        <button type="button" class="button ghost" onClick={p.on_discard}>
          {`Discard ${p.items}`}
        </button>
      </div>
    </div>
  );
}

function Total({ label, value, strong, title }: { label: string; value: string; strong?: boolean; title?: string }) {
  return (
    <div class={strong ? "total strong" : "total"} title={title}>
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

interface LineProps {
  line: OrderLine;
  open: boolean;
  money: (n: number) => string;
  on_void: (l: OrderLine) => void;
  on_served: (l: OrderLine) => void;
}

function Line({ line: l, open, money, on_void, on_served }: LineProps) {
  // Void sits behind a tap on the line, away from the amount, so a mis-tap opens nothing.
  const [actions, set_actions] = useState(false);
  if (l.kind === "MOVE")
    return (
      <li class="bill-line moved">
        <span class="line-qty" aria-hidden="true">
          ↪
        </span>
        <span class="line-name">{`${Math.abs(l.quantity)} × ${l.name} moved to bill #${l.movedToOrderNo ?? "?"}`}</span>
        <span class="line-amount">{`−${money(Math.abs(l.amount))}`}</span>
      </li>
    );
  if (l.kind === "VOID")
    return (
      <li class="bill-line voided">
        <span class="line-name">
          {`Void: ${l.name}`}
          <small>{`${l.voidReason} · approved by ${l.approvedBy ?? "?"}`}</small>
          {l.ticketPrintError && (
            <small class="line-status not-printed" title={l.ticketPrintError}>
              {may_be_on_paper(l.ticketPrintError) ? "Void slip may be on paper" : "Void slip didn't print"}
            </small>
          )}
        </span>
        <span class="line-amount">{money(-Math.abs(l.amount))}</span>
      </li>
    );
  const live = live_quantity(l);
  const sub = [l.modifiers, l.note, l.movedFromOrderNo !== null ? `from bill #${l.movedFromOrderNo}` : ""].filter(Boolean).join(" · ");
  const can_void = open && live > 0;
  const name = (
    <>
      {l.name}
      {sub && <small class="muted">{sub}</small>}
    </>
  );
  return (
    <li class={live > 0 ? "bill-line" : "bill-line gone"}>
      <span class="line-qty">{l.quantity}</span>
      {can_void ? (
        <button type="button" class="line-name line-toggle" aria-expanded={actions} onClick={() => set_actions(!actions)}>
          {name}
        </button>
      ) : (
        <span class="line-name">{name}</span>
      )}
      {l.stationId !== null && live > 0 && (
        <span class={`line-status status-${l.status.toLowerCase()}`}>
          {word(ITEM_STATUS_WORDS, l.status)}
        </span>
      )}
      {/* Without this a line the kitchen never got on paper reads like any other "New" one. */}
      {live > 0 && l.status !== "SERVED" && l.ticketPrintError && (
        <span class="line-status not-printed" title={l.ticketPrintError}>
          {may_be_on_paper(l.ticketPrintError) ? "Ticket may be on paper" : "Ticket didn't print"}
        </span>
      )}
      {l.stationId !== null && live > 0 && l.status === "READY" && (
        <button type="button" class="button small" onClick={() => on_served(l)}>
          Mark served
        </button>
      )}
      <span class="line-amount">{money(l.amount)}</span>
      {can_void && actions && (
        <div class="line-actions">
          <button type="button" class="button small" aria-label={`Void ${l.name}`} onClick={() => on_void(l)}>
            Void
          </button>
        </div>
      )}
    </li>
  );
}
