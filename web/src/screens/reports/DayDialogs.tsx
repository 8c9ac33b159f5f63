// Closing a day with its Z report, and the night's summary for the owner.
import { WriteNote } from "../../ui/WriteNote";
import { useState } from "preact/hooks";
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { open_link } from "../../lib/links";
import { use_read } from "../../lib/read";
import { post_once, use_intents } from "../../lib/sure_write";
import { use_money } from "../../lib/venue";
import { ErrorLine } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { Link } from "../../app/router";
import { bill_words, blocking_words, close_checklist, type DayStatus, type NightSummary, type OpenBill } from "./day_report";

interface CloseProps {
  day: string;
  on_close: () => void;
  on_closed: (z: unknown) => void;
}

export function CloseDayDialog({ day, on_close, on_closed }: CloseProps) {
  const money = use_money();
  const status = use_read<DayStatus>(`/api/day?day=${encodeURIComponent(day)}`);
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const checklist = status.data ? close_checklist(status.data, money) : null;

  // A bill with nothing on it is cancelled from here, and one whose items come to nothing (a
  // comp) is settled as paid without money: each only where the main computer takes it, so a
  // comp is never turned into voids. One whose answer was lost is asked about before the next,
  // so nothing is done twice; found to have gone through, it says so in place of the failure.
  const [saying, say] = useState<string | null>(null);
  const intent = use_intents((_, news) => {
    set_error(null);
    say(news);
    status.reload();
  }, set_error);
  const close_bill = (b: OpenBill) =>
    run(async () => {
      say(null);
      const settle = b.action === "SETTLE";
      const [url, body] = settle ? [`/api/orders/${b.id}/payments`, { method: "CASH" }] : [`/api/orders/${b.id}/cancel`, {}];
      const words = () => `${settle ? "Settling" : "Cancelling"} order #${b.orderNo} went through`;
      await post_once(url, body, intent(b.id), { words, say }).finally(status.reload);
    });

  const close = () =>
    run(async () => {
      const z = await api.post("/api/day/close", { day });
      on_closed(z);
    });

  return (
    <Modal title={`Close the night of ${day}`} on_close={on_close}>
      <p>
        The Z-report prints and is kept for good. After this nothing more can be recorded on this day: the next sale belongs to
        the next day.
      </p>
      <ErrorLine text={status.error} />
      {checklist ? (
        <ul class="checklist">
          {checklist.lines.map((l) => (
            <li key={l.text} class={l.warn ? "warn" : l.done ? "done" : "to-do"}>
              {l.text}
              {l.bills && (
                <ul class="blocking-bills">
                  {l.bills.map((b) => {
                    const { why, step } = blocking_words(b, money);
                    return (
                      <li key={b.id}>
                        <Link href={`/orders?order=${b.id}`}>{bill_words(b, money)}</Link>
                        <span class="muted">{` · ${why}`}</span>
                        {step && (
                          <button type="button" class="button small" disabled={busy} onClick={() => void close_bill(b)}>
                            {step}
                          </button>
                        )}
                      </li>
                    );
                  })}
                </ul>
              )}
            </li>
          ))}
        </ul>
      ) : (
        !status.error && <p class="muted">Loading…</p>
      )}
      <WriteNote text={saying} />
      <ErrorLine text={error} />
      <div class="actions">
        <button type="button" class="button" onClick={on_close}>
          Cancel
        </button>
        <button type="button" class="button primary" disabled={busy || !checklist?.can_close} onClick={close}>
          Close the day and print the Z-report
        </button>
      </div>
    </Modal>
  );
}

export function NightSummaryDialog({ summary, on_close }: { summary: NightSummary; on_close: () => void }) {
  const [copied, set_copied] = useState(false);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(summary.text);
      set_copied(true);
    } catch {
      // the browser refused the clipboard: the button stays as it was
    }
  };
  return (
    <Modal title="Night summary for the owner" on_close={on_close}>
      <pre class="night-summary">{summary.text}</pre>
      {summary.phone === "" && (
        <p class="warning">No owner's WhatsApp number in Settings: WhatsApp will ask who to send it to.</p>
      )}
      <div class="actions">
        <button type="button" class="button primary" onClick={() => void open_link(summary.link)}>
          Send on WhatsApp
        </button>
        <button type="button" class="button" onClick={copy}>
          {copied ? "Copied" : "Copy text"}
        </button>
        <button type="button" class="button" onClick={on_close}>
          Close
        </button>
      </div>
    </Modal>
  );
}
