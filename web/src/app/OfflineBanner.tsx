import { dismiss_round, flush_outbox, use_outbox } from "../lib/outbox";

export function OfflineBanner() {
  const { queue, online } = use_outbox();
  const refused = queue.filter((r) => r.failed);
  const waiting = queue.length - refused.length;
  if (queue.length === 0 && online) return null;
  return (
    <div class="banner offline no-print" role="status">
      {(waiting > 0 || !online) && (
        <div class="banner-line">
          <span>
            {online ? "Sending" : "Can't reach the main computer"}
            {waiting > 0 && ` · ${waiting} ${waiting === 1 ? "round" : "rounds"} waiting on this device`}
            {". Don't reload this page."}
          </span>
          {waiting > 0 && (
            <button type="button" class="button small" onClick={() => void flush_outbox()}>
              Try now
            </button>
          )}
        </div>
      )}
      {refused.map((r) => (
        <div key={r.ref} class="banner-line">
          <span>{`Not sent — ${r.title}: ${r.summary}. The main computer said: ${r.failed}`}</span>
          <button type="button" class="button small ghost" onClick={() => dismiss_round(r.ref)}>
            Dismiss
          </button>
        </div>
      ))}
    </div>
  );
}
