// The gate: people in, the fee taken into the taker's drawer (or let in free with a manager's
// approval), and the night's count and takings as the server keeps them.
import { useEffect, useState } from "preact/hooks";
import type { User } from "../../app/session";
import { api } from "../../lib/api";
import { use_sure_write, with_change } from "../../lib/sure_write";
import { format_dollars } from "../../lib/format";
import { use_read } from "../../lib/read";
import { role_rules } from "../../lib/roles";
import { use_money } from "../../lib/venue";
import { PAYMENT_METHOD_WORDS, TAKINGS_WORDS, word } from "../../lib/words";
import type { Approval } from "../../ui/ApprovalPanel";
import { ErrorLine } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { OpenDrawerDialog } from "../drawers/DrawerDialogs";
import type { Shift } from "../drawers/drawers";
import { DoorFeeDialog, FreeEntryDialog, VoidEntryDialog } from "./DoorDialogs";
import { EntryCard } from "./EntryCard";
import { dollars_and_rest, entry_body, entry_figures, entry_same, NEW_ENTRY, type DoorEntry, type DoorNight, type EntryForm } from "./door";
import "./door.css";

const POLL_MS = 15_000;
const time_of = (iso: string) => new Date(iso).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });

type Dialog = { kind: "fee" } | { kind: "void"; entry: DoorEntry } | { kind: "free" } | { kind: "drawer" } | null;

export function DoorScreen({ user }: { user: User }) {
  const manager = role_rules.manage(user.role);
  const money = use_money();
  const door = use_read<DoorNight>("/api/door", { every_ms: POLL_MS });
  // undefined until read; null when the person has no open drawer
  const drawer = use_read<{ shift: Shift | null }>("/api/shifts/current", {
    every_ms: POLL_MS,
    load: (url, signal) => api.get<Shift>(url, { signal }).then((shift) => ({ shift: shift ?? null })),
  });
  // the answer of the last change, shown until the next reading
  const [answered, set_answered] = useState<DoorNight | null>(null);
  useEffect(() => set_answered(null), [door.data]);
  const night = answered ?? door.data;

  const [form, set_form] = useState<EntryForm>(NEW_ENTRY);
  const [done, set_done] = useState<string | null>(null);
  const [error, set_error] = useState<string | null>(null);
  const [dialog, set_dialog] = useState<Dialog>(null);
  const write = use_sure_write(set_error);
  const busy = write.busy;

  const replace = (n: DoorNight | undefined) => {
    if (n) set_answered(n);
    set_dialog(null);
  };

  // Each entry as the person confirms it is one intent: its reference is kept until it is
  // answered, and a changed entry is another one.
  const let_in = (approval: Approval | null) => {
    if (!night) return;
    const f = entry_figures(night, form);
    const taken = form;
    const entry = `${taken.people} in${taken.free ? " free" : ` · ${money(f.due)}`}`;
    const owed = f.has_change && !taken.free ? (taken.usd && taken.change_in_usd ? dollars_and_rest(f, money) : money(f.change)) : "";
    return write.post<DoorNight>(
      "/api/door/entries",
      entry_body(taken, f.due, approval),
      (answer) => {
        set_done(`Done: ${entry}${owed ? ` · change ${owed}` : ""}`);
        set_form((f) => ({ ...NEW_ENTRY, method: f.method, usd: f.usd, event_id: f.event_id }));
        replace(answer);
      },
      {
        same: entry_same(taken, f.due),
        kept_note: () => with_change(`The entry of ${entry} at the door went through`, owed),
        again: "Nothing was recorded for this party: tap Let in again if it is another party.",
      },
    );
  };

  const submit = () => {
    set_done(null);
    if (form.free && form.reason.trim().length < 3) return set_error("Say why they come in free.");
    if (form.free && !manager) return set_dialog({ kind: "free" });
    void let_in(null);
  };

  const shift = drawer.data?.shift;
  return (
    <section class="screen door-screen">
      <PageTitle icon="door">Door</PageTitle>
      <ErrorLine text={door.error} />
      {drawer.data && !shift && (
        <p class="warning">
          Your gate drawer isn't open, so the fee can't be taken yet.{" "}
          <button type="button" class="button small" onClick={() => set_dialog({ kind: "drawer" })}>
            Open the gate drawer
          </button>
        </p>
      )}
      {shift && !shift.isDoor && (
        <p class="muted">
          Fees go into your drawer{shift.barName && ` at ${shift.barName}`}. A separate gate drawer keeps the door takings apart at
          cash-up.
        </p>
      )}
      {night && (
        <>
          <EntryCard
            night={night}
            form={form}
            set_form={set_form}
            manager={manager}
            drawer_open={drawer.data ? !!shift : null}
            busy={busy}
            error={write.note ?? error}
            done={done}
            on_fee={() => set_dialog({ kind: "fee" })}
            on_submit={submit}
          />
          <Totals night={night} />
          <LastIn night={night} manager={manager} on_void={(entry) => set_dialog({ kind: "void", entry })} />
        </>
      )}
      {dialog?.kind === "fee" && night && <DoorFeeDialog fee={night.nightFee} on_close={() => set_dialog(null)} on_saved={replace} />}
      {dialog?.kind === "void" && <VoidEntryDialog entry={dialog.entry} on_close={() => set_dialog(null)} on_done={replace} />}
      {dialog?.kind === "free" && (
        <FreeEntryDialog
          what={`Let ${form.people} in free — ${form.reason.trim()}`}
          busy={busy}
          error={write.note ?? error}
          on_approve={let_in}
          on_close={() => set_dialog(null)}
        />
      )}
      {dialog?.kind === "drawer" && (
        <OpenDrawerDialog
          user={user}
          gate
          on_close={() => set_dialog(null)}
          on_opened={() => {
            set_dialog(null);
            drawer.reload();
          }}
        />
      )}
    </section>
  );
}

