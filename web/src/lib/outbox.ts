// Rounds of items taken while the main computer could not be reached wait here, in device
// storage, and are sent in the order taken once it answers again.
import { api, is_unreachable, RequestError, error_text } from "./api";
import { read_local, write_local } from "./storage";
import { create_store, use_store } from "./store";

export interface RoundItem {
  menuItemId: number;
  quantity: number;
  modifierIds: number[];
  note: string;
}

export interface OutboxRound {
  ref: string;
  orderId: number | null;
  create: Record<string, unknown> | null;
  title: string;
  items: RoundItem[];
  summary: string;
  queuedAt: string;
  failed: string | null;
}

export interface OutboxState {
  queue: OutboxRound[];
  online: boolean;
}

const OUTBOX_KEY = "tapfold.outbox";
const SEND_AFTER_MS = 5000;

function read_queue(): OutboxRound[] {
  try {
    const q = JSON.parse(read_local(OUTBOX_KEY) ?? "[]");
    return Array.isArray(q) ? q : [];
  } catch {
    return [];
  }
}

const outbox_store = create_store<OutboxState>({ queue: read_queue(), online: true });

export const use_outbox = () => use_store(outbox_store);

function update(change: Partial<OutboxState>): void {
  const next = { ...outbox_store.get(), ...change };
  if (change.queue) write_local(OUTBOX_KEY, JSON.stringify(next.queue));
  outbox_store.set(next);
}

const set_online = (online: boolean) => outbox_store.get().online !== online && update({ online });
const waiting = () => outbox_store.get().queue.some((r) => !r.failed);

type SentListener = (order: unknown, round: OutboxRound) => void;
const sent_listeners = new Set<SentListener>();

export function on_round_sent(listener: SentListener): () => void {
  sent_listeners.add(listener);
  return () => sent_listeners.delete(listener);
}

let scheduled: ReturnType<typeof setTimeout> | null = null;
let running = false;

function schedule_send(): void {
  if (scheduled !== null || !waiting()) return;
  scheduled = setTimeout(() => {
    scheduled = null;
    void flush_outbox();
  }, SEND_AFTER_MS);
}

export function queue_round(round: Omit<OutboxRound, "queuedAt" | "failed">): void {
  update({ queue: [...outbox_store.get().queue, { ...round, queuedAt: new Date().toISOString(), failed: null }], online: false });
  schedule_send();
}

export function dismiss_round(ref: string): void {
  update({ queue: outbox_store.get().queue.filter((r) => r.ref !== ref) });
}

const replace_round = (ref: string, change: Partial<OutboxRound> | null) =>
  update({
    queue: outbox_store
      .get()
      .queue.flatMap((r) => (r.ref !== ref ? [r] : change ? [{ ...r, ...change }] : [])),
  });

// A lost connection, an ended session or a server fault pauses the queue; any other refusal
// belongs to the round itself.
const pauses_queue = (e: unknown) => is_unreachable(e) || (e instanceof RequestError && (e.status === 401 || e.status >= 500));

export async function flush_outbox(): Promise<void> {
  if (running) return;
  running = true;
  try {
    for (const round of outbox_store.get().queue) {
      if (round.failed) continue;
      try {
        let id = round.orderId;
        if (id === null && round.create) id = (await api.post<{ id: number }>("/api/orders", round.create))?.id ?? null;
        if (id === null) {
          replace_round(round.ref, { failed: "no bill for this round" });
          continue;
        }
        const order = await api.post(`/api/orders/${id}/items`, { items: round.items, clientRef: round.ref });
        replace_round(round.ref, null);
        set_online(true);
        for (const l of [...sent_listeners]) l(order, round);
      } catch (e) {
        if (pauses_queue(e)) {
          set_online(false);
          break;
        }
        replace_round(round.ref, { failed: error_text(e) });
      }
    }
  } finally {
    running = false;
    schedule_send();
  }
}

schedule_send();
