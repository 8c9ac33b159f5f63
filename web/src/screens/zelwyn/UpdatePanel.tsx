// A downloaded or downloading update, and the person's request to install it on the main PC.
import { useState } from "preact/hooks";
import type { UpdateStatus } from "../../frame/hub";
import { api, error_text, is_aborted } from "../../lib/api";
import { Confirm } from "../../ui/Confirm";
import { download_percent, install_question, installing_words, update_name } from "./maker_connection";

// The install request: it backs up first, so it gets longer than a usual change.
const INSTALL_TIMEOUT_MS = 120_000;

export async function install_update(version: string): Promise<string> {
  const answer = await api.post<{ backup: string; version: string }>("/api/hub/update/install", {}, { timeout_ms: INSTALL_TIMEOUT_MS });
  return installing_words(answer?.backup ?? "", answer?.version ?? version);
}

interface UpdatePanelProps {
  update: UpdateStatus;
  offer_install: boolean;
  on_error: (message: string) => void;
}

export function UpdatePanel({ update, offer_install, on_error }: UpdatePanelProps) {
  const [asking, set_asking] = useState(false);
  const [busy, set_busy] = useState(false);
  const [installing, set_installing] = useState<string | null>(null);
  const version = update.version ?? "";

  const install = async () => {
    set_asking(false);
    set_busy(true);
    try {
      set_installing(await install_update(version));
    } catch (e) {
      if (!is_aborted(e)) on_error(error_text(e));
    } finally {
      set_busy(false);
    }
  };

  switch (update.stage) {
    case "downloading": {
      const percent = download_percent(update);
      return (
        <div class="update-panel">
          <p>
            <strong>{update_name(update)}</strong> is downloading in the background: {percent}%.
          </p>
          <progress max={100} value={percent} />
          {update.waiting && <p class="muted">{update.waiting}</p>}
          {update.notes && <p class="muted">{update.notes}</p>}
        </div>
      );
    }
    case "failed":
      return (
        <p>
          Update {version} didn't download: {update.reason}. Zelwyn has been told.
        </p>
      );
    case "ready":
      return (
        <div class="update-panel">
          <p>
            <strong>{update.rollback ? `Going back to ${version} is ready` : `Update ${version} is ready`}</strong> — install at
            close of day.
          </p>
          {update.notes && <p class="muted">{update.notes}</p>}
          {update.changes_database && <p>This version changes how Tapfold keeps its records; a backup is made first.</p>}
          {update.last_try && <p class="error">Last try: {update.last_try}.</p>}
          {installing ? (
            <p class="done" role="status">
              {installing}
            </p>
          ) : (
            offer_install && (
              <>
                <div class="actions start">
                  <button type="button" class="button primary" disabled={busy} onClick={() => set_asking(true)}>
                    {busy ? "Making the backup…" : "Install update now"}
                  </button>
                </div>
                <p class="muted">Needs every bill settled and every drawer cashed up. Windows will ask for a Yes.</p>
              </>
            )
          )}
          {asking && (
            <Confirm
              question={install_question(version, !!update.rollback)}
              yes="Install"
              on_yes={() => void install()}
              on_no={() => set_asking(false)}
            />
          )}
        </div>
      );
    default:
      return null;
  }
}
