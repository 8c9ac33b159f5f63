// Corrections a manager approves: voiding a line and a discount. Owners and managers send at
// once; everyone else shows what they ask and a manager's PIN goes with it.
import { useState } from "preact/hooks";
import { use_sure_write } from "../../lib/sure_write";
import { live_quantity, type OrderDetail, type OrderLine } from "../../lib/bill";
import { role_rules, type Role } from "../../lib/roles";
import { use_money } from "../../lib/venue";
import { ApprovalPanel, type Approval } from "../../ui/ApprovalPanel";
import { Check, Field, handle_submit, SubmitRow, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { WriteNote } from "../../ui/WriteNote";
import { Stepper } from "./parts";
import { amount_of, cents } from "./pay_math";

const REASONS = ["Customer changed mind", "Wrong item entered", "Spilt / broken", "Kitchen error", "Took too long"];

interface Props {
  role: Role;
  bill: OrderDetail;
  on_done: (bill: OrderDetail) => void;
  on_close: () => void;
}

// The send and its approval step, shared by both dialogs. The manager's PIN is not part of the
// intent: a retry approved again goes with the same reference.
function use_approved_send(role: Role, url: string, body: Record<string, unknown>, on_done: (b: OrderDetail) => void, sending: string) {
  const [error, set_error] = useState<string | null>(null);
  const [approving, set_approving] = useState(false);
  const write = use_sure_write(set_error);
  const busy = write.busy;
  const go = (approval: Approval | null) => write.post<OrderDetail>(url, { ...body, approval }, on_done, { sending });
  const next = (check: () => string | null) => {
    const problem = check();
    if (problem) return set_error(problem);
    set_error(null);
    if (role_rules.manage(role)) void go(null);
    else set_approving(true);
  };
  return { error, busy, note: write.note, approving, back: () => set_approving(false), go, next };
}

const reason_problem = (reason: string) => (reason.trim().length < 3 ? "Give a reason." : null);

function ApprovalStep({ summary, busy, error, note, on_approve, on_back }: { summary: string; busy: boolean; error: string | null; note: string | null; on_approve: (a: Approval) => void; on_back: () => void }) {
  return (
    <>
      <p>{summary}</p>
      <ApprovalPanel on_approve={on_approve} busy={busy} error={error} />
      <WriteNote text={note} />
      <div class="actions">
        <button type="button" class="button" onClick={on_back}>
          Back
        </button>
      </div>
    </>
  );
}

export function VoidDialog({ role, bill, line, on_done, on_close }: Props & { line: OrderLine }) {
  const money = use_money();
  const live = live_quantity(line);
  const [quantity, set_quantity] = useState(live);
  const [reason, set_reason] = useState("");
  const [to_stock, set_to_stock] = useState(line.status === "NEW");
  const amount = cents(quantity * line.unitPrice);
  const flow = use_approved_send(
    role,
    `/api/orders/${bill.id}/void`,
    { itemId: line.id, quantity, reason: reason.trim(), returnToStock: to_stock },
    on_done,
    `Voiding ${quantity} ${line.name}…`,
  );
  return (
    <Modal title={`Void ${line.name}`} narrow on_close={on_close}>
      {flow.approving ? (
        <ApprovalStep
          summary={`Void ${quantity} x ${line.name} (${money(amount)}) — ${reason.trim()}`}
          busy={flow.busy}
          error={flow.error}
          note={flow.note}
          on_approve={(a) => void flow.go(a)}
          on_back={flow.back}
        />
      ) : (
        <form class="form" onSubmit={handle_submit(() => flow.next(() => reason_problem(reason)))}>
          <p class="muted">The item stays on the order's record with the reason and who approved it.</p>
          {live > 1 && (
            <div class="field">
              <span class="field-label">How many</span>
              <Stepper value={quantity} min={1} max={live} on_change={set_quantity} of={live} />
            </div>
          )}
          <div class="chips">
            {REASONS.map((r) => (
              <button key={r} type="button" class={reason === r ? "chip on" : "chip"} onClick={() => set_reason(r)}>
                {r}
              </button>
            ))}
          </div>
          <Field label="Reason">
            <input value={reason} onInput={(e) => set_reason(value_of(e))} />
          </Field>
          <Check
            label={`Put it back in stock${to_stock ? " — it wasn't made or opened" : " — it was made, poured or opened"}`}
            checked={to_stock}
            on_change={set_to_stock}
          />
          <WriteNote text={flow.note} />
          <SubmitRow cancel="Close" error={flow.error} on_cancel={on_close} submit={`Void ${quantity} · ${money(amount)}`} busy={flow.busy} />
        </form>
      )}
    </Modal>
  );
}

export function DiscountDialog({ role, bill, on_done, on_close }: Props) {
  const money = use_money();
  const subtotal = bill.totals.subtotal;
  // an existing discount opens as its amount in money, in the amount mode that money belongs to
  const [percent_mode, set_percent_mode] = useState(!(bill.totals.discount > 0));
  const [value, set_value] = useState(bill.totals.discount > 0 ? String(bill.totals.discount) : "");
  const [reason, set_reason] = useState(bill.discount.reason);
  const n = amount_of(value);
  const discount = percent_mode ? cents((subtotal * n) / 100) : n;
  const flow = use_approved_send(
    role,
    `/api/orders/${bill.id}/discount`,
    { ...(percent_mode ? { percent: n } : { amount: n }), reason: reason.trim() },
    on_done,
    `Giving ${money(discount)} off…`,
  );
  return (
    <Modal title={`Discount on order #${bill.orderNo}`} narrow on_close={on_close}>
      {flow.approving ? (
        <ApprovalStep
          summary={`${money(discount)} off — ${reason.trim()}`}
          busy={flow.busy}
          error={flow.error}
          note={flow.note}
          on_approve={(a) => void flow.go(a)}
          on_back={flow.back}
        />
      ) : (
        <form class="form" onSubmit={handle_submit(() => flow.next(() => reason_problem(reason)))}>
          <div class="segmented">
            <button type="button" class={percent_mode ? "on" : ""} aria-pressed={percent_mode} onClick={() => set_percent_mode(true)}>
              Percentage
            </button>
            <button type="button" class={percent_mode ? "" : "on"} aria-pressed={!percent_mode} onClick={() => set_percent_mode(false)}>
              Amount
            </button>
          </div>
          <Field label={percent_mode ? "Percent off the items" : "Amount off"}>
            <input type="number" min={0} step="any" required value={value} onInput={(e) => set_value(value_of(e))} />
          </Field>
          <p class="muted">{`${money(discount)} off ${money(subtotal)} of items. Enter 0 to remove a discount.`}</p>
          <Field label="Reason">
            <input value={reason} placeholder="e.g. regular customer, owner's guest" onInput={(e) => set_reason(value_of(e))} />
          </Field>
          <WriteNote text={flow.note} />
          <SubmitRow cancel="Close" error={flow.error} on_cancel={on_close} submit={role_rules.manage(role) ? "Apply" : "Next"} busy={flow.busy} />
        </form>
      )}
    </Modal>
  );
}
