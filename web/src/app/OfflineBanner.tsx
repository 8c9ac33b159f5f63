import { useEffect, useState } from "preact/hooks";
import { load_menu } from "../lib/menu_cache";
import { dismiss_round, flush_outbox, use_outbox, type OutboxRound } from "../lib/outbox";
import { navigate } from "./router";
import type { User } from "./session";

const rounds = (n: number) => `${n} ${n === 1 ? "round" : "rounds"}`;

// Waiting rounds of other people, by name: they go only under their taker's own session.
function held_for_others(waiting: OutboxRound[], user: User): [string, number][] {
  const by_name = new Map<string, number>();
  for (const { takenBy } of waiting)
    if (takenBy.id !== user.id) by_name.set(takenBy.name, (by_name.get(takenBy.name) ?? 0) + 1);
  return [...by_name];
}

// The main computer's words for a round with an item taken off the menu, which don't say which.
const OFF_MENU = "one of those items is no longer on the menu";

// The items on the menu as it is now (or as this device last had it), read again whenever a
// round is refused for an item taken off it.
function use_menu_ids(refused: OutboxRound[]): Set<number> | null {
  const asking = refused.filter((r) => r.failed === OFF_MENU).map((r) => r.ref).join();
  const [ids, set_ids] = useState<Set<number> | null>(null);
  useEffect(() => {
    if (!asking) return;
    const stop = new AbortController();
    load_menu(stop.signal).then(({ menu }) => set_ids(new Set(menu.items.map((i) => i.id))), () => {});
    return () => stop.abort();
  }, [asking]);
  return ids;
}

// Which of the round's items left the menu: ". Star beer is no longer on the menu."
function off_menu_words(r: OutboxRound, on_menu: Set<number> | null): string {
  if (r.failed !== OFF_MENU || !on_menu || !r.names) return "";
  const gone = [...new Set(r.names.filter((_, i) => r.items[i] && !on_menu.has(r.items[i].menuItemId)))];
  if (gone.length === 0) return "";
  const last = gone.pop();
  return gone.length > 0 ? `. ${gone.join(", ")} and ${last} are no longer on the menu.` : `. ${last} is no longer on the menu.`;
}

export function OfflineBanner({ user }: { user: User }) {
  const { queue, online, unsaved, reason } = use_outbox();
  const refused = queue.filter((r) => r.failed);
  const waiting = queue.filter((r) => !r.failed);
  const own = waiting.filter((r) => r.takenBy.id === user.id).length;
  const on_menu = use_menu_ids(refused);
  if (queue.length === 0 && online) return null;
  return (
    <div class="banner offline no-print" role="status">
      {(own > 0 || !online) && (
        <div class="banner-line">
          <span>
            {own > 0 && reason === "answered"
              ? "The main computer answered with an error; it will be tried again"
              : online
                ? "Sending"
                : "Can't reach the main computer"}
            {own > 0 && ` · ${rounds(own)} waiting on this device`}
            {". Don't reload this page."}
          </span>
          {own > 0 && (
            <button type="button" class="button small" onClick={() => void flush_outbox()}>
              Try now
            </button>
          )}
        </div>
      )}
      {unsaved && (
        <div class="banner-line">
          <strong>
            This device couldn't store the waiting rounds: they are lost if this page is reloaded or closed.
          </strong>
        </div>
      )}
      {held_for_others(waiting, user).map(([name, n]) => (
        <div key={name} class="banner-line">
          <span>{`${rounds(n)} taken by ${name} will be sent once they sign in on this device.`}</span>
        </div>
      ))}
      {refused.map((r) => (
        <div key={r.ref} class="banner-line">
          <span>{`Not sent — ${r.title}: ${r.summary}. The main computer said: ${r.failed}${off_menu_words(r, on_menu)}`}</span>
          {/* the bill's screen offers its table's new bill, the person's own bills and the others */}
          {r.billClosed && r.orderId !== null && r.takenBy.id === user.id && (
            <button type="button" class="button small" onClick={() => navigate(`/orders?order=${r.orderId}`)}>
              Choose where they go
            </button>
          )}
          <button type="button" class="button small ghost" onClick={() => void dismiss_round(r.ref)}>
            Dismiss
          </button>
        </div>
      ))}
    </div>
  );
}
