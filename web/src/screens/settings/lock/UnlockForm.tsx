// Stands in front of the whole Settings screen while the publisher PIN locks it: the PIN, or
// the recovery code and a new PIN.
import { useState } from "preact/hooks";
import { api } from "../../../lib/api";
import { use_action } from "../../../lib/action";
import { ErrorLine, Field, handle_submit, value_of } from "../../../ui/form";
import { lockout_text, type LockStatus } from "./lock_status";
import { RecoveryCodeCard } from "./RecoveryCodeCard";
import { SecretField } from "./SecretField";

interface UnlockFormProps {
  status: LockStatus;
  on_unlocked: () => void;
}

export function UnlockForm({ status, on_unlocked }: UnlockFormProps) {
  const [recovering, set_recovering] = useState(false);
  const [error, set_error] = useState<string | null>(null);
  const show_recovery = (on: boolean) => {
    set_error(null);
    set_recovering(on);
  };
  return (
    <div class="lock-form">
      {recovering ? (
        <RecoveryView error={error} set_error={set_error} on_back={() => show_recovery(false)} on_unlocked={on_unlocked} />
      ) : (
        <PinView status={status} error={error} set_error={set_error} on_forgot={() => show_recovery(true)} on_unlocked={on_unlocked} />
      )}
    </div>
  );
}

interface ViewProps {
  error: string | null;
  set_error: (message: string | null) => void;
  on_unlocked: () => void;
}

function PinView({ status, error, set_error, on_forgot, on_unlocked }: ViewProps & { status: LockStatus; on_forgot: () => void }) {
  const [pin, set_pin] = useState("");
  const { busy: checking, run } = use_action(set_error);

  // Right or wrong, the PIN is not left in the field.
  const unlock = async () => {
    const ok = await run(() => api.post("/api/security/unlock", { pin }));
    set_pin("");
    if (ok) on_unlocked();
  };

  return (
    <form class="card" onSubmit={handle_submit(unlock)}>
      <h2>Settings are locked</h2>
      <p>
        These settings are protected by the software publisher's PIN, so the way the software is set up can't be changed
        by accident. Enter the PIN to continue. Everything else in the app works as normal.
      </p>
      <ErrorLine text={error ?? (status.lockedOutSeconds > 0 ? lockout_text(status.lockedOutSeconds) : null)} />
      <SecretField label="Publisher PIN" value={pin} on_change={set_pin} autoFocus />
      <div class="actions spread">
        <button type="button" class="link" onClick={on_forgot}>
          Forgot the PIN?
        </button>
        <button type="submit" class="button primary" disabled={pin === "" || checking}>
          {checking ? "Checking…" : "Unlock"}
        </button>
      </div>
    </form>
  );
}

function RecoveryView({ error, set_error, on_back, on_unlocked }: ViewProps & { on_back: () => void }) {
  const [fields, set_fields] = useState({ code: "", pin: "", again: "" });
  const { busy, run } = use_action(set_error);
  const [new_code, set_new_code] = useState<string | null>(null);

  if (new_code !== null) return <RecoveryCodeCard code={new_code} on_done={on_unlocked} />;

  const reset = async () => {
    if (fields.pin !== fields.again) return set_error("the two new PINs don't match");
    await run(async () => {
      const reply = await api.post<{ recoveryCode: string }>("/api/security/recover", {
        recoveryCode: fields.code,
        newPin: fields.pin,
      });
      set_new_code(reply?.recoveryCode ?? "");
    });
  };

  return (
    <form class="card" onSubmit={handle_submit(reset)}>
      <h2>Forgot the PIN</h2>
      <p>Enter the recovery code you were given when the PIN was set, then choose a new PIN.</p>
      <ErrorLine text={error} />
      <Field label="Recovery code">
        <input
          required
          autoComplete="off"
          placeholder="XXXXX-XXXXX-XXXXX-XXXXX"
          value={fields.code}
          onInput={(e) => set_fields({ ...fields, code: value_of(e) })}
        />
      </Field>
      <SecretField
        new_pin
        label="New PIN (6 to 20 characters)"
        value={fields.pin}
        on_change={(pin) => set_fields({ ...fields, pin })}
      />
      <SecretField
        new_pin
        label="Type the new PIN again"
        value={fields.again}
        on_change={(again) => set_fields({ ...fields, again })}
      />
      <div class="actions">
        <button type="button" class="button" onClick={on_back}>
          Back
        </button>
        <button type="submit" class="button primary" disabled={busy}>
          Reset the PIN
        </button>
      </div>
    </form>
  );
}
