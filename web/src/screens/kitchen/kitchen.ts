// Station tickets as the server sends them, and the rules of the kitchen and bar screen: which
// station it shows, when it chimes, what it counts, how late a ticket is, and what each button
// moves a ticket or line to.
import { is_unreachable } from "../../lib/api";
import { may_be_on_paper } from "../../lib/bill";
import { read_local, write_local } from "../../lib/storage";

export type ItemStatus = "NEW" | "PREPARING" | "READY" | "SERVED";

export interface Station {
  id: number;
  name: string;
}

export interface KitchenItem {
  id: number;
  name: string;
  status: ItemStatus;
  quantity: number;
  voided: number;
  modifiers: string;
  note: string;
  nowOn: string | null;
}

export interface TicketView {
  id: number;
  kind: "NEW" | "VOID";
  ticketNo: number;
  stationName: string;
  orderNo: number;
  label: string;
  covers: number;
  waiter: string | null;
  createdAt: string;
  printedAt: string | null;
  printError: string | null;
  hasPrinter: boolean;
  status: ItemStatus;
  items: KitchenItem[];
}

export const STATION_KEY = "tf.kitchen.station";
export const SOUND_KEY = "tf.kitchen.sound";

// The stored station, or null for all: anything but a positive whole number reads as all.
export function read_station(): number | null {
  const text = read_local(STATION_KEY);
  if (text === null || !/^\d+$/.test(text)) return null;
  const id = Number(text);
  return Number.isSafeInteger(id) && id > 0 ? id : null;
}

export const store_station = (id: number | null) => void write_local(STATION_KEY, id === null ? "" : String(id));
export const read_sound = () => read_local(SOUND_KEY) === "on";
export const store_sound = (on: boolean) => void write_local(SOUND_KEY, on ? "on" : "off");

// A station that is no longer there shows all stations; the stored choice is left as it is.
export const shown_station = (stored: number | null, stations: readonly Station[]) =>
  stored !== null && stations.some((s) => s.id === stored) ? stored : null;

export function tickets_url(station: number | null, recent: boolean): string {
  const query = new URLSearchParams();
  if (station !== null) query.set("station", String(station));
  if (recent) query.set("recent", "true");
  const q = query.toString();
  return q ? `/api/tickets?${q}` : "/api/tickets";
}

// A chime is for a ticket that was not in the last answer and still has something to make;
// the first answer after opening or a change of filter has nothing to compare with.
export function should_chime(previous: ReadonlySet<number> | null, tickets: readonly TicketView[], sound_on: boolean): boolean {
  if (previous === null || !sound_on) return false;
  return tickets.some((t) => !previous.has(t.id) && t.status !== "SERVED");
}

// The answer's header with how many old tickets of long-closed bills the list leaves out.
export const LEFT_OUT_HEADER = "x-tickets-left-out";

export function read_left_out(headers: Headers): number {
  const n = Number(headers.get(LEFT_OUT_HEADER) ?? 0);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// A ticket its station's printer never printed, the last try having failed: the kitchen working
// from paper doesn't have it.
export const did_not_print = (t: TicketView) =>
  t.hasPrinter && !!t.printError && t.printedAt === null && !may_be_on_paper(t.printError);

// The line above the tickets; SERVED ones are never counted. A ticket that didn't print is
// counted apart too, so it is never taken for one on paper; the tickets the list left out are
// said, so nobody takes the list for all there is.
export function summary(tickets: readonly TicketView[], left_out = 0): string {
  const waiting = tickets.filter((t) => t.status !== "SERVED");
  const n = (s: ItemStatus) => waiting.filter((t) => t.status === s).length;
  const unprinted = waiting.filter(did_not_print).length;
  const counts =
    waiting.length === 0
      ? "Nothing waiting."
      : `${n("NEW")} new · ${n("PREPARING")} preparing · ${n("READY")} ready to collect` +
        (unprinted > 0 ? ` · ${unprinted} didn't print` : "");
  if (left_out === 0) return counts;
  const old = left_out === 1 ? "1 old ticket of a bill" : `${left_out} old tickets of bills`;
  return `${counts.endsWith(".") ? counts : `${counts}.`} ${old} closed over an hour ago ${left_out === 1 ? "isn't" : "aren't"} shown.`;
}

export const age_minutes = (created_at: string, now: number) => {
  const t = new Date(created_at).getTime();
  return Number.isNaN(t) ? 0 : Math.max(0, Math.floor((now - t) / 60_000));
};

export function age_class(minutes: number): string {
  if (minutes >= 20) return "ticket-age ticket-age-late";
  if (minutes >= 10) return "ticket-age ticket-age-warn";
  return "ticket-age";
}

export const NEXT_STATUS: Partial<Record<ItemStatus, ItemStatus>> = { NEW: "PREPARING", PREPARING: "READY" };

export interface TicketButton {
  label: string;
  to: ItemStatus;
  main?: boolean;
  title?: string;
}

export const TICKET_BUTTONS: Record<ItemStatus, TicketButton[]> = {
  NEW: [
    { label: "Start", to: "PREPARING" },
    { label: "Ready", to: "READY", main: true },
  ],
  PREPARING: [{ label: "Ready", to: "READY", main: true }],
  READY: [
    { label: "Collected", to: "SERVED", main: true },
    { label: "Back", to: "PREPARING", title: "Not ready after all" },
  ],
  SERVED: [{ label: "Recall", to: "READY" }],
};

// A line voided or moved away in full is gone: nothing left to make.
export const is_gone = (i: KitchenItem) => i.quantity <= 0;

// Lines get buttons of their own only when there is more than one thing left to make.
export const has_line_buttons = (t: TicketView) => t.items.filter((i) => !is_gone(i)).length > 1;

// What decides which button a finger finds where on a card: its place in the grid, whether a tap
// of its own is on its way, and the statuses that name its buttons.
export const button_shape = (t: TicketView, place: number, held: boolean) =>
  [place, held, t.status, ...t.items.map((i) => (is_gone(i) ? "gone" : i.status))].join(" ");

// A status change this screen sent, as the server was asked for it.
export type StatusChange = ({ ticketId: number } | { itemIds: number[] }) & { status: ItemStatus };

// Whether the list shows a status change in place: after a lost answer, the read that does tells
// that it went through. A ticket collected while served ones aren't listed shows by being gone.
export function change_shown(list: readonly TicketView[], change: StatusChange): boolean {
  if ("ticketId" in change) {
    const t = list.find((x) => x.id === change.ticketId);
    return t ? t.status === change.status : change.status === "SERVED";
  }
  const lines = list.flatMap((t) => t.items).filter((i) => change.itemIds.includes(i.id));
  return lines.length === change.itemIds.length && lines.every((i) => i.status === change.status);
}

// Why the tickets could not be read: only a request that got no answer at all means the main
// computer is out of reach; any other failure carries its own reason.
export type LoadFailure = { unreachable: true } | { unreachable: false; reason: string };

export function load_failure(e: unknown): LoadFailure {
  if (is_unreachable(e)) return { unreachable: true };
  return { unreachable: false, reason: e instanceof Error ? e.message : String(e) };
}

export const clock_time = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", hour12: false });
};
