// Opening a drawer with its float, and cashing one up. Opening is also offered by the till
// and the gate to someone who has no drawer yet.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import type { User } from "../../app/session";
import { api } from "../../lib/api";
import { use_sure_write } from "../../lib/sure_write";
import { format_dollars } from "../../lib/format";
import { role_rules } from "../../lib/roles";
import { device_bar_of, use_bars, use_money, use_night_rate, use_settings } from "../../lib/venue";
import { PAYMENT_METHOD_WORDS, word } from "../../lib/words";
import { ApprovalPanel, type Approval } from "../../ui/ApprovalPanel";
import { Check, Field, handle_submit, IdSelect, SubmitRow, value_of } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { WriteNote } from "../../ui/WriteNote";
import { counts_body, lines_to_count, type DrawerMethod, type Shift } from "./drawers";

interface ApprovalStepProps {
  busy: boolean;
  error: string | null;
  note: string | null;
  on_approve: (approval: Approval) => unknown;
  on_back: () => void;
  children: ComponentChildren;
}

// What is about to happen, for the manager who approves it with their PIN.
function ApprovalStep({ busy, error, note, on_approve, on_back, children }: ApprovalStepProps) {
  return (
    <>
      <p>{children}</p>
      <ApprovalPanel busy={busy} error={error} on_approve={(a) => void on_approve(a)} />
      <WriteNote text={note} />
      <div class="actions">
        <button type="button" class="button" onClick={on_back}>
          Back
        </button>
      </div>
    </>
  );
}

const amount = (text: string) => (text.trim() === "" ? 0 : Number(text));

// The person's open drawer as the main computer has it now: their own from the current one, or
// someone else's from tonight's (which only managers read).
async function open_drawer_of(user_id: number, own: boolean): Promise<Shift | null> {
  if (own) return (await api.get<Shift>("/api/shifts/current")) ?? null;
  const tonight = (await api.get<Shift[]>("/api/shifts/day")) ?? [];
  return tonight.find((s) => s.userId === user_id && s.status === "OPEN") ?? null;
}

interface OpenProps {
  user: User;
  // managers choose whose drawer it is from these
  staff?: { id: number; name: string }[];
  for_user?: number;
  gate?: boolean;
  on_close: () => void;
  on_opened: (shift: Shift) => void;
}

export function OpenDrawerDialog({ user, staff, for_user, gate = false, on_close, on_opened }: OpenProps) {
  const money = use_money();
  const { usdEnabled } = use_settings();
  const bars = use_bars();
  const { rate } = use_night_rate();
  const manager = role_rules.manage(user.role);
  const [form, set_form] = useState({
    userId: for_user ?? user.id,
    float: "",
    floatUsd: "",
    rate: "",
    isDoor: gate,
    // undefined until chosen: the device's bar, once the bars are read
    barId: undefined as number | null | undefined,
  });
  const set = (change: Partial<typeof form>) => set_form((f) => ({ ...f, ...change }));
  const [approving, set_approving] = useState(false);
  const [error, set_error] = useState<string | null>(null);
  const write = use_sure_write(set_error);
  const busy = write.busy;

  const show_rate = usdEnabled && manager && rate !== null && rate.rate === null;
  const bar_id = form.isDoor ? null : form.barId === undefined ? device_bar_of(bars) : form.barId;
  const whose = staff?.find((p) => p.id === form.userId);
  const float_words = money(amount(form.float)) + (amount(form.floatUsd) > 0 ? ` and ${format_dollars(amount(form.floatUsd))}` : "");

  const open = (approval: Approval | null) => {
    const typed_rate = Number(form.rate);
    const body = {
      userId: form.userId,
      openingFloat: amount(form.float),
      approval,
      barId: bar_id,
      isDoor: form.isDoor,
      openingFloatUsd: amount(form.floatUsd),
      ...(show_rate && form.rate.trim() !== "" && typed_rate > 0 ? { rate: typed_rate } : {}),
    };
    return write.post<Shift>("/api/shifts", body, on_opened, {
      sending: `Opening ${whose ? `${whose.name}'s` : "the"} drawer…`,
      // "already has a drawer open": another device (or a lost answer) opened it; show it
      reread: async () => {
        const open_now = await open_drawer_of(form.userId, form.userId === user.id);
        if (open_now) on_opened(open_now);
      },
    });
  };

  const mine = form.userId === user.id;
  return (
    <Modal title="Open a drawer" narrow on_close={on_close}>
      {approving ? (
        <ApprovalStep busy={busy} error={error} note={write.note} on_approve={open} on_back={() => set_approving(false)}>
          Open {mine ? "your" : `${whose?.name ?? ""}'s`} {form.isDoor ? "gate drawer" : "drawer"} with a float of {float_words}.
        </ApprovalStep>
      ) : (
        <form class="form" onSubmit={handle_submit(() => (manager ? open(null) : set_approving(true)))}>
          <p class="muted">
            Every payment goes into the drawer of the person who takes it. At the end of the shift it is counted against
            what the system expected.
          </p>
          {manager && staff && (
            <Field label="Whose drawer">
              <IdSelect
                value={form.userId}
                rows={staff}
                label_of={(p) => (p.id === user.id ? `${p.name} (me)` : p.name)}
                on_change={(id) => id !== null && set({ userId: id })}
              />
            </Field>
          )}
          <Field label="Float: the cash in the drawer to start with">
            <input type="number" min={0} step="any" placeholder="0" value={form.float} onInput={(e) => set({ float: value_of(e) })} />
          </Field>
          {usdEnabled && (
            <Field label="Dollar float (optional)">
              <input type="number" min={0} step="any" value={form.floatUsd} onInput={(e) => set({ floatUsd: value_of(e) })} />
            </Field>
          )}
          {show_rate && (
            <Field label="Tonight's dollar rate: leones to $1">
              <input type="number" min={0} step="any" placeholder="e.g. 24" value={form.rate} onInput={(e) => set({ rate: value_of(e) })} />
            </Field>
          )}
          <Check label="The gate drawer (entry fees)" checked={form.isDoor} on_change={(isDoor) => set({ isDoor })} />
          {!form.isDoor && bars.length > 1 && (
            <Field label="At which bar">
              <IdSelect value={bar_id} rows={bars} none="Not one bar in particular" on_change={(barId) => set({ barId })} />
            </Field>
          )}
          <WriteNote text={write.note} />
          <SubmitRow error={error} busy={busy} submit={manager ? `Open with ${money(amount(form.float))}` : "Next"} on_cancel={on_close} />
        </form>
      )}
    </Modal>
  );
}

