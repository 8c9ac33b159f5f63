// Rounds of items taken while the main computer could not be reached wait here, in device
// storage, and are sent in the order taken once it answers again.
//
// Every tab of this site shares the stored queue: each change re-reads it and writes it back
// under one Web Lock, each tab follows the others' changes through the storage event, and one
// tab at a time sends. A round is sent only under the session of the person who took it.
import { api, error_text, RequestError } from "./api";
import { use_online } from "./connectivity";
import { if_lock_free, with_lock } from "./locks";
import { read_local, write_local } from "./storage";
import { create_store, use_store } from "./store";

export interface RoundItem {
  menuItemId: number;
  quantity: number;
  modifierIds: number[];
  note: string;
}

export interface Person {
  id: number;
  name: string;
}

export interface OutboxRound {
  ref: string;
  orderId: number | null;
  create: Record<string, unknown> | null;
  title: string;
  items: RoundItem[];
  // the items' names as tapped, to say which one left the menu
  names?: string[];
  summary: string;
  queuedAt: string;
  failed: string | null;
  takenBy: Person;
  // a refused round whose bill was found closed: its items may go to another bill instead
  billClosed?: boolean;
}

export interface OutboxState {
  queue: OutboxRound[];
  // The last change could not be written to device storage: the rounds live only in this page.
  unsaved: boolean;
}

const OUTBOX_KEY = "tapfold.outbox";
const QUEUE_LOCK = "tapfold.outbox";
const SEND_LOCK = "tapfold.outbox.send";
const SEND_AFTER_MS = 5000;
export const NO_BILL = "no bill for this round";

// Storage is shared with other tabs and older versions of this page: each entry is checked.
const is_int = (v: unknown): v is number => Number.isSafeInteger(v);
const is_item = (i: any): i is RoundItem =>
  is_int(i?.menuItemId) &&
  typeof i.quantity === "number" &&
  Array.isArray(i.modifierIds) &&
  i.modifierIds.every(is_int) &&
  typeof i.note === "string";

function is_round(r: any): r is OutboxRound {
  return (
    typeof r?.ref === "string" &&
    r.ref !== "" &&
    (r.orderId === null || is_int(r.orderId)) &&
    (r.create === null || (typeof r.create === "object" && !Array.isArray(r.create))) &&
    typeof r.title === "string" &&
    Array.isArray(r.items) &&
    r.items.every(is_item) &&
    (r.names === undefined || (Array.isArray(r.names) && r.names.every((n: unknown) => typeof n === "string"))) &&
    typeof r.summary === "string" &&
    typeof r.queuedAt === "string" &&
    (r.failed === null || typeof r.failed === "string") &&
    is_int(r.takenBy?.id) &&
    typeof r.takenBy.name === "string" &&
    (r.billClosed === undefined || typeof r.billClosed === "boolean")
  );
}

function stored_queue(): OutboxRound[] {
  try {
    const q = JSON.parse(read_local(OUTBOX_KEY) ?? "[]");
    return Array.isArray(q) ? q.filter(is_round) : [];
  } catch {
    return [];
  }
}

const outbox_store = create_store<OutboxState>({ queue: stored_queue(), unsaved: false });

// Why the waiting rounds wait, as the last try to send one found: no answer from the main
// computer, or an answer that was its own fault, a time-out or a refusal of too many requests.
// Either way the rounds are tried again; only the words for the person differ.
export type WaitReason = "unreachable" | "answered";
const reason_store = create_store<WaitReason | null>(null);
const reason_of = (e: unknown): WaitReason => (e instanceof RequestError ? "answered" : "unreachable");

export function use_outbox(): OutboxState & { online: boolean; reason: WaitReason | null } {
  return { ...use_store(outbox_store), online: use_online(), reason: use_store(reason_store) };
}

// Rounds taken in this page that storage refused to keep; they stay in the queue this page
// works on until they are sent or storage takes them.
const unsaved_refs = new Set<string>();

function latest_queue(): OutboxRound[] {
  const stored = stored_queue();
  const have = new Set(stored.map((r) => r.ref));
  const only_here = outbox_store.get().queue.filter((r) => unsaved_refs.has(r.ref) && !have.has(r.ref));
  return [...stored, ...only_here];
}

// Each change starts from the queue as every tab left it.
function change(edit: (queue: OutboxRound[]) => OutboxRound[]): Promise<void> {
  return with_lock(QUEUE_LOCK, () => {
    const before = new Set(stored_queue().map((r) => r.ref));
    const queue = edit(latest_queue());
    const saved = write_local(OUTBOX_KEY, JSON.stringify(queue));
    unsaved_refs.clear();
    if (!saved) for (const r of queue) if (!before.has(r.ref)) unsaved_refs.add(r.ref);
    outbox_store.set({ queue, unsaved: !saved });
  });
}

function follow_other_tabs(e: StorageEvent): void {
  if (e.key !== OUTBOX_KEY && e.key !== null) return;
  outbox_store.set({ ...outbox_store.get(), queue: latest_queue() });
  schedule_send();
}

type SentListener = (order: unknown, round: OutboxRound) => void;
const sent_listeners = new Set<SentListener>();

export function on_round_sent(listener: SentListener): () => void {
  sent_listeners.add(listener);
  return () => sent_listeners.delete(listener);
}

// The person signed in on this device, whose rounds may be sent now.
let person: Person | null = null;
let pass: AbortController | null = null;

const own_waiting = (r: OutboxRound) => !r.failed && person !== null && r.takenBy.id === person.id;