function Totals({ night }: { night: DoorNight }) {
  const money = use_money();
  return (
    <article class="card door-card">
      <h2>Tonight at the gate</h2>
      <p>
        <strong>{night.people} in</strong> · {night.paidPeople} paid · {night.freePeople} free
      </p>
      <p>
        <strong>{money(night.takings)}</strong> taken
      </p>
      {night.byMethod.length > 0 && (
        <table class="table">
          <tbody>
            {night.byMethod.map((l) => {
              const usd = l.currency === "USD";
              return (
                <tr key={`${l.method}-${l.currency}`}>
                  <td>{usd ? "Dollars (cash)" : word(TAKINGS_WORDS, l.method)}</td>
                  <td>{l.people}</td>
                  <td class="amount">{usd ? `${format_dollars(l.usd)} · ${money(l.amount)}` : money(l.amount)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </article>
  );
}

const MAX_SHOWN = 30;

function entry_how(e: DoorEntry): string {
  if (e.method === "FREE") return `free: ${e.reference}`;
  if (e.currency === "USD") return format_dollars(e.fxTendered ?? 0);
  return word(PAYMENT_METHOD_WORDS, e.method);
}

function LastIn({ night, manager, on_void }: { night: DoorNight; manager: boolean; on_void: (e: DoorEntry) => void }) {
  const money = use_money();
  return (
    <article class="card door-card">
      <h2>Last in</h2>
      {night.entries.length === 0 ? (
        <p class="muted">Nobody yet.</p>
      ) : (
        <table class="table door-entries">
          <tbody>
            {night.entries.slice(0, MAX_SHOWN).map((e) => (
              <tr key={e.id} class={e.voided ? "voided" : undefined}>
                <td>{time_of(e.takenAt)}</td>
                <td>
                  {e.people} · {entry_how(e)}
                  {e.event && ` · ${e.event}`}
                  <div class="muted small">
                    {e.takenBy ?? ""}
                    {e.voided && ` · voided: ${e.voidReason}`}
                  </div>
                </td>
                <td class="amount">{money(e.amount)}</td>
                <td class="row-buttons">
                  {manager && !e.voided && (
                    <button type="button" class="button small" title="Void this entry" aria-label="Void this entry" onClick={() => on_void(e)}>
                      Void
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </article>
  );
}
