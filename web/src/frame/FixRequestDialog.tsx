// The maker asks the owner's permission to run a fix on this PC.
import { useEffect, useState } from "preact/hooks";
import { api, error_text } from "../lib/api";
import { use_read } from "../lib/read";
import { Modal } from "../ui/Modal";
import type { FixAsks } from "./hub";

const WHAT_HAPPENS: Record<string, string> = {
  "fix.prune_backups":
    "Deletes the oldest backups on this PC to free disk space. At least the newest 7 are always kept, and your records are not touched.",
  "fix.tidy_db":
    "A backup is made first. Then Tapfold pauses for about a minute while its database is tidied, and open pages wait and carry on by themselves. Nothing is deleted.",
  "fix.restart_server":
    "Tapfold's server stops and starts again on this PC. The window stays open, and phones and tablets reconnect by themselves within a few seconds. Nothing is deleted.",
  "update.rollback": "Tapfold goes back to the version it had before the last update. A backup is made first.",
};

type Answer = "allow" | "later" | "no";

export function devices_text(n: number): string {
  if (n <= 0) return "no other phone, tablet or PC is using Tapfold right now.";
  return `${n} ${n === 1 ? "device is" : "devices are"} using Tapfold right now.`;
}

export function FixRequestDialog() {
  const read = use_read<FixAsks>("/api/hub/fixes", { every_ms: 30_000 }).data;
  // Answered asks leave at once, without waiting for the next reading, which then decides.
  const [answered, set_answered] = useState<string[]>([]);
  useEffect(() => set_answered([]), [read]);
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState<string | null>(null);
  const ask = read?.asks?.find((a) => !answered.includes(a.fixId));
  useEffect(() => set_error(null), [ask?.fixId]);
  if (!ask || !read) return null;

  const answer = async (a: Answer) => {
    set_busy(true);
    set_error(null);
    try {
      await api.post(`/api/hub/fixes/${encodeURIComponent(ask.fixId)}/answer`, { answer: a });
      set_answered((list) => [...list, ask.fixId]);
    } catch (e) {
      set_error(error_text(e));
    } finally {
      set_busy(false);
    }
  };

  const name = ask.name ? ask.name.charAt(0).toLowerCase() + ask.name.slice(1) : ask.kind;
  return (
    <Modal dismissible={false} narrow title={`Zelwyn is asking to ${name}`}>
      {ask.about && (
        <p>
          <strong>Why:</strong> {ask.about}
        </p>
      )}
      <p>
        <strong>What happens:</strong> {WHAT_HAPPENS[ask.kind] ?? ask.name}
      </p>
      <p>
        <strong>Devices:</strong> {devices_text(read.devicesNow)}
      </p>
      <p class="muted small">Sent by Zelwyn, signed and checked on this PC. Only an Admin can allow it.</p>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <div class="actions">
        <button type="button" class="button ghost" disabled={busy} onClick={() => answer("no")}>
          Not now
        </button>
        <button type="button" class="button ghost" disabled={busy} onClick={() => answer("later")}>
          In 10 minutes
        </button>
        <button type="button" class="button primary" disabled={busy} onClick={() => answer("allow")}>
          Allow now
        </button>
      </div>
    </Modal>
  );
}
