// Two diaries: table bookings for the next two weeks and the venue's events for the next two
// months. Deposits go into the drawer of whoever takes them and are used on the bill later.
import { useEffect, useState } from "preact/hooks";
import { navigate, use_place } from "../../app/router";
import type { User } from "../../app/session";
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { format_day_short } from "../../lib/format";
import { use_read, type Read } from "../../lib/read";
import { role_rules } from "../../lib/roles";
import { found_recorded, use_reread_on_found } from "../../lib/sure_write";
import { use_money, use_night_rate, use_settings } from "../../lib/venue";
import { EVENT_KIND_WORDS, RESERVATION_STATUS_WORDS, word } from "../../lib/words";
import { Confirm } from "../../ui/Confirm";
import { ErrorLine } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { Tabs } from "../../ui/Tabs";
import { BookingDialog, EventDialog } from "./BookingDialogs";
import { BOOKING_CHIPS, by_date, event_takes_deposit, suggested_deposit, type BookingEvent, type Deposit, type Reservation } from "./bookings";
import { DepositChips } from "./DepositChips";
import { DepositDialog } from "./DepositDialog";
import "./bookings.css";

type TabKey = "tables" | "events";
const TABS = [
  { key: "tables" as const, label: "Tables", icon: "calendar" as const },
  { key: "events" as const, label: "Events", icon: "sun" as const },
];

const open_bill = (order_id: number) => navigate(`/orders?order=${order_id}`);

// A list of bookings or events and the person's writes on them whose answers were lost: it is
// read again when one of them is found to have gone through, and a deposit it shows settles the
// kept one taken under that reference, named with its receipt.
function use_kept_writes_on(list: Read<{ deposits: Deposit[] }[]>, route: string): void {
  use_reread_on_found(route, list.reload);
  use_reread_on_found("/api/deposits", list.reload);
  useEffect(() => {
    const deposits = (list.data ?? []).flatMap((row) => row.deposits);
    found_recorded(deposits.map((d) => ({ ref: d.clientRef, answer: { receiptNo: d.receiptNo } })));
  }, [list.data]);
}

export function BookingsScreen({ user }: { user: User }) {
  const { search } = use_place();
  const [tab, set_tab] = useState<TabKey>(new URLSearchParams(search).get("tab") === "events" ? "events" : "tables");
  const tonight = use_night_rate().rate?.day ?? null;
  return (
    <section class="screen bookings-screen">
      <PageTitle icon="calendar">Bookings</PageTitle>
      <p class="muted">Tables booked ahead, and the venue's events. A deposit goes into the drawer of whoever takes it, and is used on the bill later.</p>
      <Tabs tabs={TABS} current={tab} on_choose={set_tab} />
      {tonight && (tab === "tables" ? <TablesTab user={user} tonight={tonight} /> : <EventsTab user={user} tonight={tonight} />)}
    </section>
  );
}

type Dialog<T> = { kind: "edit"; row: T | null } | { kind: "deposit"; row: T } | { kind: "ask"; row: T; status: "NO_SHOW" | "CANCELLED" } | null;

