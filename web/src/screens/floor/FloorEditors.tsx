// The managers' dialogs of the floor: one table's details, and the areas.
import { useState } from "preact/hooks";
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { use_bars } from "../../lib/venue";
import { Check, ErrorLine, Field, handle_submit, IdSelect, SubmitRow, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { active_areas, new_table_spot, type Area, type DiningTable, type FloorPlan, type Shape } from "./floor";

const SHAPES: [Shape, string][] = [
  ["SQUARE", "Square"],
  ["ROUND", "Round"],
  ["LONG", "Long"],
];

interface TableEditorProps {
  // none for a new table
  table: DiningTable | null;
  plan: FloorPlan;
  area: Area;
  on_close: () => void;
  on_saved: () => void;
}

export function TableEditor({ table, plan, area, on_close, on_saved }: TableEditorProps) {
  const [form, set_form] = useState(() => ({
    name: table?.name ?? `T${plan.tables.length + 1}`,
    seats: String(table?.seats ?? 4),
    areaId: table?.areaId ?? area.id,
    waiterId: table?.waiterId ?? null,
    shape: table?.shape ?? ("SQUARE" as Shape),
    active: table?.active ?? true,
  }));
  const set = (change: Partial<typeof form>) => set_form((f) => ({ ...f, ...change }));
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);

  const save = async () => {
    const spot = table ?? new_table_spot(plan.tables.filter((t) => t.areaId === form.areaId).length);
    const body = { ...form, seats: Number(form.seats), x: spot.x, y: spot.y };
    const ok = await run(() => (table ? api.put(`/api/floor/tables/${table.id}`, body) : api.post("/api/floor/tables", body)));
    on_saved();
    if (ok) on_close();
  };

  return (
    <Modal title={table ? `Table ${table.name}` : "New table"} narrow on_close={on_close}>
      <form class="form" onSubmit={handle_submit(save)}>
        <Field label="Name">
          <input required maxLength={40} value={form.name} onInput={(e) => set({ name: value_of(e) })} />
        </Field>
        <Field label="Seats">
          <input type="number" required min={1} max={50} value={form.seats} onInput={(e) => set({ seats: value_of(e) })} />
        </Field>
        <Field label="Area">
          <IdSelect value={form.areaId} rows={active_areas(plan)} on_change={(id) => id !== null && set({ areaId: id })} />
        </Field>
        <Field label="Waiter">
          <IdSelect value={form.waiterId} rows={plan.staff} none="Nobody in particular" on_change={(waiterId) => set({ waiterId })} />
        </Field>
        <div class="chips" role="group" aria-label="Shape">
          {SHAPES.map(([shape, label]) => (
            <button
              key={shape}
              type="button"
              class={form.shape === shape ? "chip on" : "chip"}
              aria-pressed={form.shape === shape}
              onClick={() => set({ shape })}
            >
              {label}
            </button>
          ))}
        </div>
        {table && (
          <Check label="On the floor (untick to take it away)" checked={form.active} on_change={(active) => set({ active })} />
        )}
        <SubmitRow error={error} busy={busy} submit="Save" on_cancel={on_close} />
      </form>
    </Modal>
  );
}

export function AreasEditor({ areas, on_close, on_saved }: { areas: Area[]; on_close: () => void; on_saved: () => void }) {
  const bars = use_bars();
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const [name, set_name] = useState("");

  const add = async () => {
    const ok = await run(() => api.post("/api/floor/areas", { name, sort: areas.length + 1 }));
    on_saved();
    if (ok) on_close();
  };

  return (
    <Modal title="Areas" on_close={on_close}>
      <p class="muted">
        Indoor, terrace, VIP, beach… Each has its own plan.
        {bars.length > 1 && " With several bars, choose the bar that serves each area: its bills, drinks and stock go there."}
      </p>
      {areas.map((a) => (
        <AreaRow key={a.id} area={a} bars={bars} busy={busy} on_save={(body) => run(() => api.put(`/api/floor/areas/${a.id}`, body)).then(on_saved)} />
      ))}
      <form class="area-row" onSubmit={handle_submit(add)}>
        <input required aria-label="New area" placeholder="New area, e.g. Beach" value={name} onInput={(e) => set_name(value_of(e))} />
        <button type="submit" class="button" disabled={busy}>
          Add
        </button>
      </form>
      <ErrorLine text={error} />
      <div class="actions">
        <button type="button" class="button" onClick={on_close}>
          Close
        </button>
      </div>
    </Modal>
  );
}

interface AreaRowProps {
  area: Area;
  bars: { id: number; name: string }[];
  busy: boolean;
  on_save: (body: { name: string; sort: number; active: boolean; barId: number | null }) => void;
}

function AreaRow({ area, bars, busy, on_save }: AreaRowProps) {
  const [form, set_form] = useState({ name: area.name, sort: area.sort, active: area.active, barId: area.barId });
  const set = (change: Partial<typeof form>) => set_form((f) => ({ ...f, ...change }));
  return (
    <form class="area-row" onSubmit={handle_submit(() => on_save(form))}>
      <input required aria-label="Area name" value={form.name} onInput={(e) => set({ name: value_of(e) })} />
      <Check label="In use" checked={form.active} on_change={(active) => set({ active })} />
      {bars.length > 1 && (
        <label class="inline">
          Bar <IdSelect value={form.barId} rows={bars} none="Any bar" on_change={(barId) => set({ barId })} />
        </label>
      )}
      <button type="submit" class="button small" disabled={busy}>
        Save
      </button>
    </form>
  );
}
