// Writes that turned out to have gone through after their screen was gone (the dialog closed
// while it checked, the answer lost): each is said once, until the person has read it.
import { dismiss_outcome, use_outcome_notes } from "../lib/sure_write";

export function WentThroughBanner() {
  return (
    <>
      {use_outcome_notes().map((n) => (
        <div key={n.ref} class="banner no-print" role="status">
          {n.text}
          <button type="button" class="button small ghost" onClick={() => dismiss_outcome(n.ref)}>
            OK
          </button>
        </div>
      ))}
    </>
  );
}
