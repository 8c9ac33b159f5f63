// "My PIN": the signed-in person changes their own PIN, and chooses this device's bar.
import { useState } from "preact/hooks";
import type { User } from "../../app/session";
import { api } from "../../lib/api";
import { use_action } from "../../lib/action";
import { ROLE_WORDS, word } from "../../lib/words";
import { Done, ErrorLine, handle_submit } from "../../ui/form";
import { PageTitle } from "../../ui/PageTitle";
import { DeviceBarCard } from "./DeviceBarCard";
import { PinField } from "./PinField";

export const MISMATCH = "The two new PINs don't match.";
export const TOO_EASY = "Choose a PIN that's harder to guess than that.";

// The device's own checks; the first-run PIN is the server's to refuse, as only it knows it.
export function new_pin_problem(pin: string, again: string): string | null {
  if (pin !== again) return MISMATCH;
  if (/^(\d)\1{3}$/.test(pin)) return TOO_EASY;
  return null;
}

const EMPTY = { current: "", next: "", again: "" };

export function AccountScreen({ user, on_changed }: { user: User; on_changed: () => unknown }) {
  const [pins, set_pins] = useState(EMPTY);
  const [error, set_error] = useState<string | null>(null);
  const [notice, set_notice] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);

  const change = async () => {
    set_notice(null);
    const problem = new_pin_problem(pins.next, pins.again);
    if (problem) return set_error(problem);
    const ok = await run(() => api.post("/auth/pin", { currentPin: pins.current, newPin: pins.next }));
    if (!ok) return;
    set_pins(EMPTY);
    set_notice("Your PIN has been changed.");
    await on_changed();
  };

  return (
    <section class="screen">
      <PageTitle icon="key">My PIN</PageTitle>
      <p class="muted">
        Signed in as {user.name} · {word(ROLE_WORDS, user.role)}
      </p>
      {user.defaultPin && (
        <p class="warning" role="alert">
          This account still has the first-run PIN. Change it now.
        </p>
      )}
      <form class="card form narrow" onSubmit={handle_submit(change)}>
        <h2>Change my PIN</h2>
        <PinField label="Current PIN" value={pins.current} on_change={(current) => set_pins({ ...pins, current })} />
        <PinField label="New PIN (4 digits)" value={pins.next} on_change={(next) => set_pins({ ...pins, next })} />
        <PinField label="New PIN again" value={pins.again} on_change={(again) => set_pins({ ...pins, again })} />
        <ErrorLine text={error} />
        <Done text={notice} />
        <div class="actions">
          <button type="submit" class="button primary" disabled={busy}>
            Change PIN
          </button>
        </div>
      </form>
      <DeviceBarCard />
    </section>
  );
}
