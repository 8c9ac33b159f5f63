// Taking a deposit for a booking or an event, in any method or in dollars; it goes into the
// drawer of whoever takes it tonight.
import { useState } from "preact/hooks";
import { money_same, use_sure_write, with_change } from "../../lib/sure_write";
import { change_text, format_dollars } from "../../lib/format";
import { use_money, use_night_rate, use_settings } from "../../lib/venue";
import { Check, ErrorLine, Field, handle_submit, value_of } from "../../ui/form";
import { MethodButtons, needs_reference, reference_label } from "../../ui/MethodButtons";
import { Modal } from "../../ui/Modal";
import { WriteNote } from "../../ui/WriteNote";
import { deposit_body, dollar_deposit, type DepositReceipt, type MoneyForm } from "./bookings";

interface DepositDialogProps {
  title: string;
  url: string;
  // what the deposit is for, as its news names it: "Dee's booking"
  target: string;
  suggested: number | null;
  max: number | null;
  note: string;
  on_close: () => void;
  on_done: (receipt: DepositReceipt) => void;
}

export function DepositDialog({ title, url, target, suggested, max, note, on_close, on_done }: DepositDialogProps) {
  const money = use_money();
  const { usdEnabled } = use_settings();
  const rate = use_night_rate().rate?.rate ?? null;
  const [form, set_form] = useState<MoneyForm>({
    method: "CASH",
    usd: false,
    amount: suggested !== null ? String(suggested) : "",
    dollars: "",
    cash: "",
    reference: "",
    change_in_usd: false,
  });
  const set = (change: Partial<MoneyForm>) => set_form((f) => ({ ...f, ...change }));
  const [receipt, set_receipt] = useState<DepositReceipt | null>(null);
  const [error, set_error] = useState<string | null>(null);
  const write = use_sure_write(set_error);
  const busy = write.busy;

  const dollars = form.usd && rate !== null ? dollar_deposit(form, rate, max) : null;
  const amount = Number(form.amount) || 0;
  const ready = form.usd ? (Number(form.dollars) || 0) > 0 : amount > 0;

  const what = form.usd ? format_dollars(Number(form.dollars) || 0) : money(amount);
  const body = deposit_body(form, rate, max);
  // the change still owed, as the main computer worked it out, else as this form did
  const owed = (r: DepositReceipt | null) =>
    typeof r?.change === "number" ? change_text(r.change, r.changeUsd ?? 0, money)
    : dollars ? change_text(dollars.worth - dollars.deposit, 0, money)
    : change_text("tendered" in body ? (body.tendered ?? 0) - body.amount : 0, 0, money);
  const take = () =>
    write.post<DepositReceipt>(
      url,
      body,
      (r) => {
        on_done(r);
        set_receipt(r);
      },
      {
        // the same deposit is the same booking, method and amount, whatever was handed over
        same: money_same(body.method, body.amount, form.usd),
        sending: `Taking ${what}…`,
        kept_note: (r) => with_change(`The ${what} deposit on ${target} went through${r?.receiptNo ? ` — receipt no. ${r.receiptNo}` : ""}`, owed(r)),
        again: "Nothing was taken for this one: tap Take again if it is another deposit.",
      },
    );

  if (receipt) {
    const change = change_text(receipt.change, receipt.changeUsd, money);
    return (
      <Modal title="Deposit taken" narrow on_close={on_close}>
        <p>Receipt no. {receipt.receiptNo}.</p>
        {change && <p>Change to give: {change}</p>}
        <div class="actions">
          <button type="button" class="button primary" onClick={on_close}>
            Done
          </button>
        </div>
      </Modal>
    );
  }

  return (
    <Modal title={title} narrow on_close={on_close}>
      <form class="form" onSubmit={handle_submit(take)}>
        {note && <p class="muted">{note}</p>}
        <MethodButtons
          value={{ method: form.method, usd: form.usd }}
          dollars={usdEnabled}
          rate={rate}
          on_change={(t) => set({ method: t.method, usd: t.usd })}
        />
        <Field label={`Amount${max !== null ? ` (up to ${money(max)})` : ""}${form.usd ? " in leones (optional)" : ""}`}>
          <input type="number" min={0} step="any" required={!form.usd} value={form.amount} onInput={(e) => set({ amount: value_of(e) })} />
        </Field>
        {form.usd ? (
          <>
            <Field label={`Dollars handed over · ${money(rate ?? 0)} to the dollar`}>
              <input type="number" min={0} step="any" required value={form.dollars} onInput={(e) => set({ dollars: value_of(e) })} />
            </Field>
            {dollars && (Number(form.dollars) || 0) > 0 && (
              <p>
                {format_dollars(Number(form.dollars))} = {money(dollars.worth)}
                {dollars.deposit < dollars.worth && ` · ${money(dollars.deposit)} as the deposit, the rest is change`}
              </p>
            )}
            {dollars && dollars.deposit < dollars.worth && (
              <Check label=" Give the change in dollars" checked={form.change_in_usd} on_change={(change_in_usd) => set({ change_in_usd })} />
            )}
          </>
        ) : form.method === "CASH" ? (
          <Field label="Cash handed over (optional)">
            <input type="number" min={0} step="any" placeholder={form.amount} value={form.cash} onInput={(e) => set({ cash: value_of(e) })} />
          </Field>
        ) : (
          <Field label={reference_label(form.method)}>
            <input required={needs_reference(form.method)} value={form.reference} onInput={(e) => set({ reference: value_of(e) })} />
          </Field>
        )}
        <WriteNote text={write.note} />
        <ErrorLine text={error} />
        <div class="actions">
          <button type="button" class="button" onClick={on_close}>
            Cancel
          </button>
          <button type="submit" class="button primary" disabled={busy || !ready}>
            {form.usd ? `Take ${format_dollars(Number(form.dollars) || 0)}` : `Take ${money(amount)}`}
          </button>
        </div>
      </form>
    </Modal>
  );
}