const COUNT_LABELS: Partial<Record<DrawerMethod, string>> = {
  CASH: "Leone cash in the drawer, float included",
  CASH_USD: "Dollars in the drawer, in dollars, float included",
};

interface CashUpProps {
  user: User;
  shift: Shift;
  on_close: () => void;
  on_closed: (shift: Shift) => void;
}

export function CashUpDialog({ user, shift, on_close, on_closed }: CashUpProps) {
  const lines = lines_to_count(shift);
  const manager = role_rules.manage(user.role);
  const [counts, set_counts] = useState<Record<string, string>>(() => Object.fromEntries(lines.map((l) => [l.method, ""])));
  const [note, set_note] = useState("");
  const [approving, set_approving] = useState(false);
  const [error, set_error] = useState<string | null>(null);
  const write = use_sure_write(set_error);
  const busy = write.busy;

  const close = (approval: Approval | null) =>
    write.post<Shift>(`/api/shifts/${shift.id}/close`, { counts: counts_body(counts), note, approval }, on_closed, {
      sending: "Closing the drawer…",
      // "already been cashed up": another device (or a lost answer) closed it; show its verdict
      reread: async () => {
        const now = await api.get<Shift>(`/api/shifts/${shift.id}`);
        if (now?.status === "CLOSED") on_closed(now);
      },
    });

  const next = () => {
    if (Object.values(counts).some((c) => c.trim() === "")) return set_error("Enter every count, even if it is 0.");
    set_error(null);
    if (manager) void close(null);
    else set_approving(true);
  };

  const title = shift.userId === user.id ? "Cash up my drawer" : `Cash up ${shift.userName}'s drawer`;
  return (
    <Modal title={title} narrow on_close={on_close}>
      {approving ? (
        <ApprovalStep busy={busy} error={error} note={write.note} on_approve={close} on_back={() => set_approving(false)}>
          A manager checks the count and closes the drawer.
        </ApprovalStep>
      ) : (
        <form class="form" noValidate onSubmit={handle_submit(next)}>
          <p class="muted">
            Count what is really there.{" "}
            {lines.length > 1 && "For mobile money and card, add up the phone's messages and the card slips."}
          </p>
          {lines.map((l) => (
            <Field key={l.method} label={COUNT_LABELS[l.method] ?? `${word(PAYMENT_METHOD_WORDS, l.method)} received`}>
              <input
                type="number"
                required
                min={0}
                step="any"
                value={counts[l.method]}
                onInput={(e) => set_counts((c) => ({ ...c, [l.method]: value_of(e) }))}
              />
            </Field>
          ))}
          <Field label="Note (optional)">
            <input
              maxLength={300}
              placeholder="e.g. a torn note, change borrowed from the bar"
              value={note}
              onInput={(e) => set_note(value_of(e))}
            />
          </Field>
          <WriteNote text={write.note} />
          <SubmitRow error={error} busy={busy} submit={manager ? "Close the drawer" : "Next"} on_cancel={on_close} />
        </form>
      )}
    </Modal>
  );
}
