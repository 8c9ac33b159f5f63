// Writes that turned out to have gone through after their screen was gone (the dialog closed
// while it checked, the answer lost): each is said once, until the person has read it.
import { dismiss_outcome, use_outcome_notes } from "../lib/sure_write";

export function WentThroughBanner() {
  const notes = use_outcome_notes();
  if (notes.length === 0) return null;
  return (
    <div class="banner went-through no-print" role="status">
      {notes.map((n) => (
        <div key={n.ref} class="banner-line">
          <span>{n.text}</span>
          <button type="button" class="button small ghost" onClick={() => dismiss_outcome(n.ref)}>
            OK
          </button>
        </div>
      ))}
    </div>
  );
}
