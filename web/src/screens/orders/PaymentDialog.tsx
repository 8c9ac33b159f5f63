// Taking a payment on a bill: a method, leones or dollars at the night's rate, the whole balance
// or an equal share, with the change worked out for the person at the till.
import { useEffect, useRef, useState } from "preact/hooks";
import { CHECKING, money_same, use_sure_write, WENT_THROUGH, with_change } from "../../lib/sure_write";
import type { OrderDetail } from "../../lib/bill";
import { change_text, format_dollars } from "../../lib/format";
import { use_money, use_settings } from "../../lib/venue";
import { PAYMENT_METHOD_WORDS, word } from "../../lib/words";
import { Check, Field, handle_submit, SubmitRow, value_of } from "../../ui/form";
import { MethodButtons, needs_reference, reference_label } from "../../ui/MethodButtons";
import { Modal } from "../../ui/Modal";
import { WriteNote } from "../../ui/WriteNote";
import {
  amount_of,
  cash_change,
  cash_suggestions,
  change_words,
  dollar_figures,
  dollar_suggestions,
  equal_share,
  payment_words,
  own_payment,
  own_payments,
  pay_view,
} from "./pay_math";

export interface PaymentResult {
  paymentId: number;
  receiptNo: number;
  change: number;
  changeUsd: number;
  order: OrderDetail;
}

const SHARES = [2, 3, 4, 5, 6];
const text_of = (n: number) => String(Math.round(n * 100) / 100);

// What was typed as handed over with a payment, as the fields read.
interface Handed {
  tendered: string;
  reference: string;
  dollars: string;
}

interface Props {
  bill: OrderDetail;
  on_paid: (r: PaymentResult) => void;
  on_close: () => void;
  // the bill was found paid on another device: Done leaves it
  on_done: () => void;
  // reads the bill again, for a refusal that may come from a bill changed meanwhile
  reread: () => Promise<unknown>;
}

