// Staff accounts: add people, set their job and PIN, and deactivate those who leave. Nobody is
// deleted, so every past order keeps its name.
import { useState } from "preact/hooks";
import type { User } from "../../app/session";
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { use_read } from "../../lib/read";
import { ROLES, type Role } from "../../lib/roles";
import { ROLE_WORDS, word } from "../../lib/words";
import { EditForm, use_edit } from "../../ui/EditForm";
import { Check, Done, ErrorLine, Field, value_of } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { ReadFailed } from "../../ui/ReadFailed";
import { PinField } from "./PinField";

interface UserRecord {
  id: number;
  name: string;
  role: Role;
  canEditPrices: boolean;
  active: boolean;
}

export const JOB_DESCRIPTIONS: Record<Role, string> = {
  ADMIN: "Everything: menu, prices, staff, settings, reports, approving voids.",
  MANAGER: "Approves voids and discounts, voids payments, sees reports. Changes prices only if you tick the box below.",
  CASHIER: "Takes payments, prints bills and receipts, sees the sales list. Can't void or edit the menu.",
  WAITER: "Opens tables and tabs, adds items, sends orders, prints the bill. Takes payment only if Settings allow it.",
  BARTENDER: "Bar-counter orders and their payments.",
  KITCHEN: "Signs in to the kitchen screen. Nothing to do with money.",
};

interface PersonFields {
  name: string;
  pin: string;
  role: Role;
  canEditPrices: boolean;
  active: boolean;
}

const blank = (): PersonFields => ({ name: "", pin: "", role: "WAITER", canEditPrices: false, active: true });

const job_of = (u: UserRecord) =>
  word(ROLE_WORDS, u.role) + (u.role === "MANAGER" && u.canEditPrices ? " · may change prices" : "");

export function StaffScreen({ user }: { user: User }) {
  const people = use_read<UserRecord[]>("/api/users");
  const [error, set_error] = useState<string | null>(null);
  const [notice, set_notice] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);
  const edit = use_edit(blank);
  const { form, set, editing } = edit;

  // Every change ends with the list read again, whether it went through or not.
  const change = async (work: () => Promise<unknown>) => {
    set_notice(null);
    const ok = await run(work);
    people.reload();
    return ok;
  };

  const save = () =>
    change(async () => {
      const canEditPrices = form.role === "MANAGER" && form.canEditPrices;
      if (!editing) {
        const added = await api.post<UserRecord>("/api/users", { name: form.name, pin: form.pin, role: form.role, canEditPrices });
        set_notice(`${added?.name ?? form.name} can now sign in with their PIN.`);
      } else {
        const pin = form.pin ? { pin: form.pin } : {};
        const body = { name: form.name, role: form.role, canEditPrices, active: form.active, ...pin };
        const saved = await api.put<UserRecord>(`/api/users/${editing.id}`, body);
        if (form.pin) set_notice(`${saved?.name ?? form.name}'s PIN has been reset.`);
      }
      edit.reset();
    });

  const switch_active = (u: UserRecord) =>
    change(() =>
      api.put(`/api/users/${u.id}`, { name: u.name, role: u.role, canEditPrices: u.canEditPrices, active: !u.active }),
    );

  return (
    <section class="screen">
      <PageTitle icon="users">Staff</PageTitle>
      <p class="muted">
        Everyone signs in with their own name and 4-digit PIN, so every order, void and payment shows who did it. Never
        share PINs.
      </p>
      <ErrorLine text={error} />
      <Done text={notice} />
      {people.error && <ReadFailed message={people.error} on_retry={people.reload} />}
      {people.data && (
        <table class="table">
          <thead>
            <tr>
              <th>Name</th>
              <th>Job</th>
              <th>Status</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {people.data.map((u) => (
              <tr key={u.id} class={u.active ? undefined : "voided"}>
                <td>
                  {u.name}
                  {u.id === user.id && <span class="muted small"> (you)</span>}
                </td>
                <td>{job_of(u)}</td>
                <td>{u.active ? "Active" : "Deactivated"}</td>
                <td class="row-buttons">
                  <button
                    type="button"
                    class="button small"
                    onClick={() => edit.edit(u, { name: u.name, pin: "", role: u.role, canEditPrices: u.canEditPrices, active: u.active })}
                  >
                    Edit
                  </button>
                  {u.id !== user.id && (
                    <button type="button" class="button small" disabled={busy} onClick={() => void switch_active(u)}>
                      {u.active ? "Deactivate" : "Reactivate"}
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <EditForm title="Add a member of staff" editing={editing} busy={busy} on_submit={save} on_cancel={edit.reset}>
        <Field label="Name (as shown on the sign-in screen)">
          <input required value={form.name} onInput={(e) => set({ name: value_of(e) })} />
        </Field>
        <PinField
          label={editing ? "New PIN (leave blank to keep the current one)" : "PIN (4 digits)"}
          required={!editing}
          value={form.pin}
          on_change={(pin) => set({ pin })}
        />
        <Field label="Job" help={JOB_DESCRIPTIONS[form.role]}>
          <select value={form.role} onChange={(e) => set({ role: value_of(e) as Role })}>
            {ROLES.map((r) => (
              <option key={r} value={r}>
                {ROLE_WORDS[r]}
              </option>
            ))}
          </select>
        </Field>
        {form.role === "MANAGER" && (
          <Check
            label="May change the menu and prices"
            checked={form.canEditPrices}
            on_change={(canEditPrices) => set({ canEditPrices })}
          />
        )}
      </EditForm>
    </section>
  );
}
