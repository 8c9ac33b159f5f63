// The records of the backup routes, and the words the backup cards build from them.
import { format_bytes, format_date, format_date_time } from "../../../lib/format";

export interface BackupFile {
  name: string;
  sizeBytes: number;
  createdAt: string;
}

export interface CloudStatus {
  folder: string;
  folderFound: boolean;
  detected: string[];
  passwordSet: boolean;
  lastCopy: string | null;
  lastError: string | null;
  files: BackupFile[];
}

export interface BackupSummary {
  venue: string;
  orders: number;
  lastDay: string | null;
}

// Raised with the folder just saved, so the restore card offers it.
export const BACKUP_FOLDER_EVENT = "backup-folder";

export const starting_folder = (s: CloudStatus) => s.folder || s.detected[0] || "";

export const download_url = (name: string) => `/api/backups/${encodeURIComponent(name)}/download`;

export const files_url = (folder: string) => `/api/backups/restore/files?folder=${encodeURIComponent(folder)}`;

export function folder_words(s: CloudStatus): string {
  if (!s.folder) return "not set";
  return s.folderFound ? "found" : "missing — is Google Drive running?";
}

export const copies_words = (files: BackupFile[]) => `${files.length}, newest ${format_bytes(files[0].sizeBytes)}`;

export const backup_choice = (f: BackupFile) => `${format_date_time(f.createdAt)} · ${format_bytes(f.sizeBytes)}`;

// The device's own checks before a save; null when the save may go.
export function cloud_save_refusal(folder: string, password: string, again: string, password_set: boolean): string | null {
  if (password && password !== again) return "The two passwords aren't the same.";
  if (!password && !password_set && folder.trim()) return "Choose a backup password: it is needed to open the backup on another PC.";
  return null;
}

export function restore_ready_text(s: BackupSummary): string {
  const last = s.lastDay ? `, last night ${format_date(s.lastDay)}` : "";
  return (
    `Ready: the backup of ${s.venue} (${s.orders} orders${last}) replaces this computer's records when Tapfold ` +
    "next starts. Close Tapfold now and open it again. Phones and tablets need to sign in again afterwards."
  );
}
