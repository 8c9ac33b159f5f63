// The Security tab: set, change or remove the publisher PIN, or lock Settings at once.
import { useState } from "preact/hooks";
import { api } from "../../../lib/api";
import { use_action, type ErrorSetter } from "../../../lib/action";
import { Confirm } from "../../../ui/Confirm";
import { Done, handle_submit } from "../../../ui/form";
import type { LockStatus } from "./lock_status";
import { RecoveryCodeCard } from "./RecoveryCodeCard";
import { SecretField } from "./SecretField";

interface SecurityTabProps {
  status: LockStatus;
  refresh: () => void;
  set_error: ErrorSetter;
}

const EMPTY = { current: "", pin: "", again: "" };

export function SecurityTab({ status, refresh, set_error }: SecurityTabProps) {
  const { busy, run } = use_action(set_error);
  const [fields, set_fields] = useState(EMPTY);
  const [remove_pin, set_remove_pin] = useState("");
  const [asking, set_asking] = useState(false);
  const [new_code, set_new_code] = useState<string | null>(null);
  const [notice, set_notice] = useState<string | null>(null);
  const pin_set = status.pinSet;
  const form_title = pin_set ? "Change the PIN" : "Set the PIN";

  if (new_code !== null)
    return (
      <RecoveryCodeCard
        code={new_code}
        on_done={() => {
          set_new_code(null);
          refresh();
        }}
      />
    );

  const lock_now = async () => {
    if (await run(() => api.post("/api/security/lock"))) refresh();
  };

  const save_pin = async () => {
    set_notice(null);
    if (fields.pin !== fields.again) return set_error("the two PINs don't match");
    const body = pin_set ? { newPin: fields.pin, currentPin: fields.current } : { newPin: fields.pin };
    let code = "";
    const ok = await run(async () => {
      code = (await api.post<{ recoveryCode: string }>("/api/security/pin", body))?.recoveryCode ?? "";
    });
    if (!ok) return;
    set_fields(EMPTY);
    set_new_code(code);
  };

  const remove = async () => {
    set_asking(false);
    set_notice(null);
    if (!(await run(() => api.post("/api/security/pin/remove", { currentPin: remove_pin })))) return;
    set_remove_pin("");
    set_notice("The PIN has been removed. Settings are no longer locked.");
    refresh();
  };

  return (
    <div class="tab-body">
      <div class="card">
        <h2>Publisher PIN</h2>
        <p>
          The PIN belongs to the software publisher, not the venue. Once it is set, changing Settings, reading the audit
          log, and using backups all need the PIN, so nothing about how the software is configured can be altered
          without it. Set it when you install the software for a client, and keep it to yourself. Everyday work is not
          affected.
        </p>
        <p>
          Status:{" "}
          <strong>{pin_set ? "PIN is on. Settings are protected." : "No PIN set. Settings are open to any admin."}</strong>
        </p>
        <Done text={notice} />
        {pin_set && (
          <div class="inline">
            <button type="button" class="button" disabled={busy} onClick={() => void lock_now()}>
              Lock Settings now
            </button>
            <span class="muted small">Settings also lock by themselves after 15 minutes without use.</span>
          </div>
        )}
      </div>
      <form class="card form narrow" onSubmit={handle_submit(save_pin)}>
        <h2>{form_title}</h2>
        {pin_set && (
          <SecretField label="Current PIN" value={fields.current} on_change={(current) => set_fields({ ...fields, current })} />
        )}
        <SecretField
          new_pin
          label={`${pin_set ? "New PIN" : "PIN"} (6 to 20 characters, no spaces)`}
          value={fields.pin}
          on_change={(pin) => set_fields({ ...fields, pin })}
        />
        <SecretField new_pin label="Type it again" value={fields.again} on_change={(again) => set_fields({ ...fields, again })} />
        <div class="actions">
          <button type="submit" class="button primary" disabled={busy}>
            {form_title}
          </button>
        </div>
      </form>
      {pin_set && (
        <form class="card form narrow" onSubmit={handle_submit(() => set_asking(true))}>
          <h2>Remove the PIN</h2>
          <p>This unlocks Settings for every admin. You will need the current PIN.</p>
          <SecretField label="Current PIN" value={remove_pin} on_change={set_remove_pin} />
          <div class="actions">
            <button type="submit" class="button" disabled={busy}>
              Remove the PIN
            </button>
          </div>
        </form>
      )}
      {asking && (
        <Confirm
          question="Remove the publisher PIN? Settings will no longer be locked."
          yes="Remove the PIN"
          on_yes={() => void remove()}
          on_no={() => set_asking(false)}
        />
      )}
    </div>
  );
}
