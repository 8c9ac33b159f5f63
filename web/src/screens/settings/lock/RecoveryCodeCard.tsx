// A new recovery code, shown this once: it can't be closed until the person says it is
// written down.
import { useState } from "preact/hooks";

export function RecoveryCodeCard({ code, on_done }: { code: string; on_done: () => void }) {
  const [copied, set_copied] = useState(false);
  const [written, set_written] = useState(false);
  const copy = () =>
    navigator.clipboard?.writeText(code).then(
      () => set_copied(true),
      () => {},
    );
  return (
    <div class="card narrow recovery-card">
      <h2>Keep this recovery code safe</h2>
      <p>
        If the PIN is ever forgotten, this code is the only way back into Settings. It is shown{" "}
        <strong>only this once</strong> and is not stored anywhere on this computer in a readable form. Write it down
        and keep it with your own records, not with the venue.
      </p>
      <p class="recovery-code">{code}</p>
      <button type="button" class="button" onClick={() => void copy()}>
        {copied ? "Copied" : "Copy the code"}
      </button>
      <label class="switch">
        <input type="checkbox" role="switch" checked={written} onChange={() => set_written(!written)} />
        <span>I have written the recovery code down</span>
      </label>
      <div class="actions">
        <button type="button" class="button primary" disabled={!written} onClick={on_done}>
          Done
        </button>
      </div>
    </div>
  );
}