export function PaymentDialog({ bill, on_paid, on_close, on_done, reread }: Props) {
  const money = use_money();
  const { usdEnabled } = use_settings();
  const rate = bill.usdRate;
  const balance = bill.totals.balance;
  const [method, set_method] = useState<string>("CASH");
  const [usd, set_usd] = useState(false);
  const [amount_text, set_amount] = useState(text_of(balance));
  const [tendered, set_tendered] = useState("");
  const [reference, set_reference] = useState("");
  const [dollars_text, set_dollars] = useState("");
  const [change_in_usd, set_change_in_usd] = useState(false);
  const [shares, set_shares] = useState(1);
  const [error, set_error] = useState<string | null>(null);
  const write = use_sure_write(set_error);
  const busy = write.busy;

  // this dialog's confirms, by which it knows its own payments on the bill whoever pays the rest
  const refs = useRef<string[]>([]).current;
  if (write.ref && !refs.includes(write.ref)) refs.push(write.ref);

  // A part payment leaves the dialog ready for the next share of what is left. What was handed
  // over with the dialog's own payment goes with it; what the waiter typed since, or typed while
  // a reading changed the balance (paid on another device, or an earlier payment found), is the
  // next guest's and stays, its change worked out against the new amount.
  const opened_with = useRef(balance);
  const own_before = useRef(0);
  const handed = useRef<Handed | null>(null);
  useEffect(() => {
    if (balance === opened_with.current) return;
    opened_with.current = balance;
    const left = Math.max(1, shares - 1);
    set_shares(left);
    set_amount(text_of(equal_share(balance, left)));
    const own = own_payments(bill, refs).length;
    const with_own = handed.current;
    if (own > own_before.current && with_own) {
      const unless_retyped = (sent: string) => (now: string) => (now === sent ? "" : now);
      set_tendered(unless_retyped(with_own.tendered));
      set_reference(unless_retyped(with_own.reference));
      set_dollars(unless_retyped(with_own.dollars));
    }
    own_before.current = own;
  }, [balance]);

  // Any reading of the bill that holds the payment of the last confirm settles what the
  // dialog says, even while it still checks or after a lost answer.
  // A payment whose answer came needs no word.
  // One that paid the bill off ends the dialog as its answer would have.
  const seen = write.ref ? bill.payments.find((p) => p.clientRef === write.ref) : undefined;
  const unsure = write.note === CHECKING || error !== null;
  const view = pay_view(bill, refs, busy || unsure);
  const { went_through } = write;
  const told = useRef<number | null>(null);
  const ended = useRef(false);
  useEffect(() => {
    if (!seen || !(busy || unsure)) return;
    if (told.current !== seen.id) went_through(`It went through: receipt ${seen.receiptNo}.`);
    told.current = seen.id;
    if (view !== "paid here" || ended.current) return;
    ended.current = true;
    on_paid({ paymentId: seen.id, receiptNo: seen.receiptNo, change: seen.changeGiven, changeUsd: seen.fxChange, order: bill });
  }, [seen?.id, unsure, view, went_through]);

  const amount = amount_of(amount_text);
  const dollars = amount_of(dollars_text);
  const fx = dollar_figures(dollars, amount, rate);
  const paying_dollars = usd && rate !== null;
  const change = method === "CASH" && !usd ? cash_change(amount_of(tendered), amount) : 0;
  const share = equal_share(balance, shares);
  const already = payment_words(bill.payments, money);

  const choose_shares = (n: number) => {
    const next = shares === n ? 1 : n;
    set_shares(next);
    set_amount(text_of(equal_share(balance, next)));
  };

  const submit = () => {
    handed.current = { tendered, reference, dollars: dollars_text };
    const body = paying_dollars
      ? { method: "CASH", currency: "USD", amount: fx.applied, tenderedUsd: dollars, changeInUsd: change_in_usd }
      : {
          method,
          amount,
          reference: reference.trim(),
          ...(method === "CASH" && amount_of(tendered) > 0 ? { tendered: amount_of(tendered) } : {}),
        };
    const what = paying_dollars ? format_dollars(dollars) : money(amount);
    // "cash" and "card" are common nouns in a sentence; the mobile money names stay names
    const how = paying_dollars || method === "CASH" ? "cash" : method === "CARD" ? "card" : word(PAYMENT_METHOD_WORDS, method);
    // the same payment is the same bill, method, amount and currency, whatever was handed over
    const same = money_same(body.method, body.amount, paying_dollars);
    // the change still owed, as the main computer worked it out, else as this form did
    const owed = (r: PaymentResult | null) =>
      typeof r?.change === "number" ? change_text(r.change, r.changeUsd ?? 0, money)
      : !paying_dollars ? change_text(change, 0, money)
      : change_in_usd ? change_text(fx.change_usd_rest, fx.change_usd, money)
      : change_text(fx.change_le, 0, money);
    return write.post<PaymentResult>(`/api/orders/${bill.id}/payments`, body, on_paid, {
      same,
      sending: `Taking ${what}…`,
      recorded_note: (r) => (r.receiptNo ? `It went through: receipt ${r.receiptNo}.` : "It went through."),
      kept_note: (r) => with_change(`The ${what} ${how} payment on #${bill.orderNo} went through${r?.receiptNo ? ` — receipt ${r.receiptNo}` : ""}`, owed(r)),
      again: "Nothing was taken for this one: tap Take again if it is another guest's.",
      reread,
    });
  };

  // The bill owes nothing any more: no form for an amount it no longer owes.
  if (view !== "form") {
    const elsewhere = view === "paid elsewhere";
    const ours = view === "paid with ours" ? own_payment(bill, refs) : undefined;
    const paid = elsewhere || ours !== undefined;
    const leave = paid ? on_done : on_close;
    const change = ours ? change_words(ours, money) : "";
    return (
      <Modal title={paid ? "Paid in full" : `Pay order #${bill.orderNo}`} narrow on_close={leave}>
        {elsewhere && <p class="pay-change">Paid on another device.</p>}
        {/* this dialog's own payment stays told, whoever paid the rest */}
        {ours && <p>{`It went through: receipt ${ours.receiptNo}.`}</p>}
        {change && <p class="pay-change">Change to give: {change}</p>}
        {!ours && <p class={elsewhere ? "muted" : undefined}>{view === "paid here" ? WENT_THROUGH : `Order #${bill.orderNo} owes nothing now.`}</p>}
        <div class="actions">
          <button type="button" class="button primary" onClick={leave}>
            {paid ? "Done" : "Close"}
          </button>
        </div>
      </Modal>
    );
  }

  const last_own = own_payment(bill, refs);
  const last_change = last_own ? change_words(last_own, money) : "";
  const disabled = busy || amount <= 0 || (paying_dollars && dollars <= 0) || (usd && rate === null);
  return (
    <Modal title={`Pay order #${bill.orderNo}`} on_close={on_close}>
      <form class="form pay" onSubmit={handle_submit(submit)}>
        <div class="pay-head">
          <span>To pay</span>
          <strong class="pay-balance">{money(balance)}</strong>
        </div>
        {already && <p class="muted">Already paid: {already}</p>}
        <div class="field">
          <span class="field-label">Split equally</span>
          <div class="chips">
            {SHARES.map((n) => (
              <button key={n} type="button" class={shares === n ? "chip on" : "chip"} aria-pressed={shares === n} onClick={() => choose_shares(n)}>
                ÷ {n}
              </button>
            ))}
          </div>
          {shares > 1 && <span class="muted">{`${money(share)} each`}</span>}
        </div>
        <MethodButtons
          value={{ method, usd }}
          dollars={usdEnabled}
          rate={rate}
          rate_title={(r) => `Tonight: ${r} to the dollar`}
          on_change={(t) => {
            set_method(t.method);
            set_usd(t.usd);
          }}
        />
        {usdEnabled && rate === null && <p class="muted">Dollars: a manager sets tonight's rate first (Drawers).</p>}
        <Field label={`Amount for this payment${amount > 0 && amount < balance ? " (part payment)" : ""}`}>
          <input type="number" min={0} step="any" required value={amount_text} onInput={(e) => set_amount(value_of(e))} />
        </Field>
        {paying_dollars && (
          <>
            <Field label={`Dollars handed over · ${rate} to the dollar`}>
              <input
                type="number"
                min={0}
                step="any"
                required
                placeholder={text_of(fx.needed)}
                value={dollars_text}
                onInput={(e) => set_dollars(value_of(e))}
              />
            </Field>
            <Quick values={dollar_suggestions(fx.needed)} show={format_dollars} on_pick={(n) => set_dollars(text_of(n))} />
            {dollars > 0 && (
              <p class="pay-line">
                {`${format_dollars(dollars)} = ${money(fx.worth)}`}
                {fx.worth < amount && ` · pays ${money(fx.worth)}, ${money(amount - fx.worth)} still to pay`}
              </p>
            )}
            {fx.change_le > 0 && (
              <p class="pay-change">
                Change:{" "}
                {change_in_usd
                  ? `${format_dollars(fx.change_usd)}${fx.change_usd_rest > 0 ? ` + ${money(fx.change_usd_rest)}` : ""}`
                  : money(fx.change_le)}
              </p>
            )}
            <Check label="Give the change in dollars" checked={change_in_usd} on_change={set_change_in_usd} />
          </>
        )}
        {!usd && method === "CASH" && (
          <>
            <Field label="Cash handed over (optional)">
              <input type="number" min={0} step="any" placeholder={text_of(amount)} value={tendered} onInput={(e) => set_tendered(value_of(e))} />
            </Field>
            <Quick values={cash_suggestions(amount)} show={money} on_pick={(n) => set_tendered(text_of(n))} />
            {change > 0 && <p class="pay-change">Change: {money(change)}</p>}
          </>
        )}
        {!usd && method !== "CASH" && (
          <Field label={reference_label(method)}>
            <input required={needs_reference(method)} value={reference} onInput={(e) => set_reference(value_of(e))} />
          </Field>
        )}
        {/* the guest of the dialog's last payment may still wait for it, once its figure is cleared */}
        {last_change && <p class="pay-change">{`Change to give for receipt ${last_own!.receiptNo}: ${last_change}`}</p>}
        <WriteNote text={write.note} />
        <SubmitRow
          cancel="Close"
          error={error}
          on_cancel={on_close}
          busy={disabled}
          submit={
            paying_dollars
              ? dollars > 0
                ? `Take ${format_dollars(dollars)} (${money(fx.applied)})`
                : "Enter the dollars handed over"
              : `Take ${money(amount)} by ${word(PAYMENT_METHOD_WORDS, method)}`
          }
        />
      </form>
    </Modal>
  );
}

function Quick({ values, show, on_pick }: { values: number[]; show: (n: number) => string; on_pick: (n: number) => void }) {
  return (
    <div class="chips quick">
      {values.map((v) => (
        <button key={v} type="button" class="chip" onClick={() => on_pick(v)}>
          {show(v)}
        </button>
      ))}
    </div>
  );
}
