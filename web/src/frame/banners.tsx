// Banners raised by the support link (an update ready to install, a message from the maker),
// by the main computer's full disk and, in the PC's own window, by the network (another device
// answering for the PC's name).
import { useState } from "preact/hooks";
import { Link } from "../app/router";
import { api } from "../lib/api";
import { as_sentence, use_disk_full } from "../lib/connectivity";
import { use_read } from "../lib/read";
import { has_shell } from "../shell/bridge";
import { HUB_CHANGED, HUB_STATUS_EVERY_MS, type HubStatus } from "./hub";

const SERVER_INFO_EVERY_MS = 10_000;

// Hidden versions last until the page reloads.
const hidden_versions = new Set<string>();

export function UpdateReadyBanner() {
  const status = use_read<HubStatus>("/api/hub/status", { every_ms: HUB_STATUS_EVERY_MS }).data;
  const [, redraw] = useState(0);
  const update = status?.agent?.update;
  if (!update || update.stage !== "ready" || !update.version || hidden_versions.has(update.version)) return null;
  const version = update.version;
  const first_note = (update.notes ?? "").split("\n")[0].trim();
  return (
    <div class="banner info" role="status">
      <div>
        <strong>{update.rollback ? `Going back to ${version} is ready` : `Update ${version} is ready`}</strong>
        {" — install at close of day (Day report → Close this day, or "}
        <Link href="/zelwyn">Zelwyn connection</Link>
        {")."}
        {first_note && <div class="small">{first_note}</div>}
      </div>
      <button
        type="button"
        class="button small ghost"
        onClick={() => {
          hidden_versions.add(version);
          redraw((n) => n + 1);
        }}
      >
        Hide
      </button>
    </div>
  );
}

export function MakerNoticeBanner() {
  const status = use_read<HubStatus>("/api/hub/status", { every_ms: HUB_STATUS_EVERY_MS, event: HUB_CHANGED }).data;
  const [dismissed, set_dismissed] = useState<number[]>([]);
  const notice = status?.notices?.find((n) => !n.dismissed && !dismissed.includes(n.id));
  if (!notice) return null;
  const dismiss = async () => {
    set_dismissed((d) => [...d, notice.id]);
    try {
      await api.post(`/api/hub/notices/${notice.id}/dismiss`);
      window.dispatchEvent(new Event(HUB_CHANGED));
    } catch {
      // shown again only if the server still has it open on the next reading
    }
  };
  return (
    <div class="banner notice" role="status">
      <div>
        <strong>From Zelwyn:</strong> {notice.text} <Link href="/zelwyn">Zelwyn connection</Link>
      </div>
      <button type="button" class="button small ghost" onClick={dismiss}>
        Dismiss
      </button>
    </div>
  );
}

// Only the PC's window warns: whoever is at it can tell the staff, and a phone that reached the
// other device would never see this anyway.
export function LanNameTakenBanner() {
  const info = use_read<{ lanNameTaken?: string | null }>(has_shell() ? "/api/server-info" : null, {
    every_ms: SERVER_INFO_EVERY_MS,
  }).data;
  const name = info?.lanNameTaken;
  if (!name) return null;
  return (
    <div class="banner offline" role="alert">
      <div>
        <strong>Another device on the network answers for {name}.</strong> Phones that open {name} may reach that
        device instead of this PC — don't type PINs there. Open the app on phones by the address in Settings →
        Network.
      </div>
    </div>
  );
}

// Nothing can be saved while the main computer's disk is full; whoever sees this can free space
// on it (or tell whoever can). It goes once a change goes through again.
export function DiskFullBanner() {
  const sentence = use_disk_full();
  if (!sentence) return null;
  return (
    <div class="banner offline" role="alert">
      <div>
        <strong>{as_sentence(sentence)}</strong> Nothing can be saved until then.
      </div>
    </div>
  );
}
