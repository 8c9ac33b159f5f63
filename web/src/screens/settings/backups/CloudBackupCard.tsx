// The daily copy into the folder that the cloud-drive program keeps in step with the owner's
// account, locked with the backup password.
import { useEffect, useState } from "preact/hooks";
import { use_action, type ErrorSetter } from "../../../lib/action";
import { api } from "../../../lib/api";
import { format_date_time } from "../../../lib/format";
import { use_read } from "../../../lib/read";
import { OutsideLink } from "../SharingCard";
import { Done, Field, handle_submit, value_of } from "../../../ui/form";
import { BACKUP_FOLDER_EVENT, cloud_save_refusal, copies_words, folder_words, starting_folder, type CloudStatus } from "./backups";
import { LONG_WORK_MS } from "./import";

const DRIVE_DOWNLOAD = "https://www.google.com/drive/download/";

export function CloudBackupCard({ set_error }: { set_error: ErrorSetter }) {
  const read = use_read<CloudStatus>("/api/backups/cloud");
  const [status, set_status] = useState<CloudStatus | null>(null);
  const [folder, set_folder] = useState<string | null>(null);
  const [password, set_password] = useState("");
  const [again, set_again] = useState("");
  const [done, set_done] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const [copying, set_copying] = useState(false);

  useEffect(() => {
    if (read.data) set_status(read.data);
  }, [read.data]);
  useEffect(() => {
    if (read.error) set_error(read.error);
  }, [read.error, set_error]);
  useEffect(() => {
    if (status && folder === null) set_folder(starting_folder(status));
  }, [status, folder]);

  if (!status || folder === null) return <p class="muted">Loading…</p>;

  const save = async () => {
    set_done(null);
    const refusal = cloud_save_refusal(folder, password, again, status.passwordSet);
    if (refusal) return set_error(refusal);
    const ok = await run(async () => {
      const next = await api.put<CloudStatus>("/api/backups/cloud", password ? { folder, password } : { folder });
      if (next) set_status(next);
      window.dispatchEvent(new CustomEvent(BACKUP_FOLDER_EVENT, { detail: next?.folder ?? folder }));
    });
    if (!ok) return;
    set_password("");
    set_again("");
    set_done("Saved.");
  };

  const copy_now = async () => {
    set_done(null);
    set_copying(true);
    const ok = await run(async () => {
      const next = await api.post<CloudStatus>("/api/backups/cloud/copy", {}, { timeout_ms: LONG_WORK_MS });
      if (next) set_status(next);
    });
    set_copying(false);
    if (ok) set_done("Copied. Google Drive uploads it in the next few minutes.");
    // "Last problem" shows the cause
    else read.reload();
  };

  return (
    <form class="card form" onSubmit={handle_submit(save)}>
      <h2>Google Drive backup</h2>
      <p class="muted">
        Every day's backup is also copied into a folder that Google Drive for desktop keeps in step with the owner's Google
        account, so the records survive if this computer is lost, stolen or broken. The copy is locked with the backup password
        below.
      </p>
      {status.detected.length === 0 && !status.folder && (
        <p class="warning">
          Google Drive for desktop wasn't found on this computer. Install it from{" "}
          <OutsideLink url={DRIVE_DOWNLOAD}>Google's download page</OutsideLink>
          , sign in with the owner's Google account, then come back here.
        </p>
      )}
      <Field label="Backup folder" help="For example G:\My Drive\Tapfold backups">
        <input value={folder} list="backup-folders" spellcheck={false} onInput={(e) => set_folder(value_of(e))} />
      </Field>
      <datalist id="backup-folders">
        {status.detected.map((d) => (
          <option key={d} value={d} />
        ))}
      </datalist>
      <Field label={status.passwordSet ? "New backup password (leave empty to keep it)" : "Backup password"}>
        <input type="password" autocomplete="new-password" value={password} onInput={(e) => set_password(value_of(e))} />
      </Field>
      <Field label="The password again">
        <input type="password" autocomplete="new-password" value={again} onInput={(e) => set_again(value_of(e))} />
      </Field>
      <p class="muted">
        At least 8 characters. Write it down and keep it somewhere safe away from the bar: without it the Drive backups can't be
        opened, and nobody, not even the developer, can get it back.
      </p>
      <dl class="facts">
        <dt>Folder</dt>
        <dd>{folder_words(status)}</dd>
        <dt>Last copy</dt>
        <dd>{status.lastCopy ? format_date_time(status.lastCopy) : "never"}</dd>
        {status.lastError && (
          <>
            <dt>Last problem</dt>
            <dd>{status.lastError}</dd>
          </>
        )}
        {status.files.length > 0 && (
          <>
            <dt>Copies in the folder</dt>
            <dd>{copies_words(status.files)}</dd>
          </>
        )}
      </dl>
      <Done text={done} />
      <div class="actions start">
        <button type="submit" class="button primary" disabled={busy}>
          Save
        </button>
        <button type="button" class="button" disabled={busy || !status.folder} onClick={() => void copy_now()}>
          {copying ? "Working…" : "Copy to Drive now"}
        </button>
      </div>
    </form>
  );
}
