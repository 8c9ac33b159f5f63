// Cash drawers: everyone sees and cashes up their own; managers also see tonight's drawers of
// everybody, open and cash up drawers for others, and set tonight's dollar rate.
import { useState } from "preact/hooks";
import type { User } from "../../app/session";
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { format_dollars } from "../../lib/format";
import { use_read } from "../../lib/read";
import { role_rules, type Role } from "../../lib/roles";
import { use_money, use_night_rate, use_settings } from "../../lib/venue";
import { ROLE_WORDS, TAKINGS_WORDS, word } from "../../lib/words";
import { print_cash_up_slip } from "../../print/documents";
import { PaperChoice, use_paper } from "../../print/SlipPrinter";
import { ErrorLine, Field, handle_submit, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { PageTitle } from "../../ui/PageTitle";
import { CashUpDialog, OpenDrawerDialog } from "./DrawerDialogs";
import {
  cash_line,
  count_result,
  first_without_drawer,
  has_dollar_difference,
  line_format,
  result_lines,
  takings_lines,
  VERDICT_COLOURS,
  type Shift,
} from "./drawers";
import "./drawers.css";

// Prints a drawer's cash-up slip on this device's printer.
export const print_cash_up = (cash_up: Shift) => print_cash_up_slip(cash_up);

const time_of = (iso: string) => new Date(iso).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
const where = (s: Shift) => (s.isDoor ? "Gate" : s.barName);

function Result({ d, format }: { d: number | null; format: (n: number) => string }) {
  const r = count_result(d, format);
  return r && <span style={{ color: VERDICT_COLOURS[r.verdict] }}>{r.words}</span>;
}

type Dialog = { kind: "open"; for_user: number | null } | { kind: "cash-up"; shift: Shift } | { kind: "closed"; shift: Shift } | null;

export function DrawersScreen({ user }: { user: User }) {
  const manager = role_rules.manage(user.role);
  const { usdEnabled } = use_settings();
  // null until read; { shift: null } when the person has no open drawer
  const mine = use_read<{ shift: Shift | null }>("/api/shifts/current", {
    load: (url, signal) => api.get<Shift>(url, { signal }).then((shift) => ({ shift: shift ?? null })),
  });
  const tonight = use_read<Shift[]>(manager ? "/api/shifts/day" : null);
  const staff = use_read<{ id: number; name: string; role: Role }[]>(manager ? "/auth/staff" : null);
  const [dialog, set_dialog] = useState<Dialog>(null);
  const people = (staff.data ?? []).filter((p) => p.role !== "KITCHEN");

  const reload = () => {
    mine.reload();
    if (manager) tonight.reload();
  };
  const opened = () => {
    set_dialog(null);
    reload();
  };
  const closed = (shift: Shift) => {
    set_dialog({ kind: "closed", shift });
    reload();
  };

  const printer = use_paper();
  return (
    <section class="screen drawers-screen">
      <PageTitle icon="cash">Drawers</PageTitle>
      <p class="muted">
        A drawer opens with a float. Every payment goes into the drawer of the person who takes it, and at the end it is
        counted.
      </p>
      <ErrorLine text={mine.error ?? tonight.error ?? staff.error} />
      {manager && usdEnabled && <RateCard />}
      <MyDrawer
        read={mine.data}
        on_open={() => set_dialog({ kind: "open", for_user: null })}
        on_cash_up={(shift) => set_dialog({ kind: "cash-up", shift })}
      />
      {manager && (
        <TonightsDrawers
          drawers={tonight.data}
          on_open={() => set_dialog({ kind: "open", for_user: first_without_drawer(people, tonight.data ?? [], user.id) })}
          on_cash_up={(shift) => set_dialog({ kind: "cash-up", shift })}
        />
      )}
      {dialog?.kind === "open" && (
        <OpenDrawerDialog
          user={user}
          staff={dialog.for_user === null ? undefined : people}
          for_user={dialog.for_user ?? user.id}
          on_close={() => set_dialog(null)}
          on_opened={opened}
        />
      )}
      {dialog?.kind === "cash-up" && (
        <CashUpDialog user={user} shift={dialog.shift} on_close={() => set_dialog(null)} on_closed={closed} />
      )}
      {dialog?.kind === "closed" && <ClosedDrawer shift={dialog.shift} on_close={() => set_dialog(null)} />}
      <PaperChoice paper={printer.paper} on_change={printer.set_paper} />
    </section>
  );
}

interface MyDrawerProps {
  read: { shift: Shift | null } | null;
  on_open: () => void;
  on_cash_up: (s: Shift) => void;
}

function MyDrawer({ read, on_open, on_cash_up }: MyDrawerProps) {
  const money = use_money();
  const s = read?.shift;
  return (
    <article class="card drawer-card">
      <h2>My drawer</h2>
      {read === null ? (
        <p class="muted">Loading…</p>
      ) : !s ? (
        <>
          <p>Your drawer isn't open, so you can't take payments yet.</p>
          <button type="button" class="button primary" onClick={on_open}>
            Open my drawer
          </button>
        </>
      ) : (
        <>
          <p class="muted">
            Opened {time_of(s.openedAt)}
            {s.openedBy && ` by ${s.openedBy}`} · float {money(s.openingFloat)}
            {s.openingFloatUsd > 0 && ` + ${format_dollars(s.openingFloatUsd)}`}
            {where(s) && ` · ${where(s)}`}
          </p>
          <table class="table takings">
            <tbody>
              {takings_lines(s).map((m) => (
                <tr key={m.method}>
                  <td>{word(TAKINGS_WORDS, m.method)}</td>
                  <td>{m.payments} payments</td>
                  <td class="amount">{line_format(m, money, format_dollars)(m.takings)}</td>
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <th>Taken</th>
                <th />
                <th class="amount">{money(s.takingsTotal)}</th>
              </tr>
            </tfoot>
          </table>
          {s.openBills > 0 && (
            <p class="warning">
              {s.openBills} of your bills {s.openBills === 1 ? "is" : "are"} still open ({money(s.openOwed)} owed).
            </p>
          )}
          <div class="actions start">
            <button type="button" class="button primary" onClick={() => on_cash_up(s)}>
              Cash up
            </button>
            <button type="button" class="button" onClick={() => print_cash_up(s)}>
              Print
            </button>
          </div>
        </>
      )}
    </article>
  );
}

interface TonightProps {
  drawers: Shift[] | null;
  on_open: () => void;
  on_cash_up: (s: Shift) => void;
}

function TonightsDrawers({ drawers, on_open, on_cash_up }: TonightProps) {
  const money = use_money();
  return (
    <article class="card drawer-card">
      <div class="card-head">
        <h2>Tonight's drawers</h2>
        <button type="button" class="button" onClick={on_open}>
          Open a drawer
        </button>
      </div>
      {drawers === null ? (
        <p class="muted">Loading…</p>
      ) : drawers.length === 0 ? (
        <p class="muted">No drawers opened yet tonight.</p>
      ) : (
        <table class="table drawers-table">
          <thead>
            <tr>
              <th>Who</th>
              <th>Float</th>
              <th>Taken</th>
              <th>Cash expected</th>
              <th>Count</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {drawers.map((s) => (
              <tr key={s.id}>
                <td>
                  {s.userName}
                  <div class="muted small">{[word(ROLE_WORDS, s.role), s.businessDay, where(s)].filter(Boolean).join(" · ")}</div>
                </td>
                <td>{money(s.openingFloat)}</td>
                <td>{money(s.takingsTotal)}</td>
                <td>{money(cash_line(s).expected)}</td>
                <td>
                  {s.status === "OPEN" ? (
                    "open"
                  ) : (
                    <>
                      <Result d={s.difference} format={money} />
                      {has_dollar_difference(s) && (
                        <div>
                          <Result d={s.differenceUsd} format={format_dollars} /> (dollars)
                        </div>
                      )}
                    </>
                  )}
                </td>
                <td class="row-buttons">
                  {s.status === "OPEN" && (
                    <button type="button" class="button small" onClick={() => on_cash_up(s)}>
                      Cash up
                    </button>
                  )}
                  <button type="button" class="button small" aria-label={`Print ${s.userName}'s drawer`} title={`Print ${s.userName}'s drawer`} onClick={() => print_cash_up(s)}>
                    Print
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </article>
  );
}

function ClosedDrawer({ shift: s, on_close }: { shift: Shift; on_close: () => void }) {
  const money = use_money();
  const result = count_result(s.difference, money);
  const usd = has_dollar_difference(s) ? count_result(s.differenceUsd, format_dollars) : null;
  return (
    <Modal title={`${s.userName}'s drawer is closed`} on_close={on_close}>
      <p class="drawer-result">
        {result && <strong style={{ color: VERDICT_COLOURS[result.verdict] }}>{result.words}</strong>}
        {usd && (
          <span style={{ color: VERDICT_COLOURS[usd.verdict] }}> · dollars {usd.words.toLowerCase()}</span>
        )}
      </p>
      <table class="table">
        <thead>
          <tr>
            <th />
            <th>Expected</th>
            <th>Counted</th>
            <th>Difference</th>
          </tr>
        </thead>
        <tbody>
          {result_lines(s).map((m) => {
            const f = line_format(m, money, format_dollars);
            return (
              <tr key={m.method}>
                <td>{word(TAKINGS_WORDS, m.method)}</td>
                <td>{f(m.expected)}</td>
                <td>{m.counted === null ? "" : f(m.counted)}</td>
                <td>
                  <Result d={m.difference} format={f} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div class="actions">
        <button type="button" class="button" onClick={() => print_cash_up(s)}>
          Print cash-up
        </button>
        <button type="button" class="button primary" onClick={on_close}>
          Done
        </button>
      </div>
    </Modal>
  );
}

function RateCard() {
  const { rate, reload } = use_night_rate();
  const [typed, set_typed] = useState("");
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const current = rate?.rate ?? null;

  const save = async () => {
    if (await run(() => api.put("/api/rate", { rate: Number(typed) }))) {
      set_typed("");
      reload();
    }
  };

  return (
    <article class="card drawer-card">
      <h2>Tonight's dollar rate</h2>
      {current !== null ? (
        <p>
          {current} to $1 for the night of {rate!.day}.
        </p>
      ) : (
        <p class="warning">Not set yet: nobody can take dollars until it is.</p>
      )}
      <form class="inline" onSubmit={handle_submit(save)}>
        <Field label="Leones to the dollar">
          <input
            type="number"
            required
            min={0}
            step="any"
            placeholder={current !== null ? String(current) : "e.g. 24"}
            value={typed}
            onInput={(e) => set_typed(value_of(e))}
          />
        </Field>
        <button type="submit" class="button" disabled={busy}>
          {current !== null ? "Change" : "Set rate"}
        </button>
      </form>
      <ErrorLine text={error} />
    </article>
  );
}
