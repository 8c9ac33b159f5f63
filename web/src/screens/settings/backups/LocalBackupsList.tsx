// The backups kept on this PC: made on demand, listed newest first, each one downloadable.
import { useEffect } from "preact/hooks";
import { use_action, type ErrorSetter } from "../../../lib/action";
import { api } from "../../../lib/api";
import { format_bytes, format_date_time } from "../../../lib/format";
import { use_read } from "../../../lib/read";
import { download_url, type BackupFile } from "./backups";
import { LONG_WORK_MS } from "./import";

export function LocalBackupsList({ set_error }: { set_error: ErrorSetter }) {
  const read = use_read<BackupFile[]>("/api/backups");
  const { busy, run } = use_action(set_error);
  useEffect(() => {
    if (read.error) set_error(read.error);
  }, [read.error, set_error]);

  const back_up = async () => {
    await run(() => api.post("/api/backups", {}, { timeout_ms: LONG_WORK_MS }));
    read.reload();
  };

  return (
    <div class="card form">
      <div class="actions start">
        <button type="button" class="button primary" disabled={busy} onClick={() => void back_up()}>
          {busy ? "Running…" : "Back up now"}
        </button>
      </div>
      {read.data && read.data.length > 0 && (
        <table class="table">
          <thead>
            <tr>
              <th>File</th>
              <th>Size</th>
              <th>Created</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {read.data.map((f) => (
              <tr key={f.name}>
                <td>{f.name}</td>
                <td>{format_bytes(f.sizeBytes)}</td>
                <td>{format_date_time(f.createdAt)}</td>
                <td>
                  <a href={download_url(f.name)} download={f.name}>
                    Download
                  </a>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p class="muted">
        Backups run by themselves about once a day and the newest 30 are kept. Copy one to a flash drive now and then, so the
        venue's records survive even if this computer is lost.
      </p>
    </div>
  );
}
