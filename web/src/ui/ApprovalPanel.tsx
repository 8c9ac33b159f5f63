import { useEffect, useMemo, useState } from "preact/hooks";
import { use_read } from "../lib/read";
import type { Role } from "../lib/roles";
import { PinPad } from "./PinPad";
import { ReadFailed } from "./ReadFailed";

export interface Approval {
  userId: number;
  pin: string;
}

export interface StaffMember {
  id: number;
  name: string;
  role: Role;
}

interface ApprovalPanelProps {
  on_approve: (approval: Approval) => void;
  busy?: boolean;
  error?: string | null;
}

// A manager approves a waiter's or cashier's action on the spot with their PIN.
export function ApprovalPanel({ on_approve, busy = false, error }: ApprovalPanelProps) {
  const staff = use_read<StaffMember[]>("/auth/staff");
  const managers = useMemo(
    () => (Array.isArray(staff.data) ? staff.data : []).filter((s) => s?.role === "ADMIN" || s?.role === "MANAGER"),
    [staff.data],
  );
  const [chosen, set_chosen] = useState<StaffMember | null>(null);
  useEffect(() => {
    if (managers.length === 1) set_chosen(managers[0]);
  }, [managers]);

  return (
    <div class="approval">
      <h3>A manager must approve this</h3>
      {staff.error && <ReadFailed message={staff.error} on_retry={staff.reload} />}
      <div class="chips">
        {managers.map((m) => (
          <button
            key={m.id}
            type="button"
            class={chosen?.id === m.id ? "chip on" : "chip"}
            aria-pressed={chosen?.id === m.id}
            onClick={() => set_chosen(m)}
          >
            {m.name}
          </button>
        ))}
      </div>
      {chosen ? (
        <>
          <p>{chosen.name}, enter your PIN.</p>
          <PinPad
            disabled={busy}
            reset_key={error}
            on_complete={(pin) => on_approve({ userId: chosen.id, pin })}
          />
        </>
      ) : (
        <p class="muted">Choose the manager who is approving.</p>
      )}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
