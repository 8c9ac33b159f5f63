// One table's panel: its bills, a new bill, seating its booking, moving the party, joining
// another table's bill, cleaning, and (managers) its waiter.
import { WriteNote } from "../../ui/WriteNote";
import { useState } from "preact/hooks";
import { navigate } from "../../app/router";
import type { User } from "../../app/session";
import { api } from "../../lib/api";
import { by_natural_name } from "../../lib/format";
import { post_once, use_intents } from "../../lib/sure_write";
import { use_action } from "../../lib/action";
import { role_rules } from "../../lib/roles";
import { use_money } from "../../lib/venue";
import { TABLE_STATUS_WORDS, word } from "../../lib/words";
import { ErrorLine, Field, IdSelect } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { TableChip } from "./TableChip";
import { active_areas, bills_summary, short_age, table_input, type DiningTable, type FloorPlan } from "./floor";

interface PanelProps {
  table: DiningTable;
  plan: FloorPlan;
  user: User;
  now: number;
  on_close: () => void;
  on_changed: () => void;
}

type View = "main" | "move" | "join";

export const open_bill = (id: number) => navigate(`/orders?order=${id}`);
const start_bill = (table_id: number) => navigate(`/orders?table=${table_id}`);

export function TablePanel({ table: t, plan, user, now, on_close, on_changed }: PanelProps) {
  const money = use_money();
  const [view, set_view] = useState<View>("main");
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const area = plan.areas.find((a) => a.id === t.areaId);
  // T2 before T11, as the floor and the new-order dialog have them
  const others = plan.tables.filter((o) => o.active && o.id !== t.id).sort((a, b) => by_natural_name(a.name, b.name));

  // saving, checking an earlier one first, or what turned out to have gone through
  const [saying, say] = useState<string | null>(null);

  // Every change ends with the plan read again: after a refusal too, so the screen never shows
  // what the server refused.
  const change = async (work: () => Promise<unknown>) => {
    say(null);
    const ok = await run(work);
    on_changed();
    if (ok) set_view("main");
  };

  const seat = () =>
    void run(async () => {
      const bill = await api.post<{ id: number }>(`/api/reservations/${t.booking!.id}/seat`, { tableId: t.id });
      if (bill) open_bill(bill.id);
    });

  // A move or join whose answer was lost and that turns out to have gone through says so in
  // place of the failure, and shows the plan as it is now; one per bill joined and one for the
  // move.
  const intent = use_intents((_, news) => {
    set_error(null);
    say(news);
    set_view("main");
    on_changed();
  }, set_error);
  // Each of this table's bills goes onto the other table's first bill, one after the other.
  const join = (into: DiningTable) =>
    change(async () => {
      for (const b of t.bills)
        await post_once(`/api/orders/${b.id}/merge`, { intoOrderId: into.bills[0].id }, intent(b.id), {
          words: () => `Joining bill #${b.orderNo} of ${t.name} onto ${into.name}'s bill went through`,
          say,
        });
    });
  const move = (to: DiningTable) =>
    change(() =>
      post_once(`/api/floor/tables/${t.id}/move`, { toTableId: to.id }, intent("move"), {
        words: () => `Moving the party at ${t.name} to ${to.name} went through`,
        say,
      }),
    );

  const main_label = t.bills.length > 0 ? "Another bill here" : t.booking ? "Seat other guests" : "Seat guests";

  return (
    <Modal title={`${t.name} · ${word(TABLE_STATUS_WORDS, t.status)}`} on_close={on_close}>
      <p class="muted">
        {area?.name ?? ""} · {t.seats} seats{t.waiterName && ` · ${t.waiterName}'s table`}
      </p>
      {view === "main" && (
        <>
          {t.booking && (
            <p>
              Booked for {t.booking.name} at {t.booking.time} · {t.booking.guests} guests
              {t.booking.minSpend > 0 && ` · minimum spend ${money(t.booking.minSpend)}`}
            </p>
          )}
          {t.booking && t.bills.length === 0 && (
            <button type="button" class="button primary" disabled={busy} onClick={seat}>
              They're here: seat {t.booking.name}
            </button>
          )}
          {t.bills.length > 0 && (
            <ul class="table-bills">
              {t.bills.map((b) => (
                <li key={b.id}>
                  <button type="button" class="table-bill" disabled={busy} onClick={() => open_bill(b.id)}>
                    <span>
                      <strong>Bill #{b.orderNo}</strong>
                      {b.billRequested && " · bill asked"}
                    </span>
                    <strong>{money(b.balance)}</strong>
                    <span class="muted small">
                      {b.covers > 0 && `${b.covers} guests · `}
                      {b.openedBy ?? "?"} · {short_age(b.openedAt, now)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div class="actions start">
            <button type="button" class="button primary" disabled={busy} onClick={() => start_bill(t.id)}>
              {main_label}
            </button>
            {t.bills.length > 0 && (
              <>
                <button type="button" class="button" disabled={busy} onClick={() => set_view("move")}>
                  Move to another table
                </button>
                <button type="button" class="button" disabled={busy} onClick={() => set_view("join")}>
                  Join another table
                </button>
              </>
            )}
            {t.needsCleaning && (
              <button
                type="button"
                class="button"
                disabled={busy}
                onClick={() => change(() => api.post(`/api/floor/tables/${t.id}/clean`))}
              >
                It's clean
              </button>
            )}
          </div>
          {role_rules.manage(user.role) && (
            <Field label="Waiter for this table">
              <IdSelect
                value={t.waiterId}
                rows={plan.staff}
                none="Nobody in particular"
                on_change={(waiterId) => change(() => api.put(`/api/floor/tables/${t.id}`, table_input(t, { waiterId })))}
              />
            </Field>
          )}
        </>
      )}
      {view === "move" && (
        <>
          <p>Which table are they moving to?</p>
          {active_areas(plan).map((a) => {
            const here = others.filter((o) => o.areaId === a.id);
            return (
              here.length > 0 && (
                <div key={a.id} class="table-choice">
                  <h3>{a.name}</h3>
                  <div class="table-chips">
                    {here.map((o) => (
                      <TableChip key={o.id} table={o} disabled={busy} on_pick={() => move(o)} />
                    ))}
                  </div>
                </div>
              )
            );
          })}
        </>
      )}
      {view === "join" && <JoinChoice others={others} busy={busy} on_join={join} />}
      <WriteNote text={saying} />
      <ErrorLine text={error} />
      <div class="actions">
        {view !== "main" && (
          <button type="button" class="button" disabled={busy} onClick={() => set_view("main")}>
            Back
          </button>
        )}
      </div>
    </Modal>
  );
}

function JoinChoice({ others, busy, on_join }: { others: DiningTable[]; busy: boolean; on_join: (t: DiningTable) => void }) {
  const money = use_money();
  const with_bills = others.filter((o) => o.bills.length > 0);
  return (
    <>
      <p>Which table's bill should this one join? Everything here goes onto that bill.</p>
      {with_bills.length === 0 ? (
        <p class="muted">No other table has a bill open.</p>
      ) : (
        <div class="chips">
          {with_bills.map((o) => (
            <button key={o.id} type="button" class="chip" disabled={busy} onClick={() => on_join(o)}>
              {o.name} · {money(bills_summary(o.bills)!.balance)}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
