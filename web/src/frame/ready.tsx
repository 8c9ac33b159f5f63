// Food and drinks waiting at the pass: the menu badge and the "Ready to serve" screen.
import { useState } from "preact/hooks";
import { Link } from "../app/router";
import type { User } from "../app/session";
import { api, error_text } from "../lib/api";
import { use_read } from "../lib/read";
import { PageTitle } from "../ui/PageTitle";

export const READY_CHANGED = "tf:ready-changed";

export interface ReadyLine {
  id: number;
  name: string;
  stationName: string;
  quantity: number;
  modifiers: string;
  readyAt: string;
}

export interface ReadyGroup {
  orderId: number;
  orderNo: number;
  label: string;
  items: ReadyLine[];
}

const ready_url = (everyone: boolean) => (everyone ? "/api/tickets/ready?all=true" : "/api/tickets/ready");

// The menu's badge lives in the frame itself, so a reading it can't count gives no badge
// rather than a broken frame.
export function ready_count(groups: unknown): number {
  if (!Array.isArray(groups)) return 0;
  return groups.reduce((n: number, g) => n + (Array.isArray(g?.items) ? g.items.length : 0), 0);
}

export function use_ready_count(enabled: boolean, own_tables_only: boolean): number {
  const { data } = use_read<ReadyGroup[]>(enabled ? ready_url(!own_tables_only) : null, {
    every_ms: 15_000,
    event: READY_CHANGED,
  });
  return ready_count(data);
}

const time_of = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
};

export function ReadyScreen({ user }: { user: User }) {
  const waiter = user.role === "WAITER";
  const [everyone, set_everyone] = useState(!waiter);
  const read = use_read<ReadyGroup[]>(ready_url(everyone), { every_ms: 5000 });
  const [served_error, set_served_error] = useState<string | null>(null);
  const groups = read.data;
  const error = served_error ?? read.error;

  const served = async (itemIds: number[]) => {
    set_served_error(null);
    try {
      await api.post("/api/tickets/status", { itemIds, status: "SERVED" });
      window.dispatchEvent(new Event(READY_CHANGED));
    } catch (e) {
      set_served_error(error_text(e));
    }
    read.reload();
  };

  return (
    <section class="screen">
      <PageTitle icon="check">Ready to serve</PageTitle>
      <p class="muted">Food and drinks the kitchen and bar have finished. Take them out and tap Served.</p>
      {waiter && (
        <div class="segmented" role="group">
          <button type="button" aria-pressed={!everyone} class={!everyone ? "on" : ""} onClick={() => set_everyone(false)}>
            My tables
          </button>
          <button type="button" aria-pressed={everyone} class={everyone ? "on" : ""} onClick={() => set_everyone(true)}>
            Everyone's
          </button>
        </div>
      )}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      {groups === null ? (
        !error && <p class="muted">Loading…</p>
      ) : groups.length === 0 ? (
        <p class="muted">Nothing waiting at the pass.</p>
      ) : (
        <div class="ready-cards">
          {groups.map((g) => (
            <article key={g.orderId} class="card ready-card">
              <header>
                <Link href={`/orders?order=${g.orderId}`}>{g.label}</Link>
                <span class="muted"> bill #{g.orderNo}</span>
                {g.items.length > 1 && (
                  <button type="button" class="button small" onClick={() => served(g.items.map((i) => i.id))}>
                    All served
                  </button>
                )}
              </header>
              <ul>
                {g.items.map((i) => (
                  <li key={i.id}>
                    <div>
                      <strong>
                        {i.quantity} {i.name}
                      </strong>
                      <div class="muted small">
                        {[i.modifiers ? `+ ${i.modifiers}` : "", i.stationName, `ready ${time_of(i.readyAt)}`]
                          .filter(Boolean)
                          .join(" · ")}
                      </div>
                    </div>
                    <button type="button" class="button small" onClick={() => served([i.id])}>
                      Served
                    </button>
                  </li>
                ))}
              </ul>
            </article>
          ))}
        </div>
      )}
    </section>
  );
}
