import { useEffect, useState } from "preact/hooks";
import { api } from "../lib/api";
import type { Role } from "../lib/roles";
import { PinPad } from "./PinPad";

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
  const [managers, set_managers] = useState<StaffMember[]>([]);
  const [chosen, set_chosen] = useState<StaffMember | null>(null);

  useEffect(() => {
    let live = true;
    api.get<StaffMember[]>("/auth/staff").then(
      (staff) => {
        if (!live) return;
        const list = (staff ?? []).filter((s) => s.role === "ADMIN" || s.role === "MANAGER");
        set_managers(list);
        if (list.length === 1) set_chosen(list[0]);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div class="approval">
      <h3>A manager must approve this</h3>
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
