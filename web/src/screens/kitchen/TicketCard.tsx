// One station ticket on the kitchen and bar screen: a round's lines to make, or a void slip to
// acknowledge; and the slip printed on this device when the station has no printer.
import { may_be_on_paper } from "../../lib/bill";
import { ITEM_STATUS_WORDS, word } from "../../lib/words";
import {
  age_class,
  age_minutes,
  button_shape,
  clock_time,
  has_line_buttons,
  is_gone,
  NEXT_STATUS,
  TICKET_BUTTONS,
  type ItemStatus,
  type KitchenItem,
  type TicketView,
} from "./kitchen";
import { use_settled } from "./settle";

// A card's buttons wait while a tap of its own is on its way, and a moment after they change.
function use_card_waits(t: TicketView, place: number, held: boolean): boolean {
  const settled = use_settled(button_shape(t, place, held));
  return held || !settled;
}

interface TicketCardProps {
  ticket: TicketView;
  now: number;
  show_station: boolean;
  // its place in the grid, and whether a change of its own is on its way
  place: number;
  held: boolean;
  on_status: (status: ItemStatus) => void;
  on_item: (item: KitchenItem, status: ItemStatus) => void;
  on_reprint: () => void;
  on_print_here: () => void;
}

export function TicketCard({ ticket: t, now, show_station, place, held, on_status, on_item, on_reprint, on_print_here }: TicketCardProps) {
  const waits = use_card_waits(t, place, held);
  const line_buttons = has_line_buttons(t);
  const minutes = age_minutes(t.createdAt, now);
  return (
    <article class={`card ticket-card ticket-${t.status.toLowerCase()}`} aria-label={`Ticket ${t.ticketNo}`}>
      <header class="ticket-head">
        <div>
          <h2 class="ticket-label">{t.label}</h2>
          <div class="muted small">
            {show_station && `${t.stationName} · `}Ticket {t.ticketNo} · bill #{t.orderNo}
            {t.covers > 0 && ` · ${t.covers} guests`}
            {t.waiter && ` · ${t.waiter}`}
          </div>
        </div>
        <div class="ticket-side">
          {t.status === "SERVED" ? (
            <span class="ticket-age">{clock_time(t.createdAt)}</span>
          ) : (
            <span class={age_class(minutes)}>{minutes} min</span>
          )}
          <span class={`item-status item-${t.status.toLowerCase()}`}>{word(ITEM_STATUS_WORDS, t.status)}</span>
        </div>
      </header>
      <ul class="ticket-items">
        {t.items.map((i) => (
          <TicketLine key={i.id} item={i} buttons={line_buttons} waits={waits} on_item={on_item} />
        ))}
      </ul>
      {t.hasPrinter && t.printError && (
        <p class="error small">
          {may_be_on_paper(t.printError) ? "Check before printing" : "Didn't print"}: {t.printError}
        </p>
      )}
      <div class="ticket-actions">
        {TICKET_BUTTONS[t.status].map((b) => (
          <button
            key={b.label}
            type="button"
            class={b.main ? "button primary" : "button"}
            title={b.title}
            disabled={waits}
            onClick={() => !waits && on_status(b.to)}
          >
            {b.label}
          </button>
        ))}
        {t.hasPrinter ? (
          <button
            type="button"
            class="button ghost"
            title={t.printedAt ? `Printed ${clock_time(t.printedAt)}` : "Not printed yet"}
            disabled={waits}
            onClick={() => !waits && on_reprint()}
          >
            {t.printedAt ? "Reprint" : "Print"}
          </button>
        ) : (
          <button type="button" class="button ghost" title="Print on this device's printer" disabled={waits} onClick={() => !waits && on_print_here()}>
            Print
          </button>
        )}
      </div>
    </article>
  );
}

interface LineProps {
  item: KitchenItem;
  buttons: boolean;
  waits: boolean;
  on_item: (item: KitchenItem, status: ItemStatus) => void;
}

function TicketLine({ item: i, buttons, waits, on_item }: LineProps) {
  if (is_gone(i))
    return (
      <li class="ticket-item ticket-item-gone">
        <span class="ticket-qty">{i.voided}</span>
        <span>
          {i.name} <em>voided — don't make</em>
          {i.nowOn && <span class="muted"> now on {i.nowOn}</span>}
        </span>
      </li>
    );
  const next = NEXT_STATUS[i.status];
  return (
    <li class="ticket-item">
      <span class="ticket-qty">{i.quantity}</span>
      <span class="ticket-what">
        <strong>{i.name}</strong>
        {i.modifiers && <span class="ticket-mods">+ {i.modifiers}</span>}
        {i.note && <span class="ticket-note">{i.note}</span>}
        {i.voided > 0 && <span class="muted small">{i.voided} voided</span>}
        {i.nowOn && <span class="muted small">now on {i.nowOn}</span>}
      </span>
      {buttons && (
        <button
          type="button"
          class={`item-status item-${i.status.toLowerCase()}`}
          title={next ? `Mark ${i.name} ${word(ITEM_STATUS_WORDS, next).toLowerCase()}` : undefined}
          disabled={waits || !next}
          onClick={() => !waits && next && on_item(i, next)}
        >
          {word(ITEM_STATUS_WORDS, i.status)}
        </button>
      )}
    </li>
  );
}

interface VoidTicketCardProps {
  ticket: TicketView;
  show_station: boolean;
  place: number;
  held: boolean;
  on_acknowledge: () => void;
}

export function VoidTicketCard({ ticket: t, show_station, place, held, on_acknowledge }: VoidTicketCardProps) {
  const waits = use_card_waits(t, place, held);
  return (
    <article class="card ticket-card ticket-void" aria-label={`Void ticket ${t.ticketNo}`}>
      <div class="void-banner">VOID — don't make</div>
      <h2 class="ticket-label">{t.label}</h2>
      <div class="muted small">
        {show_station && `${t.stationName} · `}Bill #{t.orderNo} · {clock_time(t.createdAt)}
        {t.waiter && ` · ${t.waiter}`}
      </div>
      <ul class="ticket-items">
        {t.items.map((i) => (
          <li key={i.id} class="ticket-item">
            <span class="ticket-qty">{i.quantity}</span>
            <span class="ticket-what">
              <strong>{i.name}</strong>
              {i.modifiers && <span class="ticket-mods">+ {i.modifiers}</span>}
              {i.note && <span class="ticket-note">Why: {i.note}</span>}
            </span>
          </li>
        ))}
      </ul>
      <div class="ticket-actions">
        <button type="button" class="button primary" disabled={waits} onClick={() => !waits && on_acknowledge()}>
          Got it
        </button>
      </div>
    </article>
  );
}

// The ticket as printed on this device's own printer.
export function TicketSlip({ ticket: t }: { ticket: TicketView }) {
  return (
    <div class="ticket-slip">
      <h2>{t.stationName}</h2>
      <h3>{t.label}</h3>
      <p>
        Ticket {t.ticketNo} · bill #{t.orderNo}
        {t.covers > 0 && ` · ${t.covers} guests`}
      </p>
      <p>
        {t.waiter ?? ""} · {clock_time(t.createdAt)}
      </p>
      <hr />
      {t.items
        .filter((i) => !is_gone(i))
        .map((i) => (
          <div key={i.id}>
            <p>
              {i.quantity} x {i.name}
            </p>
            {i.modifiers && <p>+ {i.modifiers}</p>}
            {i.note && <p>Note: {i.note}</p>}
          </div>
        ))}
      <hr />
    </div>
  );
}
