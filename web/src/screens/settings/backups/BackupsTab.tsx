import type { ErrorSetter } from "../../../lib/action";
import { CloudBackupCard } from "./CloudBackupCard";
import { LocalBackupsList } from "./LocalBackupsList";
import { RestoreCard } from "./RestoreCard";

export function BackupsTab({ set_error }: { set_error: ErrorSetter }) {
  return (
    <div class="tab-body">
      <CloudBackupCard set_error={set_error} />
      <h2>Backups on this computer</h2>
      <LocalBackupsList set_error={set_error} />
      <RestoreCard set_error={set_error} />
    </div>
  );
}
