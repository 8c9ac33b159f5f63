// The room at a glance: each area's plan with its tables where they stand, coloured by their
// state. Staff open a table's panel; managers also arrange the plan. A phone has no room for
// the plan: there the area's tables are tiles in a grid, in the order of their names.
import { useEffect, useRef, useState } from "preact/hooks";
import type { User } from "../../app/session";
import { api, error_text } from "../../lib/api";
import { by_natural_name } from "../../lib/format";
import { use_now } from "../../lib/now";
import { use_read } from "../../lib/read";
import { role_rules } from "../../lib/roles";
import { use_money } from "../../lib/venue";
import { TABLE_STATUS_COLOURS, TABLE_STATUS_WORDS, word } from "../../lib/words";
import { ErrorLine } from "../../ui/form";
import { Icon } from "../../ui/icons";
import { use_media } from "../../ui/media";
import { PageTitle } from "../../ui/PageTitle";
import { AreasEditor, TableEditor } from "./FloorEditors";
import {
  active_areas,
  bills_summary,
  busy_tables,
  chosen_area,
  held_position,
  is_drag,
  read_stored_area,
  short_age,
  status_counts,
  store_area,
  type DiningTable,
  type FloorPlan,
  type PlanBox,
} from "./floor";
import { TablePanel } from "./TablePanel";
import "./floor.css";

const READ_EVERY_MS = 10_000;
// Below this width the plan's places would put tables on top of each other or past the edge.
const NARROW = "(max-width: 900px)";
const AGE_TICK_MS = 30_000;

type Dialog = { kind: "panel"; id: number } | { kind: "editor"; id: number | null } | { kind: "areas" } | null;

