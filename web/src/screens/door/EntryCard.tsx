// The entry being made: which event, how many people, and how they pay (or why they come free).
import { format_dollars } from "../../lib/format";
import { use_money, use_settings } from "../../lib/venue";
import { Check, ErrorLine, Field, handle_submit, value_of } from "../../ui/form";
import { MethodButtons, needs_reference, reference_label } from "../../ui/MethodButtons";
import { dollars_and_rest, entry_fee, entry_figures, people_words, type DoorNight, type EntryForm } from "./door";

const MAX_PEOPLE = 500;

interface EntryCardProps {
  night: DoorNight;
  form: EntryForm;
  set_form: (change: (f: EntryForm) => EntryForm) => void;
  manager: boolean;
  // null until the caller's drawer is known
  drawer_open: boolean | null;
  busy: boolean;
  error: string | null;
  done: string | null;
  on_fee: () => void;
  on_submit: () => void;
}

export function EntryCard({ night, form, set_form, manager, drawer_open, busy, error, done, on_fee, on_submit }: EntryCardProps) {
  const money = use_money();
  const { usdEnabled } = use_settings();
  const set = (change: Partial<EntryForm>) => set_form((f) => ({ ...f, ...change }));
  const f = entry_figures(night, form);
  const event = night.events.find((e) => e.id === form.event_id);
  const no_fee = !form.free && f.fee <= 0;
  const disabled = busy || drawer_open !== true || no_fee || (!form.free && form.usd && form.dollars.trim() === "");

  return (
    <article class="card door-card">
      <div class="card-head">
        <h2>
          {event?.name ?? "Tonight"}: {money(f.fee)} a person
        </h2>
        {manager && (
          <button type="button" class="button small" onClick={on_fee}>
            Change tonight's fee
          </button>
        )}
      </div>
      {night.events.length > 0 && (
        <div class="chips" role="group" aria-label="Which entry">
          <button type="button" class={form.event_id === null ? "chip on" : "chip"} aria-pressed={form.event_id === null} onClick={() => set({ event_id: null })}>
            Usual entry
          </button>
          {night.events.map((e) => (
            <button key={e.id} type="button" class={form.event_id === e.id ? "chip on" : "chip"} aria-pressed={form.event_id === e.id} onClick={() => set({ event_id: e.id })}>
              {e.name}
              {e.doorFee !== null && ` · ${money(entry_fee(night, e.id))}`}
            </button>
          ))}
        </div>
      )}
      <form class="form" onSubmit={handle_submit(on_submit)}>
        <div class="people-stepper">
          <button type="button" class="button" title="One fewer" aria-label="One fewer" onClick={() => set({ people: Math.max(1, form.people - 1) })}>
            −
          </button>
          <strong aria-live="polite">{people_words(form.people)}</strong>
          <button type="button" class="button" title="One more" aria-label="One more" onClick={() => set({ people: Math.min(MAX_PEOPLE, form.people + 1) })}>
            +
          </button>
        </div>
        <Check label=" Free entry (guest list, staff, the DJ)" checked={form.free} on_change={(free) => set({ free })} />
        {form.free ? (
          <Field label="Why">
            <input required placeholder="e.g. owner's guests" value={form.reason} onInput={(e) => set({ reason: value_of(e) })} />
          </Field>
        ) : (
          <>
            <MethodButtons
              value={{ method: form.method, usd: form.usd }}
              dollars={usdEnabled}
              rate={night.usdRate}
              on_change={(t) => set({ method: t.method, usd: t.usd })}
            />
            {form.usd ? (
              <>
                <Field label={`Dollars handed over · ${format_dollars(f.exact_usd ?? 0)} exactly`}>
                  <input type="number" required min={0} step="any" placeholder={String(f.exact_usd ?? "")} value={form.dollars} onInput={(e) => set({ dollars: value_of(e) })} />
                </Field>
                {f.short_in_usd && (
                  <p class="warning">
                    {format_dollars(Number(form.dollars))} is only {money(f.worth)}.
                  </p>
                )}
                {f.has_change && (
                  <Check
                    label={` Change in dollars (${dollars_and_rest(f, money)}) instead of ${money(f.change)}`}
                    checked={form.change_in_usd}
                    on_change={(change_in_usd) => set({ change_in_usd })}
                  />
                )}
              </>
            ) : form.method === "CASH" ? (
              <Field label="Cash handed over (optional)">
                <input type="number" min={0} step="any" placeholder={String(f.due)} value={form.cash} onInput={(e) => set({ cash: value_of(e) })} />
              </Field>
            ) : (
              <Field label={reference_label(form.method)}>
                <input required={needs_reference(form.method)} value={form.reference} onInput={(e) => set({ reference: value_of(e) })} />
              </Field>
            )}
            {!form.usd && f.has_change && <p>Change: {money(f.change)}</p>}
          </>
        )}
        {no_fee && (
          <p class="warning">
            No gate fee is set for tonight{manager ? ": change tonight's fee, or set the usual one in Settings." : "."}
          </p>
        )}
        <ErrorLine text={error} />
        <div class="actions start">
          <button type="submit" class="button primary" disabled={disabled}>
            {form.free ? `Let ${form.people} in free` : `Let ${form.people} in · ${money(f.due)}`}
          </button>
        </div>
        {done && (
          <p class="done" role="status">
            {done}
          </p>
        )}
      </form>
    </article>
  );
}
