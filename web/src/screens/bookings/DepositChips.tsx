// A booking's deposits as chips; one neither voided nor used can be voided (a manager's PIN
// for anyone else).
import { useEffect, useState } from "preact/hooks";
import type { User } from "../../app/session";
import { use_sure_write } from "../../lib/sure_write";
import { format_dollars } from "../../lib/format";
import { role_rules } from "../../lib/roles";
import { use_money } from "../../lib/venue";
import { PAYMENT_METHOD_WORDS, word } from "../../lib/words";
import { ApprovalPanel, type Approval } from "../../ui/ApprovalPanel";
import { Field, handle_submit, SubmitRow, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { WriteNote } from "../../ui/WriteNote";
import type { Deposit } from "./bookings";

export function DepositChips({ deposits, user, on_changed }: { deposits: Deposit[]; user: User; on_changed: () => void }) {
  const money = use_money();
  const [voiding, set_voiding] = useState<Deposit | null>(null);
  const void_now = voiding !== null && deposits.some((d) => d.id === voiding.id && d.voided);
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
          void_now={void_now}
          on_close={() => set_voiding(null)}
          on_done={() => {
            set_voiding(null);
            on_changed();
          }}
          on_refused={on_changed}
        />
      )}
    </div>
  );
}

interface VoidProps {
  user: User;
  deposit: Deposit;
  // the booking now shows it void (on another device, or by a void whose answer was lost)
  void_now: boolean;
  on_close: () => void;
  on_done: () => void;
  // a refusal ("already void") reads the booking again, so its deposits show as they are
  on_refused: () => void;
}

export function VoidDepositDialog({ user, deposit, void_now, on_close, on_done, on_refused }: VoidProps) {
  const money = use_money();
  const manager = role_rules.manage(user.role);
  const [reason, set_reason] = useState("");
  const [approving, set_approving] = useState(false);
  const [error, set_error] = useState<string | null>(null);
  const write = use_sure_write(set_error);
  const busy = write.busy;
  // A deposit shown void needs no dialog, its chip says so, unless the dialog has news of it to
  // tell (a void whose lost answer went through): then it says that and offers only Close.
  const told = void_now && (busy || write.note !== null);
  useEffect(() => {
    if (void_now && !told) on_close();
  }, [void_now, told]);

  const send = (approval: Approval | null) =>
    write.post(`/api/deposits/${deposit.id}/void`, { reason: reason.trim(), ...(approval ? { approval } : {}) }, on_done, {
      sending: `Voiding ${money(deposit.amount)}…`,
      reread: async () => on_refused(),
      again: "The deposit is void.",
    });
  const next = () => {
    if (reason.trim().length < 3) return set_error("Give a reason.");
    if (manager) void send(null);
    else set_approving(true);
  };

  return (
    <Modal title={`Void deposit receipt ${deposit.receiptNo}`} narrow on_close={on_close}>
      <p>For a refund or a deposit rung up by mistake: {money(deposit.amount)} comes out of the drawer it went into.</p>
      {told ? (
        <>
          <WriteNote text={write.note} />
          <div class="actions">
            <button type="button" class="button" disabled={busy} onClick={on_close}>
              Close
            </button>
          </div>
        </>
      ) : approving ? (
        <>
          <ApprovalPanel busy={busy} error={error} on_approve={(a) => void send(a)} />
          <WriteNote text={write.note} />
        </>
      ) : (
        <form class="form" noValidate onSubmit={handle_submit(next)}>
          <Field label="Reason">
            <input required placeholder="e.g. booking cancelled, refunded" value={reason} onInput={(e) => set_reason(value_of(e))} />
          </Field>
          <WriteNote text={write.note} />
          <SubmitRow error={error} busy={busy} submit="Void it" on_cancel={on_close} />
        </form>
      )}
    </Modal>
  );
}