export function FloorScreen({ user }: { user: User }) {
  const manager = role_rules.manage(user.role);
  const dragging = useRef(false);
  const last_plan = useRef<FloorPlan | null>(null);
  const read = use_read<FloorPlan>(manager ? "/api/floor?all=true" : "/api/floor", {
    every_ms: READ_EVERY_MS,
    // A reading while a table is held would pull it back under the finger.
    load: (url, signal) => (dragging.current && last_plan.current ? Promise.resolve(last_plan.current) : api.get<FloorPlan>(url, { signal })),
  });
  const plan = read.data;
  last_plan.current = plan;
  const narrow = use_media(NARROW);
  const [stored, set_stored] = useState(read_stored_area);
  const [arranging, set_arranging] = useState(false);
  const [dialog, set_dialog] = useState<Dialog>(null);
  const [error, set_error] = useState<string | null>(null);
  // Where tables were just put, shown until the next reading.
  const [placed, set_placed] = useState<Record<number, { x: number; y: number }>>({});
  const now = use_now(AGE_TICK_MS);
  useEffect(() => set_placed({}), [plan]);

  const areas = plan ? active_areas(plan) : [];
  const area = chosen_area(areas, stored);
  const choose = (id: number) => {
    store_area(id);
    set_stored(String(id));
  };

  const put_down = async (t: DiningTable, spot: { x: number; y: number }) => {
    set_placed((p) => ({ ...p, [t.id]: spot }));
    set_error(null);
    try {
      await api.put(`/api/floor/tables/${t.id}/position`, spot);
    } catch (e) {
      set_error(error_text(e));
    }
  };

  const tables = plan && area
    ? plan.tables.filter((t) => t.areaId === area.id && (arranging || t.active)).sort((a, b) => by_natural_name(a.name, b.name))
    : [];
  const editing = dialog?.kind === "editor" ? plan?.tables.find((t) => t.id === dialog.id) ?? null : null;
  const panel_table = dialog?.kind === "panel" ? plan?.tables.find((t) => t.id === dialog.id) ?? null : null;

  return (
    <section class="screen floor-screen">
      <PageTitle icon="grid">Floor</PageTitle>
      <ErrorLine text={error ?? read.error} />
      {plan === null ? (
        !read.error && <p class="muted">Loading…</p>
      ) : (
        <>
          <div class="floor-toolbar">
            <div class="chips" role="group" aria-label="Areas">
              {areas.map((a) => {
                const busy = busy_tables(plan, a.id);
                return (
                  <button
                    key={a.id}
                    type="button"
                    class={a.id === area?.id ? "chip on" : "chip"}
                    aria-pressed={a.id === area?.id}
                    onClick={() => choose(a.id)}
                  >
                    {a.name}
                    {busy > 0 && <span class="chip-count">{busy}</span>}
                  </button>
                );
              })}
            </div>
            <ul class="floor-legend">
              {status_counts(plan.tables).map(([s, n]) => (
                <li key={s}>
                  <span class="legend-dot" style={{ background: TABLE_STATUS_COLOURS[s] }} />
                  {word(TABLE_STATUS_WORDS, s)} <strong>{n}</strong>
                </li>
              ))}
            </ul>
            {manager && (
              <div class="actions start">
                <button type="button" class={arranging ? "button primary" : "button"} onClick={() => set_arranging(!arranging)}>
                  {arranging ? "Done arranging" : "Arrange tables"}
                </button>
                {arranging && (
                  <>
                    <button type="button" class="button" disabled={!area} onClick={() => set_dialog({ kind: "editor", id: null })}>
                      <span aria-hidden="true">+ </span>Table
                    </button>
                    <button type="button" class="button" onClick={() => set_dialog({ kind: "areas" })}>
                      Areas
                    </button>
                  </>
                )}
              </div>
            )}
          </div>
          {arranging && (
            <p class="muted">
              {narrow
                ? "Tap a table to rename it, change its seats or give it a waiter."
                : "Drag tables to where they stand. Tap one to rename it, change its seats or give it a waiter."}
            </p>
          )}
          {!area ? (
            <p class="muted">
              No areas yet. {manager ? "Arrange tables → Areas to add one." : "A manager sets up the floor."}
            </p>
          ) : tables.length === 0 ? (
            <p class="muted">
              No tables in {area.name} yet.{manager && " Arrange tables → + Table."}
            </p>
          ) : null}
          {area && (
            <FloorPlanView
              tables={tables}
              placed={placed}
              arranging={arranging}
              grid={narrow}
              now={now}
              on_hold={(held) => (dragging.current = held)}
              on_tap={(t) => set_dialog(arranging ? { kind: "editor", id: t.id } : { kind: "panel", id: t.id })}
              on_drop={put_down}
            />
          )}
        </>
      )}
      {plan && panel_table && (
        <TablePanel table={panel_table} plan={plan} user={user} now={now} on_close={() => set_dialog(null)} on_changed={read.reload} />
      )}
      {plan && dialog?.kind === "editor" && area && (dialog.id === null || editing) && (
        <TableEditor table={editing} plan={plan} area={area} on_close={() => set_dialog(null)} on_saved={read.reload} />
      )}
      {plan && dialog?.kind === "areas" && (
        <AreasEditor areas={plan.areas} on_close={() => set_dialog(null)} on_saved={read.reload} />
      )}
    </section>
  );
}

interface PlanViewProps {
  tables: DiningTable[];
  placed: Record<number, { x: number; y: number }>;
  arranging: boolean;
  // tiles in a grid instead of at their places on the plan
  grid: boolean;
  now: number;
  on_hold: (held: boolean) => void;
  on_tap: (t: DiningTable) => void;
  on_drop: (t: DiningTable, spot: { x: number; y: number }) => void;
}

// The plan's box inside its border: what tables' places are measured across.
function inner_box(plan: HTMLElement): PlanBox {
  const r = plan.getBoundingClientRect();
  return { left: r.left + plan.clientLeft, top: r.top + plan.clientTop, width: plan.clientWidth, height: plan.clientHeight };
}

