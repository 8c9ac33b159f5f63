// Where items are made: each station's screen, its ticket printer and the stock it sells from.
import { useState } from "preact/hooks";
import { api } from "../../lib/api";
import { use_read } from "../../lib/read";
import { STATION_KINDS, STATION_KIND_WORDS, word } from "../../lib/words";
import { EditForm, use_edit } from "../../ui/EditForm";
import { Check, Done, Field, IdSelect, value_of } from "../../ui/form";
import { EditCell } from "./EditCell";
import { name_of, row_class, use_save, type Station, type TabProps } from "./menu_setup";

interface StockLocation {
  id: number;
  name: string;
  active: boolean;
}

interface StationFields {
  name: string;
  kind: string;
  printer: string;
  stockLocationId: number | null;
  active: boolean;
}

const blank = (): StationFields => ({ name: "", kind: "BAR", printer: "", stockLocationId: null, active: true });

const fields_of = (s: Station): StationFields => ({
  name: s.name,
  kind: s.kind,
  printer: s.printer,
  stockLocationId: s.stockLocationId,
  active: s.active,
});

// The stock places; none when they can't be read, and the choice is then left out.
function use_locations(): StockLocation[] {
  const { data } = use_read<{ locations?: StockLocation[] }>("/api/stock");
  return Array.isArray(data?.locations) ? data.locations : [];
}

export function StationsTab({ menu, editable, ...props }: TabProps) {
  const locations = use_locations();
  const edit = use_edit(blank);
  const { busy, run, save } = use_save("/api/menu/stations", edit, props);
  const [printing, set_printing] = useState<number | null>(null);
  const [notice, set_notice] = useState<string | null>(null);
  const { form, set, editing } = edit;

  const submit = () => {
    set_notice(null);
    return save(form);
  };

  const test_print = async (s: Station) => {
    set_notice(null);
    set_printing(s.id);
    if (await run(() => api.post(`/api/menu/stations/${s.id}/test-print`)))
      set_notice(`A test page went to the ${s.name} printer.`);
    set_printing(null);
  };

  const location_choices = locations.filter((l) => l.active || l.id === form.stockLocationId);

  return (
    <div class="tab-body">
      <p class="muted">
        Where each item is made. Every round sent to a bill goes to its station's screen (Service → Kitchen & bar) and,
        when the station has a network ticket printer, prints there too.
      </p>
      <Done text={notice} />
      <table class="table">
        <thead>
          <tr>
            <th>Station</th>
            <th>Kind</th>
            <th>Ticket printer</th>
            <th>Takes stock from</th>
            {editable && <th />}
          </tr>
        </thead>
        <tbody>
          {menu.stations.map((s) => (
            <tr key={s.id} class={row_class(s.active)}>
              <td>{s.name}</td>
              <td>{word(STATION_KIND_WORDS, s.kind)}</td>
              <td>{s.printer || "Screen only"}</td>
              <td>{s.stockLocationId === null ? "First bar" : name_of(locations, s.stockLocationId) ?? ""}</td>
              <EditCell editable={editable} on_edit={() => edit.edit(s, fields_of(s))}>
                {s.printer && (
                  <button
                    type="button"
                    class="button small"
                    disabled={printing === s.id}
                    onClick={() => void test_print(s)}
                  >
                    {printing === s.id ? "Printing…" : "Test print"}
                  </button>
                )}
              </EditCell>
            </tr>
          ))}
        </tbody>
      </table>
      {editable && (
        <EditForm title="Add a station" editing={editing} busy={busy} on_submit={submit} on_cancel={edit.reset}>
          <Field label="Name">
            <input
              required
              placeholder="e.g. Beach bar, Pizza oven"
              value={form.name}
              onInput={(e) => set({ name: value_of(e) })}
            />
          </Field>
          <Field label="Kind">
            <select value={form.kind} onChange={(e) => set({ kind: value_of(e) })}>
              {STATION_KINDS.map((k) => (
                <option key={k} value={k}>
                  {STATION_KIND_WORDS[k]}
                </option>
              ))}
            </select>
          </Field>
          <Field
            label="Ticket printer address"
            help="A network receipt printer (port 9100). Give it a fixed address on the router so it doesn't change."
          >
            <input
              placeholder="e.g. 192.168.1.60 (leave empty for screen only)"
              value={form.printer}
              onInput={(e) => set({ printer: value_of(e) })}
            />
          </Field>
          {locations.length > 0 && (
            <Field
              label="Takes stock from"
              help="Every sale from this station takes its recipe out of the stock kept here."
            >
              <IdSelect
                value={form.stockLocationId}
                rows={location_choices}
                none="The first bar"
                on_change={(stockLocationId) => set({ stockLocationId })}
              />
            </Field>
          )}
          <Check label="In use" checked={form.active} on_change={(active) => set({ active })} />
        </EditForm>
      )}
    </div>
  );
}
