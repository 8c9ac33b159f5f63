// The venue's details and the rules every bill follows.
import { useState } from "preact/hooks";
import { api } from "../../lib/api";
import { use_action, type ErrorSetter } from "../../lib/action";
import { use_read } from "../../lib/read";
import { DEFAULT_SETTINGS, set_settings, type VenueSettings } from "../../lib/venue";
import { Check, Done, Field, handle_submit, value_of } from "../../ui/form";
import { ReadFailed } from "../../ui/ReadFailed";

// Number fields are typed as text and sent as numbers.
type Fields = Omit<VenueSettings, "taxRate" | "serviceChargeRate" | "doorFee"> & {
  taxRate: string;
  serviceChargeRate: string;
  doorFee: string;
};

type TextKey = { [K in keyof Fields]: Fields[K] extends string ? K : never }[keyof Fields];

const fields_of = (s: VenueSettings): Fields => ({
  ...s,
  taxRate: String(s.taxRate),
  serviceChargeRate: String(s.serviceChargeRate),
  doorFee: String(s.doorFee),
});

export const settings_body = (f: Fields): VenueSettings => ({
  ...f,
  taxRate: Number(f.taxRate),
  serviceChargeRate: Number(f.serviceChargeRate),
  doorFee: Number(f.doorFee),
});

export function VenueDetailsForm({ set_error }: { set_error: ErrorSetter }) {
  const read = use_read<VenueSettings>("/api/settings");
  if (read.error && !read.data) return <ReadFailed message={read.error} on_retry={read.reload} />;
  if (!read.data) return null;
  return <DetailsForm initial={{ ...DEFAULT_SETTINGS, ...read.data }} set_error={set_error} />;
}

function DetailsForm({ initial, set_error }: { initial: VenueSettings; set_error: ErrorSetter }) {
  const [form, set_form] = useState(() => fields_of(initial));
  const [saved, set_saved] = useState(false);
  const { busy, run } = use_action(set_error);
  const set = (patch: Partial<Fields>) => {
    set_saved(false);
    set_form((f) => ({ ...f, ...patch }));
  };
  const text = (key: TextKey) => ({
    value: form[key],
    onInput: (e: Event) => set({ [key]: value_of(e) }),
  });

  const save = () =>
    run(async () => {
      const answer = { ...DEFAULT_SETTINGS, ...(await api.put<VenueSettings>("/api/settings", settings_body(form))) };
      set_form(fields_of(answer));
      set_settings(answer);
      document.title = answer.venueName;
      set_saved(true);
    });

  return (
    <form class="card form" onSubmit={handle_submit(save)}>
      <h2>Venue details</h2>
      <p class="muted">These appear on the sign-in screen and on every bill and receipt.</p>
      <div class="form-grid">
        <Field label="Venue name">
          <input required {...text("venueName")} />
        </Field>
        <Field label="Tagline">
          <input {...text("tagline")} />
        </Field>
        <Field label="Address">
          <input {...text("address")} />
        </Field>
        <Field label="Phone">
          <input type="tel" {...text("phone")} />
        </Field>
        <Field label="Email">
          <input type="email" {...text("email")} />
        </Field>
        <Field label="Currency symbol">
          <input required {...text("currency")} />
        </Field>
        <Field
          label="The night ends at"
          help="Sales before this time in the morning count to the night before — set it after your latest closing time (for example 06:00 or 08:00)."
        >
          <input type="time" required {...text("dayCutoff")} />
        </Field>
      </div>

      <h3>Bills</h3>
      <Check
        label="Add a service charge to every bill"
        checked={form.serviceChargeEnabled}
        on_change={(serviceChargeEnabled) => set({ serviceChargeEnabled })}
      />
      {form.serviceChargeEnabled && (
        <Field label="Service charge (%)">
          <input type="number" min="0" max="100" step="any" {...text("serviceChargeRate")} />
        </Field>
      )}
      <Check
        label={`Show tax (${form.taxLabel.trim() || "GST"}) on bills`}
        checked={form.taxEnabled}
        on_change={(taxEnabled) => set({ taxEnabled })}
      />
      {form.taxEnabled && (
        <>
          <Field label="Tax name">
            <input {...text("taxLabel")} />
          </Field>
          <Field label="Tax rate (%)">
            <input type="number" min="0" max="100" step="any" {...text("taxRate")} />
          </Field>
          <Check
            label="Menu prices already include the tax"
            checked={form.pricesIncludeTax}
            on_change={(pricesIncludeTax) => set({ pricesIncludeTax })}
          />
        </>
      )}
      <p class="muted small">
        Changes apply to orders opened from now on; bills already open keep the rules they started with.
      </p>
      <Check
        label="Waiters may take payment (otherwise only cashiers, bartenders and managers)"
        checked={form.waitersTakePayment}
        on_change={(waitersTakePayment) => set({ waitersTakePayment })}
      />
      <Field label="Note at the bottom of receipts">
        <textarea rows={2} {...text("receiptNote")} />
      </Field>

      <h3>Dollars, the gate and the owner</h3>
      <Check
        label="Take dollars as well as leones"
        checked={form.usdEnabled}
        on_change={(usdEnabled) => set({ usdEnabled })}
      />
      {form.usdEnabled && (
        <p class="muted small">
          A manager sets the night's rate on the Drawers screen (or when opening the first drawer). Dollars are counted
          on their own at cash-up.
        </p>
      )}
      <Field
        label="Gate fee per person"
        help="The usual entry fee. A manager can set a different fee for one night on the Door screen, and an event can carry its own."
      >
        <input type="number" min="0" step="any" {...text("doorFee")} />
      </Field>
      <Field
        label="Owner's WhatsApp number"
        help="With the country code. The night summary is sent to this number from the Reports screen at day close."
      >
        <input type="tel" placeholder="e.g. 23276123456" {...text("ownerWhatsapp")} />
      </Field>
      <div class="actions">
        <Done text={saved ? "Saved." : null} />
        <button type="submit" class="button primary" disabled={busy}>
          Save
        </button>
      </div>
    </form>
  );
}
