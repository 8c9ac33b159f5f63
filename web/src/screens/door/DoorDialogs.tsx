// The gate's dialogs: tonight's fee, voiding an entry, and a manager approving a free entry.
import { useState } from "preact/hooks";
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { ApprovalPanel, type Approval } from "../../ui/ApprovalPanel";
import { Field, handle_submit, SubmitRow, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import type { DoorEntry, DoorNight } from "./door";

interface FeeProps {
  fee: number;
  on_close: () => void;
  on_saved: (night: DoorNight | undefined) => void;
}

export function DoorFeeDialog({ fee, on_close, on_saved }: FeeProps) {
  const [typed, set_typed] = useState(String(fee));
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const save = () => run(async () => on_saved(await api.put<DoorNight>("/api/door/fee", { fee: Number(typed) })));
  return (
    <Modal title="Tonight's gate fee" narrow on_close={on_close}>
      <form class="form" onSubmit={handle_submit(save)}>
        <p class="muted">For tonight only. An event with its own fee keeps it for its guests.</p>
        <Field label="Fee a person">
          <input type="number" required min={0} step="any" value={typed} onInput={(e) => set_typed(value_of(e))} />
        </Field>
        <SubmitRow error={error} busy={busy} submit="Save" on_cancel={on_close} />
      </form>
    </Modal>
  );
}

interface VoidProps {
  entry: DoorEntry;
  on_close: () => void;
  on_done: (night: DoorNight | undefined) => void;
}

export function VoidEntryDialog({ entry, on_close, on_done }: VoidProps) {
  const [reason, set_reason] = useState("");
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const save = () => run(async () => on_done(await api.post<DoorNight>(`/api/door/entries/${entry.id}/void`, { reason: reason.trim() })));
  return (
    <Modal title="Void a gate entry" narrow on_close={on_close}>
      <form class="form" onSubmit={handle_submit(save)}>
        <Field label="Reason">
          <input required placeholder="e.g. rung up twice" value={reason} onInput={(e) => set_reason(value_of(e))} />
        </Field>
        <SubmitRow error={error} busy={busy} submit="Void it" on_cancel={on_close} />
      </form>
    </Modal>
  );
}

interface FreeProps {
  what: string;
  busy: boolean;
  error: string | null;
  on_approve: (a: Approval) => unknown;
  on_close: () => void;
}

export function FreeEntryDialog({ what, busy, error, on_approve, on_close }: FreeProps) {
  return (
    <Modal title="Free entry" narrow on_close={on_close}>
      <p>{what}</p>
      <ApprovalPanel busy={busy} error={error} on_approve={(a) => void on_approve(a)} />
    </Modal>
  );
}
