// Adding or changing a table booking, and an event (events are the managers').
import { useState } from "preact/hooks";
import { api } from "../../lib/api";
import { post_once, SAVE_AGAIN, use_intent } from "../../lib/sure_write";
import { use_action } from "../../lib/action";
import { use_read } from "../../lib/read";
import { EVENT_KIND_WORDS } from "../../lib/words";
import { Field, handle_submit, SubmitRow, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import type { FloorPlan } from "../floor/floor";
import { EVENT_KINDS, type BookingEvent, type Reservation } from "./bookings";

const num = (text: string) => (text.trim() === "" ? 0 : Number(text));
const id_or_null = (text: string) => (text === "" ? null : Number(text));

interface BookingDialogProps {
  booking: Reservation | null;
  tonight: string;
  on_close: () => void;
  on_saved: () => void;
}

export function BookingDialog({ booking: b, tonight, on_close, on_saved }: BookingDialogProps) {
  const floor = use_read<FloorPlan>("/api/floor").data;
  const areas = floor?.areas ?? [];
  const tables = (floor?.tables ?? []).filter((t) => t.active);
  const [f, set_f] = useState({
    name: b?.name ?? "",
    phone: b?.phone ?? "",
    date: b?.date ?? tonight,
    time: b?.time ?? "20:00",
    guests: String(b?.guests ?? 2),
    minSpend: String(b?.minSpend ?? 0),
    tableId: b?.tableId == null ? "" : String(b.tableId),
    areaId: b?.areaId == null ? "" : String(b.areaId),
    note: b?.note ?? "",
  });
  const set = (change: Partial<typeof f>) => set_f((x) => ({ ...x, ...change }));
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);

  const body = {
    name: f.name.trim(),
    phone: f.phone.trim(),
    date: f.date,
    time: f.time,
    guests: num(f.guests),
    tableId: id_or_null(f.tableId),
    areaId: f.tableId === "" ? id_or_null(f.areaId) : null,
    minSpend: num(f.minSpend),
    note: f.note.trim(),
  };
  // one reference per booking made: saving again after a lost answer books it once, and the
  // dialog closes only once its own booking is in
  const intent = use_intent(on_saved, ["/api/reservations", body], set_error);
  const [saying, say] = useState<string | null>(null);
  const save = () =>
    run(async () => {
      const what = `The booking for ${body.name} (${body.guests} guests, ${body.date} at ${body.time}) was saved`;
      if (b) await api.put(`/api/reservations/${b.id}`, body);
      else await post_once("/api/reservations", body, intent, { words: () => what, again: SAVE_AGAIN, say });
      on_saved();
    });

  return (
    <Modal title={b ? `Booking for ${b.name}` : "Book a table"} on_close={on_close}>
      <form class="form form-grid" onSubmit={handle_submit(save)}>
        <Field label="Name">
          <input required maxLength={80} value={f.name} onInput={(e) => set({ name: value_of(e) })} />
        </Field>
        <Field label="Phone">
          <input type="tel" maxLength={30} value={f.phone} onInput={(e) => set({ phone: value_of(e) })} />
        </Field>
        <Field label="Date">
          <input type="date" required value={f.date} onInput={(e) => set({ date: value_of(e) })} />
        </Field>
        <Field label="Time">
          <input type="time" required value={f.time} onInput={(e) => set({ time: value_of(e) })} />
        </Field>
        <Field label="Guests">
          <input type="number" required min={1} max={500} value={f.guests} onInput={(e) => set({ guests: value_of(e) })} />
        </Field>
        <Field label="Minimum spend">
          <input type="number" min={0} step="any" value={f.minSpend} onInput={(e) => set({ minSpend: value_of(e) })} />
        </Field>
        <Field label="Table">
          <select value={f.tableId} onChange={(e) => set({ tableId: value_of(e) })}>
            <option value="">Not chosen yet</option>
            {areas.map((a) => (
              <optgroup key={a.id} label={a.name}>
                {tables
                  .filter((t) => t.areaId === a.id)
                  .map((t) => (
                    <option key={t.id} value={t.id}>
                      {t.name} ({t.seats} seats)
                    </option>
                  ))}
              </optgroup>
            ))}
          </select>
        </Field>
        <Field label="Or an area">
          <select value={f.areaId} disabled={f.tableId !== ""} onChange={(e) => set({ areaId: value_of(e) })}>
            <option value="">Anywhere</option>
            {areas.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Note">
          <input maxLength={300} value={f.note} onInput={(e) => set({ note: value_of(e) })} />
        </Field>
        <SubmitRow error={error} note={saying} busy={busy} submit={b ? "Save" : "Book"} on_cancel={on_close} />
      </form>
    </Modal>
  );
}

interface EventDialogProps {
  event: BookingEvent | null;
  tonight: string;
  on_close: () => void;
  on_saved: () => void;
}

const STATUS_CHOICES = [
  ["BOOKED", "On"],
  ["DONE", "Done"],
  ["CANCELLED", "Cancelled"],
] as const;

export function EventDialog({ event: ev, tonight, on_close, on_saved }: EventDialogProps) {
  const [f, set_f] = useState({
    kind: ev?.kind ?? "KARAOKE",
    name: ev?.name ?? "",
    date: ev?.date ?? tonight,
    startTime: ev?.startTime ?? "21:00",
    doorFee: ev?.doorFee == null ? "" : String(ev.doorFee),
    guests: String(ev?.guests ?? 0),
    packagePrice: String(ev?.packagePrice ?? 0),
    contactName: ev?.contactName ?? "",
    phone: ev?.phone ?? "",
    note: ev?.note ?? "",
    status: ev?.status ?? "BOOKED",
  });
  const set = (change: Partial<typeof f>) => set_f((x) => ({ ...x, ...change }));
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const billed = ev?.orderId != null;

  const body = {
    name: f.name.trim(),
    kind: f.kind,
    date: f.date,
    startTime: f.startTime,
    doorFee: f.doorFee.trim() === "" ? null : Number(f.doorFee),
    packagePrice: num(f.packagePrice),
    guests: num(f.guests),
    contactName: f.contactName.trim(),
    phone: f.phone.trim(),
    note: f.note.trim(),
    status: f.status,
  };
  const intent = use_intent(on_saved, ["/api/events", body], set_error);
  const [saying, say] = useState<string | null>(null);
  const save = () =>
    run(async () => {
      if (ev) await api.put(`/api/events/${ev.id}`, body);
      else await post_once("/api/events", body, intent, { words: () => `The event ${body.name} was saved`, again: SAVE_AGAIN, say });
      on_saved();
    });

  return (
    <Modal title={ev ? ev.name : "New event"} on_close={on_close}>
      <form class="form form-grid" onSubmit={handle_submit(save)}>
        <div class="chips" role="group" aria-label="Kind">
          {EVENT_KINDS.map((k) => (
            <button key={k} type="button" class={f.kind === k ? "chip on" : "chip"} aria-pressed={f.kind === k} onClick={() => set({ kind: k })}>
              {EVENT_KIND_WORDS[k]}
            </button>
          ))}
        </div>
        <Field label="Name">
          <input
            required
            maxLength={80}
            placeholder={f.kind === "BIRTHDAY" || f.kind === "GROUP" ? "e.g. Aminata's 30th" : "e.g. Friday karaoke"}
            value={f.name}
            onInput={(e) => set({ name: value_of(e) })}
          />
        </Field>
        <Field label="Date">
          <input type="date" required value={f.date} onInput={(e) => set({ date: value_of(e) })} />
        </Field>
        <Field label="Starts">
          <input type="time" value={f.startTime} onInput={(e) => set({ startTime: value_of(e) })} />
        </Field>
        <Field label="Gate fee a head (optional)">
          <input type="number" min={0} step="any" placeholder="the night's fee" value={f.doorFee} onInput={(e) => set({ doorFee: value_of(e) })} />
        </Field>
        <Field label="Guests">
          <input type="number" min={0} max={5000} value={f.guests} onInput={(e) => set({ guests: value_of(e) })} />
        </Field>
        <Field
          label="Package price"
          help={
            billed
              ? "The package is on its bill, so its price is fixed."
              : "For a birthday or a group: the agreed price. Deposits come off it; the rest is the balance on the night."
          }
        >
          <input type="number" min={0} step="any" disabled={billed} value={f.packagePrice} onInput={(e) => set({ packagePrice: value_of(e) })} />
        </Field>
        <Field label="Contact">
          <input maxLength={80} value={f.contactName} onInput={(e) => set({ contactName: value_of(e) })} />
        </Field>
        <Field label="Phone">
          <input type="tel" maxLength={30} value={f.phone} onInput={(e) => set({ phone: value_of(e) })} />
        </Field>
        <Field label="Note">
          <input maxLength={300} value={f.note} onInput={(e) => set({ note: value_of(e) })} />
        </Field>
        {ev && (
          <Field label="Status">
            <select value={f.status} onChange={(e) => set({ status: value_of(e) as typeof f.status })}>
              {STATUS_CHOICES.map(([code, label]) => (
                <option key={code} value={code}>
                  {label}
                </option>
              ))}
            </select>
          </Field>
        )}
        <SubmitRow error={error} note={saying} busy={busy} submit="Save" on_cancel={on_close} />
      </form>
    </Modal>
  );
}
