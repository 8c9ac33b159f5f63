// Opening a bill, changing its header, and choosing an item's options.
import { useEffect, useState } from "preact/hooks";
import { api, is_unreachable } from "../../lib/api";
import { use_action } from "../../lib/action";
import type { OrderDetail } from "../../lib/bill";
import type { Menu, MenuItem } from "../../lib/menu_cache";
import { make_client_ref } from "../../lib/outbox";
import { use_read } from "../../lib/read";
import { use_money } from "../../lib/venue";
import { by_natural_name } from "../../lib/format";
import { ORDER_KIND_WORDS, word } from "../../lib/words";
import { Field, handle_submit, SubmitRow, value_of } from "../../ui/form";
import { TableChip } from "../floor/TableChip";
import { Stepper } from "./parts";
import { Modal } from "../../ui/Modal";
import type { NewOrderBody } from "./order_view";

const KINDS = ["TABLE", "COUNTER", "TAKEAWAY", "TAB"] as const;

interface FloorTable {
  id: number;
  areaId: number;
  name: string;
  status: string;
  active: boolean;
  booking: { name: string; time: string } | null;
}

interface FloorPlan {
  areas: { id: number; name: string }[];
  tables: FloorTable[];
}

interface HeaderFields {
  kind: string;
  label: string;
  covers: string;
  note: string;
  tableId: number | null;
}

// The fields a bill's header is made of, with the table picker when the floor has tables.
function HeaderForm({ fields, set, floor }: { fields: HeaderFields; set: (f: HeaderFields) => void; floor: FloorPlan | null }) {
  // T2 before T10, as people count them
  const tables = (floor?.tables.filter((t) => t.active) ?? []).sort((a, b) => by_natural_name(a.name, b.name));
  const picker = fields.kind === "TABLE" && tables.length > 0;
  const label_words = fields.kind === "TABLE" ? "Table" : fields.kind === "TAB" ? "Name on the tab" : "Name (optional)";
  return (
    <>
      <div class="chips" role="group" aria-label="Kind">
        {KINDS.map((k) => (
          <button
            key={k}
            type="button"
            class={fields.kind === k ? "chip on" : "chip"}
            aria-pressed={fields.kind === k}
            onClick={() => set({ ...fields, kind: k })}
          >
            {word(ORDER_KIND_WORDS, k)}
          </button>
        ))}
      </div>
      {picker ? (
        floor!.areas
          .filter((a) => tables.some((t) => t.areaId === a.id))
          .map((a) => (
            <div key={a.id} class="table-picker">
              <div class="muted small">{a.name}</div>
              <div class="table-chips">
                {tables
                  .filter((t) => t.areaId === a.id)
                  .map((t) => (
                    <TableChip key={t.id} table={t} on={fields.tableId === t.id} on_pick={() => set({ ...fields, tableId: t.id })} />
                  ))}
              </div>
            </div>
          ))
      ) : (
        <Field label={label_words}>
          <input
            value={fields.label}
            maxLength={60}
            required={fields.kind === "TABLE" || fields.kind === "TAB"}
            placeholder={fields.kind === "TABLE" ? "e.g. T4, VIP 2" : undefined}
            onInput={(e) => set({ ...fields, label: value_of(e) })}
          />
        </Field>
      )}
      {fields.kind === "TABLE" && (
        <Field label="Guests">
          <input
            type="number"
            min={0}
            max={200}
            value={fields.covers}
            onInput={(e) => set({ ...fields, covers: value_of(e) })}
          />
        </Field>
      )}
      <Field label="Note (optional)">
        <input value={fields.note} onInput={(e) => set({ ...fields, note: value_of(e) })} />
      </Field>
    </>
  );
}

const header_of = (f: HeaderFields, picker: boolean) => ({
  kind: f.kind,
  label: f.label.trim(),
  covers: f.kind === "TABLE" ? Math.max(0, Math.trunc(Number(f.covers) || 0)) : 0,
  note: f.note.trim(),
  tableId: picker && f.kind === "TABLE" ? f.tableId : null,
});

const has_picker = (floor: FloorPlan | null, kind: string) => kind === "TABLE" && !!floor?.tables.some((t) => t.active);

let last_kind = "TABLE";

interface NewOrderProps {
  preset_table: number | null;
  device_bar: number | null;
  on_created: (bill: OrderDetail) => void;
  on_offline: (body: NewOrderBody) => void;
  on_close: () => void;
}