export function set_outbox_person(next: Person | null): void {
  if (next?.id !== person?.id) pass?.abort();
  person = next && { ...next };
  schedule_send();
}

let scheduled: ReturnType<typeof setTimeout> | null = null;
let running = false;

function schedule_send(): void {
  if (scheduled !== null || !outbox_store.get().queue.some(own_waiting)) return;
  scheduled = setTimeout(() => {
    scheduled = null;
    void flush_outbox();
  }, SEND_AFTER_MS);
}

// A reference made on this device for a request that may be sent more than once.
export function make_client_ref(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (typeof c?.randomUUID === "function") return `dev-${c.randomUUID()}`;
  return `dev-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

// A bill opened offline is shown under a negative id until the server has it. Each new-order
// reference gets the next one, so no two bills on this device can share an id.
const local_ids = new Map<string, number>();

export function local_order_id(client_ref: string): number {
  let id = local_ids.get(client_ref);
  if (id === undefined) local_ids.set(client_ref, (id = -(local_ids.size + 1)));
  return id;
}

export type NewRound = Omit<OutboxRound, "queuedAt" | "failed" | "takenBy">;

const taken_now = (round: NewRound, taker: Person, failed: string | null): OutboxRound => ({
  ...round,
  queuedAt: new Date().toISOString(),
  failed,
  takenBy: { id: taker.id, name: taker.name },
});

// The taker is the person signed in, or the one who took the round when their session ended
// while it was being sent. `cause` is the failure of the try that left it waiting; without one
// it waits because the main computer can't be reached (a bill opened while it couldn't).
export async function queue_round(round: NewRound, taker: Person | null = person, cause?: unknown): Promise<void> {
  if (!taker) throw new Error("nobody is signed in on this device");
  await change((q) => [...q, taken_now(round, taker, null)]);
  // whether the main computer can be reached is told by reads, not by this round's fate
  reason_store.set(cause === undefined ? "unreachable" : reason_of(cause));
  schedule_send();
}

// A round sent straight from its bill and refused once the person had left that bill: it is
// kept here as refused, so it is told like any refused round and its bill's screen offers its
// items again when the bill closed meanwhile.
export async function keep_refused_round(round: NewRound, taker: Person, refusal: unknown): Promise<void> {
  const closed = round.orderId !== null && (await bill_closed(round.orderId));
  const refused = taken_now(round, taker, error_text(refusal));
  await change((q) => [...q, closed ? { ...refused, billClosed: true } : refused]);
}

export function dismiss_round(ref: string): Promise<void> {
  return change((q) => q.filter((r) => r.ref !== ref));
}

const replace_round = (ref: string, change_to: Partial<OutboxRound> | null) =>
  change((q) => q.flatMap((r) => (r.ref !== ref ? [r] : change_to ? [{ ...r, ...change_to }] : [])));

// Only a refusal of the round itself, in the server's own words, fails it: a bad round (400),
// a bill or item gone (404), a bill that no longer takes items (409) or a round it can't take
// (422). Anything else (no answer, an ended session, the LAN gate, the settings lock, too many
// requests, a time-out, a server fault) is about the device or the server, and the round waits.
const ROUND_REFUSALS = [400, 404, 409, 422];
export const refuses_round = (e: unknown) =>
  e instanceof RequestError && e.from_server && ROUND_REFUSALS.includes(e.status);

async function send_waiting(sender: Person, signal: AbortSignal): Promise<void> {
  for (const round of latest_queue()) {
    if (round.failed || round.takenBy.id !== sender.id) continue;
    // another tab may have dismissed it since this pass began
    if (!latest_queue().some((r) => r.ref === round.ref && !r.failed)) continue;
    let id = round.orderId;
    try {
      if (id === null && round.create) {
        const order = await api.post<{ id?: unknown }>("/api/orders", round.create, { signal });
        id = is_int(order?.id) ? order.id : null;
      }
      if (id === null) {
        await replace_round(round.ref, { failed: NO_BILL });
        continue;
      }
      const order = await api.post(`/api/orders/${id}/items`, { items: round.items, clientRef: round.ref }, { signal });
      reason_store.set(null);
      await replace_round(round.ref, null);
      for (const l of [...sent_listeners]) l(order, round);
    } catch (e) {
      if (!refuses_round(e)) {
        if (!signal.aborted) reason_store.set(reason_of(e));
        return;
      }
      reason_store.set(null);
      const closed = id !== null && (await bill_closed(id, signal));
      await replace_round(round.ref, { failed: error_text(e), orderId: id, ...(closed ? { billClosed: true } : {}) });
    }
  }
}

// Whether a bill that refused a round is paid or cancelled; unknown counts as not.
async function bill_closed(id: number, signal?: AbortSignal): Promise<boolean> {
  try {
    const bill = await api.get<{ status?: unknown }>(`/api/orders/${id}`, { signal });
    return typeof bill?.status === "string" && bill.status !== "OPEN";
  } catch {
    return false;
  }
}

// One pass at a time, across every tab: a second call while one runs returns at once.
export async function flush_outbox(): Promise<void> {
  if (running || !person) return;
  running = true;
  const sender = person;
  const controller = (pass = new AbortController());
  try {
    await if_lock_free(SEND_LOCK, () => send_waiting(sender, controller.signal));
  } finally {
    running = false;
    if (pass === controller) pass = null;
    schedule_send();
  }
}

if (typeof window !== "undefined") window.addEventListener("storage", follow_other_tabs);
