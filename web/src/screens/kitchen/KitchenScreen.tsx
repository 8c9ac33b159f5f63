// The station display that runs all night on a kitchen or bar screen: the tickets of rounds
// and voids, moved through New, Preparing, Ready and Served, with a chime for new ones.
import { useEffect, useRef, useState } from "preact/hooks";
import { READY_CHANGED } from "../../frame/ready";
import { api, error_text, is_aborted, is_unreachable } from "../../lib/api";
import { use_now } from "../../lib/now";
import { use_read } from "../../lib/read";
import { PaperChoice, print_slip_now, use_paper } from "../../print/SlipPrinter";
import { ErrorLine } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { play_chime } from "./chime";
import {
  change_shown,
  load_failure,
  read_left_out,
  read_sound,
  read_station,
  shown_station,
  should_chime,
  store_sound,
  store_station,
  summary,
  tickets_url,
  type Station,
  type StatusChange,
  type TicketView,
} from "./kitchen";
import { TicketCard, TicketSlip, VoidTicketCard } from "./TicketCard";
import "./kitchen.css";

const READ_EVERY_MS = 4000;
const AGE_TICK_MS = 30_000;

// Prints a ticket on this device's own printer, for a station without one.
export const print_ticket_slip = (ticket: TicketView) => print_slip_now(<TicketSlip ticket={ticket} />);

// What follows a tap on a card: what to do once it went through, whether to read the list again
// even when it failed, and the status change it sends.
interface Tap {
  after_success?: () => void;
  reload_anyway?: boolean;
  change?: StatusChange;
}

export function KitchenScreen() {
  const stations = use_read<Station[]>("/api/stations");
  const [stored, set_stored] = useState(read_station);
  const [recent, set_recent] = useState(false);
  const [sound, set_sound] = useState(read_sound);
  const [unreachable, set_unreachable] = useState(false);
  // The last tap's failure; a status change whose answer was lost keeps its change, so a read
  // that shows it done takes the line away.
  const [action_error, set_action_error] = useState<{ text: string; lost?: StatusChange } | null>(null);
  // The tickets with a tap of their own on its way: each holds only its own card.
  const [held, set_held] = useState<ReadonlySet<number>>(new Set());
  const [left_out, set_left_out] = useState(0);
  const now = use_now(AGE_TICK_MS);

  const station = stations.data ? shown_station(stored, stations.data) : stored;
  // The first reading waits for the stations, so a station that is gone is never asked for.
  const url = stations.data || stations.error ? tickets_url(station, recent) : null;
  const tickets = use_read<TicketView[]>(url, {
    every_ms: READ_EVERY_MS,
    load: async (u, signal) => {
      try {
        const answer = await api.get<TicketView[]>(u, { signal, on_headers: (h) => set_left_out(read_left_out(h)) });
        set_unreachable(false);
        return answer;
      } catch (e) {
        if (!is_aborted(e)) set_unreachable(load_failure(e).unreachable);
        throw e;
      }
    },
  });

  // The ids of the last answer, forgotten when the filter changes.
  const previous = useRef<{ url: string | null; ids: Set<number> | null }>({ url: null, ids: null });
  const sound_on = useRef(sound);
  sound_on.current = sound;
  useEffect(() => {
    const list = tickets.data;
    if (!list) return;
    const seen = previous.current;
    if (seen.url !== url) seen.ids = null;
    if (should_chime(seen.ids, list, sound_on.current)) play_chime();
    previous.current = { url, ids: new Set(list.map((t) => t.id)) };
  }, [tickets.data]);

  useEffect(() => {
    const lost = action_error?.lost;
    if (lost && tickets.data && change_shown(tickets.data, lost)) set_action_error(null);
  }, [tickets.data, action_error]);

  const choose_station = (id: number | null) => {
    store_station(id);
    set_stored(id);
  };
  const switch_sound = () => {
    const on = !sound;
    store_sound(on);
    set_sound(on);
    if (on) play_chime();
  };

  const hold = (id: number, on: boolean) =>
    set_held((ids) => {
      const next = new Set(ids);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const act = async (ticket_id: number, work: () => Promise<unknown>, { after_success, reload_anyway, change }: Tap = {}) => {
    hold(ticket_id, true);
    set_action_error(null);
    try {
      await work();
      after_success?.();
      tickets.reload();
    } catch (e) {
      if (!is_aborted(e)) set_action_error({ text: error_text(e), lost: is_unreachable(e) ? change : undefined });
      if (reload_anyway) tickets.reload();
    } finally {
      hold(ticket_id, false);
    }
  };
  const ready_changed = () => window.dispatchEvent(new Event(READY_CHANGED));
  const set_status = (ticket_id: number, change: StatusChange) =>
    act(ticket_id, () => api.post("/api/tickets/status", change), { after_success: ready_changed, change });

  const list = tickets.data;
  const show_station = station === null;
  // A reading refused for a reason of its own says so; no answer at all is the warning below.
  const read_error = !unreachable ? tickets.error ?? stations.error : stations.error;

  const printer = use_paper();
  return (
    <section class="screen kitchen-screen">
      <PageTitle icon="flame">Kitchen &amp; bar</PageTitle>
      <div class="kitchen-toolbar no-print">
        <div class="chips" role="group" aria-label="Stations">
          <button type="button" class={station === null ? "chip on" : "chip"} aria-pressed={station === null} onClick={() => choose_station(null)}>
            All stations
          </button>
          {(stations.data ?? []).map((s) => (
            <button
              key={s.id}
              type="button"
              class={station === s.id ? "chip on" : "chip"}
              aria-pressed={station === s.id}
              onClick={() => choose_station(s.id)}
            >
              {s.name}
            </button>
          ))}
        </div>
        <label class="check">
          <input type="checkbox" checked={recent} onChange={(e) => set_recent((e.target as HTMLInputElement).checked)} />
          <span> Recently served</span>
        </label>
        <button
          type="button"
          class={sound ? "button primary small" : "button small"}
          aria-pressed={sound}
          title={sound ? "Chime for new tickets is on" : "Chime for new tickets is off"}
          onClick={switch_sound}
        >
          {sound ? "Sound on" : "Sound off"}
        </button>
      </div>
      <div class="no-print">
        <p class="kitchen-summary" role="status">
          {list === null ? "Loading…" : summary(list, left_out)}
        </p>
        {unreachable && (
          <p class="warning" role="alert">
            Can't reach the main computer — retrying. Tickets on screen may be out of date.
          </p>
        )}
        <ErrorLine text={read_error} />
        <ErrorLine text={action_error?.text ?? null} />
      </div>
      <div class="ticket-grid">
        {(list ?? []).map((t, place) =>
          t.kind === "VOID" ? (
            <VoidTicketCard
              key={t.id}
              ticket={t}
              show_station={show_station}
              place={place}
              held={held.has(t.id)}
              on_acknowledge={() => act(t.id, () => api.post(`/api/tickets/${t.id}/ack`))}
            />
          ) : (
            <TicketCard
              key={t.id}
              ticket={t}
              now={now}
              show_station={show_station}
              place={place}
              held={held.has(t.id)}
              on_status={(status) => set_status(t.id, { ticketId: t.id, status })}
              on_item={(item, status) => set_status(t.id, { itemIds: [item.id], status })}
              on_reprint={() => act(t.id, () => api.post(`/api/tickets/${t.id}/print`), { reload_anyway: true })}
              on_print_here={() => print_ticket_slip(t)}
            />
          ),
        )}
      </div>
      <PaperChoice paper={printer.paper} on_change={printer.set_paper} />
    </section>
  );
}