function TablesTab({ user, tonight }: { user: User; tonight: string }) {
  const money = use_money();
  const { waitersTakePayment } = use_settings();
  const pays = role_rules.pay(user.role, waitersTakePayment);
  const [from, set_from] = useState(tonight);
  const list = use_read<Reservation[]>(`/api/reservations?from=${from}`);
  use_kept_writes_on(list, "/api/reservations");
  const [dialog, set_dialog] = useState<Dialog<Reservation>>(null);
  const [error, set_error] = useState<string | null>(null);
  const { run } = use_action(set_error);
  const done = () => {
    set_dialog(null);
    list.reload();
  };
  const set_status = (r: Reservation, status: string) =>
    run(async () => {
      await api.post(`/api/reservations/${r.id}/status`, { status });
      done();
    });
  const seat = (r: Reservation) =>
    run(async () => {
      const order = await api.post<{ id: number }>(`/api/reservations/${r.id}/seat`, {});
      if (order) open_bill(order.id);
    });

  return (
    <>
      <div class="inline">
        <label class="inline">
          From
          <input type="date" value={from} onInput={(e) => (e.target as HTMLInputElement).value && set_from((e.target as HTMLInputElement).value)} />
        </label>
        <button type="button" class="button primary" onClick={() => set_dialog({ kind: "edit", row: null })}>
          Book a table
        </button>
      </div>
      <ErrorLine text={list.error ?? error} />
      {list.data?.length === 0 && <p class="muted">No bookings in the next two weeks.</p>}
      {by_date(list.data ?? []).map((g) => (
        <article key={g.date} class="card booking-day">
          <h2>
            {format_day_short(g.date)}
            {g.date === tonight && " · tonight"}
          </h2>
          {g.rows.map((r) => (
            <div key={r.id} class={`booking-row status-${r.status.toLowerCase()}`}>
              <div class="booking-time">{r.time}</div>
              <div class="booking-body">
                <div>
                  <strong>{r.name}</strong> · {r.guests} guests
                  {r.tableName ? ` · ${r.tableName}` : r.areaName ? ` · ${r.areaName}` : ""}
                </div>
                <div class="muted small">
                  {r.phone && `${r.phone} · `}
                  {r.minSpend > 0 ? `minimum spend ${money(r.minSpend)}` : "no minimum spend"}
                  {r.depositPaid > 0 && ` · deposit ${money(r.depositPaid)}`}
                  {r.note && ` · ${r.note}`}
                </div>
                <DepositChips deposits={r.deposits} user={user} on_changed={list.reload} />
              </div>
              <span class={`chip ${BOOKING_CHIPS[r.status]}`}>{word(RESERVATION_STATUS_WORDS, r.status)}</span>
              <div class="row-buttons">
                {r.status === "BOOKED" && (
                  <>
                    {r.date <= tonight && (
                      <button type="button" class="button small primary" onClick={() => seat(r)}>
                        Seat
                      </button>
                    )}
                    {pays && (
                      <button type="button" class="button small" onClick={() => set_dialog({ kind: "deposit", row: r })}>
                        Deposit
                      </button>
                    )}
                    <button type="button" class="button small" onClick={() => set_dialog({ kind: "edit", row: r })}>
                      Change
                    </button>
                    <button type="button" class="button small" onClick={() => set_dialog({ kind: "ask", row: r, status: "NO_SHOW" })}>
                      Didn't come
                    </button>
                    <button type="button" class="button small" onClick={() => set_dialog({ kind: "ask", row: r, status: "CANCELLED" })}>
                      Cancel
                    </button>
                  </>
                )}
                {(r.status === "CANCELLED" || r.status === "NO_SHOW") && (
                  <button type="button" class="button small" onClick={() => set_status(r, "BOOKED")}>
                    Back to booked
                  </button>
                )}
                {r.orderId !== null && (
                  <button type="button" class="button small" onClick={() => open_bill(r.orderId!)}>
                    Bill #{r.orderNo}
                  </button>
                )}
              </div>
            </div>
          ))}
        </article>
      ))}
      {dialog?.kind === "edit" && <BookingDialog booking={dialog.row} tonight={tonight} on_close={() => set_dialog(null)} on_saved={done} />}
      {dialog?.kind === "deposit" && (
        <DepositDialog
          title={`Deposit for ${dialog.row.name}`}
          url={`/api/reservations/${dialog.row.id}/deposits`}
          target={`${dialog.row.name}'s booking`}
          suggested={suggested_deposit(dialog.row)}
          max={null}
          note="It counts in your drawer tonight, and comes off their bill when they come."
          on_close={() => set_dialog(null)}
          on_done={list.reload}
        />
      )}
      {dialog?.kind === "ask" && (
        <Confirm
          question={dialog.status === "NO_SHOW" ? `Mark as not come: ${dialog.row.name}'s booking?` : `Cancel ${dialog.row.name}'s booking?`}
          yes={dialog.status === "NO_SHOW" ? "Didn't come" : "Cancel the booking"}
          on_yes={() => set_status(dialog.row, dialog.status)}
          on_no={() => set_dialog(null)}
        />
      )}
    </>
  );
}