export function NewOrderDialog({ preset_table, device_bar, on_created, on_offline, on_close }: NewOrderProps) {
  const floor = use_read<FloorPlan>("/api/floor").data;
  const [fields, set_fields] = useState<HeaderFields>({
    kind: preset_table !== null ? "TABLE" : last_kind,
    label: "",
    covers: "",
    note: "",
    tableId: preset_table,
  });
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  useEffect(() => {
    last_kind = fields.kind;
  }, [fields.kind]);

  const submit = async () => {
    const picker = has_picker(floor, fields.kind);
    if (picker && fields.tableId === null) return set_error("Choose the table.");
    const body: NewOrderBody = { ...header_of(fields, picker), barId: device_bar, clientRef: make_client_ref() };
    await run(async () => {
      try {
        const bill = await api.post<OrderDetail>("/api/orders", body);
        if (bill) on_created(bill);
      } catch (e) {
        if (!is_unreachable(e)) throw e;
        const table = floor?.tables.find((t) => t.id === body.tableId);
        on_offline(picker && table ? { ...body, label: table.name } : body);
      }
    });
  };

  return (
    <Modal title="New order" narrow on_close={on_close}>
      <form class="form" onSubmit={handle_submit(submit)}>
        <HeaderForm fields={fields} set={set_fields} floor={floor} />
        <SubmitRow cancel="Close" error={error} on_cancel={on_close} submit="Open order" busy={busy} />
      </form>
    </Modal>
  );
}

export function EditOrderDialog({ bill, on_saved, on_close }: { bill: OrderDetail; on_saved: (b: OrderDetail) => void; on_close: () => void }) {
  const floor = use_read<FloorPlan>("/api/floor").data;
  const [fields, set_fields] = useState<HeaderFields>({
    kind: bill.kind,
    label: bill.label,
    covers: String(bill.covers),
    note: bill.note,
    tableId: bill.tableId,
  });
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const picker = has_picker(floor, fields.kind);
  const submit = async () => {
    if (picker && fields.tableId === null) return set_error("Choose the table.");
    await run(async () => {
      const saved = await api.put<OrderDetail>(`/api/orders/${bill.id}`, header_of(fields, picker));
      if (saved) on_saved(saved);
    });
  };
  return (
    <Modal title={`Order #${bill.orderNo}`} narrow on_close={on_close}>
      <form class="form" onSubmit={handle_submit(submit)}>
        <HeaderForm fields={fields} set={set_fields} floor={floor} />
        {bill.tableId !== null && picker && fields.tableId !== bill.tableId && (
          <p class="notice">The bill moves to the new table.</p>
        )}
        <SubmitRow cancel="Close" error={error} on_cancel={on_close} submit="Save" busy={busy} />
      </form>
    </Modal>
  );
}

export interface ChosenOptions {
  modifierIds: number[];
  note: string;
  quantity: number;
}

export function ItemOptionsDialog({ item, menu, on_add, on_close }: { item: MenuItem; menu: Menu; on_add: (o: ChosenOptions) => void; on_close: () => void }) {
  const money = use_money();
  const modifiers = menu.modifiers.filter((m) => item.modifierIds.includes(m.id));
  const [chosen, set_chosen] = useState<number[]>([]);
  const [note, set_note] = useState("");
  const [quantity, set_quantity] = useState(1);
  const unit = item.price + modifiers.filter((m) => chosen.includes(m.id)).reduce((s, m) => s + m.priceDelta, 0);
  return (
    <Modal title={item.name} narrow on_close={on_close}>
      <form class="form" onSubmit={handle_submit(() => on_add({ modifierIds: chosen, note: note.trim(), quantity }))}>
        {modifiers.map((m) => (
          <label key={m.id} class="check">
            <input
              type="checkbox"
              checked={chosen.includes(m.id)}
              onChange={(e) =>
                set_chosen((c) => ((e.target as HTMLInputElement).checked ? [...c, m.id] : c.filter((id) => id !== m.id)))
              }
            />
            <span>
              {m.name}
              {m.priceDelta > 0 && ` +${money(m.priceDelta)}`}
            </span>
          </label>
        ))}
        <Field label="Note for the kitchen or bar">
          <input value={note} maxLength={200} placeholder="e.g. no ice, for the child" onInput={(e) => set_note(value_of(e))} />
        </Field>
        <Stepper value={quantity} min={1} max={500} on_change={set_quantity} />
        <div class="actions">
          <button type="button" class="button" onClick={on_close}>
            Close
          </button>
          <button type="submit" class="button primary">{`Add · ${money(unit * quantity)}`}</button>
        </div>
      </form>
    </Modal>
  );
}