function FloorPlanView({ tables, placed, arranging, grid, now, on_hold, on_tap, on_drop }: PlanViewProps) {
  const box = useRef<HTMLDivElement>(null);
  return (
    <div class="floor-scroll">
      <div class={`${grid ? "floor-grid" : "floor-plan"}${arranging ? " arranging" : ""}`} ref={box}>
      {tables.map((t) => (
        <TableTile
          key={t.id}
          table={t}
          spot={grid ? null : placed[t.id] ?? t}
          draggable={arranging && !grid}
          now={now}
          plan_box={() => inner_box(box.current!)}
          on_hold={on_hold}
          on_tap={() => on_tap(t)}
          on_drop={(spot) => on_drop(t, spot)}
        />
      ))}
      </div>
    </div>
  );
}

interface TileProps {
  table: DiningTable;
  // its place on the plan, or none in the grid
  spot: { x: number; y: number } | null;
  draggable: boolean;
  now: number;
  plan_box: () => PlanBox;
  on_hold: (held: boolean) => void;
  on_tap: () => void;
  on_drop: (spot: { x: number; y: number }) => void;
}

function TableTile({ table: t, spot, draggable, now, plan_box, on_hold, on_tap, on_drop }: TileProps) {
  const money = use_money();
  // where the press began, and the point of the table it took hold of with the table's size
  const press = useRef<{ x: number; y: number; moved: boolean; held: { x: number; y: number }; size: DOMRect } | null>(null);
  // After a drag the browser still sends a click, which must not count as a tap.
  const swallow_click = useRef(false);
  const [held_at, set_held_at] = useState<{ x: number; y: number } | null>(null);
  const bills = bills_summary(t.bills);
  const at = held_at ?? spot;

  const release = (e: PointerEvent) => {
    const p = press.current;
    press.current = null;
    on_hold(false);
    if (!p?.moved) return;
    swallow_click.current = true;
    const spot = held_position(e.clientX, e.clientY, p.held, p.size, plan_box());
    set_held_at(null);
    on_drop(spot);
  };

  const drag = draggable
    ? {
        onPointerDown: (e: PointerEvent) => {
          if (e.button !== 0) return;
          const size = (e.currentTarget as HTMLElement).getBoundingClientRect();
          press.current = { x: e.clientX, y: e.clientY, moved: false, held: { x: e.clientX - size.left, y: e.clientY - size.top }, size };
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          on_hold(true);
        },
        onPointerMove: (e: PointerEvent) => {
          const p = press.current;
          if (!p) return;
          if (!p.moved && !is_drag(e.clientX - p.x, e.clientY - p.y)) return;
          p.moved = true;
          set_held_at(held_position(e.clientX, e.clientY, p.held, p.size, plan_box()));
        },
        onPointerUp: release,
        onPointerCancel: () => {
          press.current = null;
          set_held_at(null);
          on_hold(false);
        },
      }
    : {};

  return (
    <button
      type="button"
      class={`floor-table shape-${t.shape.toLowerCase()} status-${t.status.toLowerCase()}${t.active ? "" : " off-floor"}${held_at ? " held" : ""}`}
      style={{ ...(at && { "--x": `${at.x}%`, "--y": `${at.y}%` }), "--status": TABLE_STATUS_COLOURS[t.status] }}
      aria-label={`${t.name}, ${word(TABLE_STATUS_WORDS, t.status)}`}
      onClick={() => {
        if (swallow_click.current) swallow_click.current = false;
        else on_tap();
      }}
      {...drag}
    >
      <strong class="table-name">{t.name}</strong>
      {!spot && <span class="table-status">{word(TABLE_STATUS_WORDS, t.status)}</span>}
      {bills ? (
        <>
          <span class="table-money">{money(bills.balance)}</span>
          <span class="table-line">
            {bills.guests > 0 && `${bills.guests} · `}
            {short_age(bills.oldest, now)}
            {bills.count > 1 && ` · ${bills.count} bills`}
          </span>
        </>
      ) : t.booking ? (
        <span class="table-line">
          {t.booking.time} · {t.booking.name}
        </span>
      ) : (
        <span class="table-line">
          <Icon name="users" size={14} /> {t.seats}
          {t.needsCleaning && " · clean"}
        </span>
      )}
      {t.waiterName && <span class="table-waiter">{t.waiterName}</span>}
      {!t.active && <span class="table-line">off the floor</span>}
    </button>
  );
}