function EventsTab({ user, tonight }: { user: User; tonight: string }) {
  const money = use_money();
  const { waitersTakePayment } = use_settings();
  const pays = role_rules.pay(user.role, waitersTakePayment);
  const manager = role_rules.manage(user.role);
  const list = use_read<BookingEvent[]>(`/api/events?from=${tonight}`);
  use_kept_writes_on(list, "/api/events");
  const [dialog, set_dialog] = useState<Dialog<BookingEvent>>(null);
  const [error, set_error] = useState<string | null>(null);
  const { run } = use_action(set_error);
  const done = () => {
    set_dialog(null);
    list.reload();
  };
  const bill = (e: BookingEvent) =>
    run(async () => {
      const order = await api.post<{ id: number }>(`/api/events/${e.id}/bill`);
      if (order) open_bill(order.id);
    });

  return (
    <>
      <div class="inline">
        {manager ? (
          <button type="button" class="button primary" onClick={() => set_dialog({ kind: "edit", row: null })}>
            New event
          </button>
        ) : (
          <p class="muted">A manager adds events.</p>
        )}
      </div>
      <ErrorLine text={list.error ?? error} />
      {list.data?.length === 0 && <p class="muted">No events in the next two months.</p>}
      {by_date(list.data ?? []).map((g) => (
        <article key={g.date} class="card booking-day">
          <h2>{format_day_short(g.date)}</h2>
          {g.rows.map((e) => (
            <div key={e.id} class="booking-row event-row">
              <div class="booking-time">{e.startTime || "—"}</div>
              <div class="booking-body">
                <div>
                  <strong>{e.name}</strong> · {word(EVENT_KIND_WORDS, e.kind)}
                  {e.guests > 0 && ` · ${e.guests} guests`}
                </div>
                <div class="muted small">
                  {[e.contactName, e.phone].filter(Boolean).join(" ")}
                  {(e.contactName || e.phone) && " · "}
                  {e.doorFee !== null && `gate ${money(e.doorFee)} a head · `}
                  {e.packagePrice > 0
                    ? `package ${money(e.packagePrice)} · paid ${money(e.depositPaid)} · balance ${money(e.balance)}`
                    : e.depositPaid > 0
                      ? `deposit ${money(e.depositPaid)}`
                      : "no package"}
                  {e.doorPeople > 0 && ` · ${e.doorPeople} through the gate (${money(e.doorTakings)})`}
                </div>
                {e.note && <div class="small">{e.note}</div>}
                <DepositChips deposits={e.deposits} user={user} on_changed={list.reload} />
              </div>
              {e.status !== "BOOKED" && (
                <span class={`chip ${e.status === "DONE" ? "chip-in" : "chip-cancel"}`}>{e.status === "DONE" ? "Done" : "Cancelled"}</span>
              )}
              <div class="row-buttons">
                {pays && event_takes_deposit(e) && (
                  <button type="button" class="button small" onClick={() => set_dialog({ kind: "deposit", row: e })}>
                    Deposit
                  </button>
                )}
                {e.status === "BOOKED" && e.packagePrice > 0 && e.orderId === null && (
                  <button type="button" class="button small primary" title="Open the bill with the package on it" onClick={() => bill(e)}>
                    Bill the package
                  </button>
                )}
                {e.orderId !== null && (
                  <button type="button" class="button small" onClick={() => open_bill(e.orderId!)}>
                    Bill #{e.orderNo}
                    {e.orderStatus === "PAID" && " (paid)"}
                  </button>
                )}
                {manager && (
                  <button type="button" class="button small" onClick={() => set_dialog({ kind: "edit", row: e })}>
                    Change
                  </button>
                )}
              </div>
            </div>
          ))}
        </article>
      ))}
      {dialog?.kind === "edit" && <EventDialog event={dialog.row} tonight={tonight} on_close={() => set_dialog(null)} on_saved={done} />}
      {dialog?.kind === "deposit" && (
        <DepositDialog
          title={`Deposit for ${dialog.row.name}`}
          url={`/api/events/${dialog.row.id}/deposits`}
          target={`the event ${dialog.row.name}`}
          suggested={dialog.row.packagePrice > 0 ? dialog.row.balance : null}
          max={dialog.row.packagePrice > 0 ? dialog.row.balance : null}
          note={dialog.row.packagePrice > 0 ? `Package ${money(dialog.row.packagePrice)}, ${money(dialog.row.depositPaid)} paid so far.` : ""}
          on_close={() => set_dialog(null)}
          on_done={list.reload}
        />
      )}
    </>
  );
}
