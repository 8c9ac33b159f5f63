// Staging a restore from a copy in the cloud folder; the swap happens at the next start.
import { useEffect, useState } from "preact/hooks";
import { use_action, type ErrorSetter } from "../../../lib/action";
import { api } from "../../../lib/api";
import { Confirm } from "../../../ui/Confirm";
import { Field, handle_submit, value_of } from "../../../ui/form";
import {
  BACKUP_FOLDER_EVENT,
  backup_choice,
  files_url,
  restore_ready_text,
  starting_folder,
  type BackupFile,
  type BackupSummary,
  type CloudStatus,
} from "./backups";
import { LONG_WORK_MS } from "./import";

const ASK =
  "This replaces everything on this computer with the backup, the next time Tapfold starts. The records here now are " +
  "kept in the backups folder. Go ahead?";

export function RestoreCard({ set_error }: { set_error: ErrorSetter }) {
  const [folder, set_folder] = useState("");
  const [files, set_files] = useState<BackupFile[] | null>(null);
  const [name, set_name] = useState("");
  const [password, set_password] = useState("");
  const [asking, set_asking] = useState(false);
  const [staged, set_staged] = useState<BackupSummary | null>(null);
  const { busy, run } = use_action(set_error);

  // The saved folder fills the field only while nothing was typed there.
  useEffect(() => {
    const offer = (saved: string) => set_folder((typed) => (typed.trim() ? typed : saved));
    const on_saved = (e: Event) => offer(String((e as CustomEvent).detail ?? ""));
    let live = true;
    api.get<CloudStatus>("/api/backups/cloud").then(
      (s) => live && s && offer(starting_folder(s)),
      () => {},
    );
    window.addEventListener(BACKUP_FOLDER_EVENT, on_saved);
    return () => {
      live = false;
      window.removeEventListener(BACKUP_FOLDER_EVENT, on_saved);
    };
  }, []);

  const look = () =>
    run(async () => {
      const found = (await api.get<BackupFile[]>(files_url(folder.trim()))) ?? [];
      set_files(found);
      set_name(found[0]?.name ?? "");
    });

  const restore = async () => {
    set_asking(false);
    await run(async () => {
      const summary = await api.post<BackupSummary>("/api/backups/restore", { folder: folder.trim(), name, password }, { timeout_ms: LONG_WORK_MS });
      if (summary) set_staged(summary);
    });
  };

  if (staged)
    return (
      <div class="card">
        <h2>Restore from a backup</h2>
        <p class="warning" role="status">
          {restore_ready_text(staged)}
        </p>
      </div>
    );

  return (
    <div class="card form">
      <h2>Restore from a backup</h2>
      <p class="muted">
        For a new or repaired computer: install Google Drive for desktop and sign in with the owner's account, wait for the
        backups folder to appear, then choose a backup here.
      </p>
      <form class="inline" onSubmit={handle_submit(look)}>
        <Field label="Folder with the backups">
          <input value={folder} spellcheck={false} onInput={(e) => set_folder(value_of(e))} />
        </Field>
        <button type="submit" class="button" disabled={busy || !folder.trim()}>
          Look for backups
        </button>
      </form>
      {files && files.length === 0 && <p class="muted">No Tapfold backups in that folder yet. Drive may still be downloading them.</p>}
      {files && files.length > 0 && (
        <form class="form" onSubmit={handle_submit(() => set_asking(true))}>
          <Field label="Backup">
            <select value={name} onChange={(e) => set_name(value_of(e))}>
              {files.map((f) => (
                <option key={f.name} value={f.name}>
                  {backup_choice(f)}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Backup password">
            <input type="password" required autocomplete="off" value={password} onInput={(e) => set_password(value_of(e))} />
          </Field>
          <div class="actions start">
            <button type="submit" class="button primary" disabled={busy || !password}>
              {busy ? "Checking…" : "Restore this backup"}
            </button>
          </div>
        </form>
      )}
      {asking && <Confirm question={ASK} yes="Restore" on_yes={() => void restore()} on_no={() => set_asking(false)} />}
    </div>
  );
}
