// A booking's deposits as chips; one neither voided nor used can be voided (a manager's PIN
// for anyone else).
import { useState } from "preact/hooks";
import type { User } from "../../app/session";
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { format_dollars } from "../../lib/format";
import { role_rules } from "../../lib/roles";
import { use_money } from "../../lib/venue";
import { PAYMENT_METHOD_WORDS, word } from "../../lib/words";
import { ApprovalPanel, type Approval } from "../../ui/ApprovalPanel";
import { Field, handle_submit, SubmitRow, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import type { Deposit } from "./bookings";

export function DepositChips({ deposits, user, on_changed }: { deposits: Deposit[]; user: User; on_changed: () => void }) {
  const money = use_money();
  const [voiding, set_voiding] = useState<Deposit | null>(null);
  if (deposits.length === 0) return null;
  return (
    <div class="chips deposit-chips">
      {deposits.map((d) => (
        <span
          key={d.id}
          class={d.voided ? "deposit-chip voided" : "deposit-chip"}
          title={`Receipt ${d.receiptNo} · ${d.takenBy ?? ""}${d.voided ? ` · voided: ${d.voidReason}` : ""}`}
        >
          {d.currency === "USD" ? `${format_dollars(d.fxTendered ?? 0)} (${money(d.amount)})` : `${word(PAYMENT_METHOD_WORDS, d.method)} ${money(d.amount)}`}
          {d.used > 0 && ` · ${money(d.used)} used`}
          {!d.voided && d.used <= 0 && (
            <button type="button" class="icon-button" title="Void this deposit" aria-label="Void this deposit" onClick={() => set_voiding(d)}>
              ×
            </button>
          )}
        </span>
      ))}
      {voiding && (
        <VoidDepositDialog
          user={user}
          deposit={voiding}
          on_close={() => set_voiding(null)}
          on_done={() => {
            set_voiding(null);
            on_changed();
          }}
        />
      )}
    </div>
  );
}

interface VoidProps {
  user: User;
  deposit: Deposit;
  on_close: () => void;
  on_done: () => void;
}

export function VoidDepositDialog({ user, deposit, on_close, on_done }: VoidProps) {
  const money = use_money();
  const manager = role_rules.manage(user.role);
  const [reason, set_reason] = useState("");
  const [approving, set_approving] = useState(false);
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);

  const send = (approval: Approval | null) =>
    run(async () => {
      await api.post(`/api/deposits/${deposit.id}/void`, { reason: reason.trim(), ...(approval ? { approval } : {}) });
      on_done();
    });
  const next = () => {
    if (reason.trim().length < 3) return set_error("Give a reason.");
    if (manager) void send(null);
    else set_approving(true);
  };

  return (
    <Modal title={`Void deposit receipt ${deposit.receiptNo}`} narrow on_close={on_close}>
      <p>For a refund or a deposit rung up by mistake: {money(deposit.amount)} comes out of the drawer it went into.</p>
      {approving ? (
        <ApprovalPanel busy={busy} error={error} on_approve={(a) => void send(a)} />
      ) : (
        <form class="form" noValidate onSubmit={handle_submit(next)}>
          <Field label="Reason">
            <input required placeholder="e.g. booking cancelled, refunded" value={reason} onInput={(e) => set_reason(value_of(e))} />
          </Field>
          <SubmitRow error={error} busy={busy} submit="Void it" on_cancel={on_close} />
        </form>
      )}
    </Modal>
  );
}
