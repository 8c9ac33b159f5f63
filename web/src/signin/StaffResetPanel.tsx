// The night no Admin can sign in: the maker sends a one-time reset, and the person at the main
// computer sets a new Admin PIN.
import { useEffect, useState } from "preact/hooks";
import { call_words, contact_lines, use_maker } from "../frame/maker";
import { send, UnreachableError } from "../lib/api";
import { use_read } from "../lib/read";
import { PinPad } from "../ui/PinPad";

interface RecoveryState {
  available: boolean;
  request: { code: string; state: "waiting" | "ready" | "used" | "expired"; until: number } | null;
  admins: { id: number; name: string }[];
}

const UNREACHABLE = new UnreachableError().message;

// Its own small request routine: the server's error text as it comes, or the unreachable
// sentence when there is none.
async function call<T>(url: string, body?: unknown, signal?: AbortSignal): Promise<T | undefined> {
  const { res, text } = await send(body === undefined ? "GET" : "POST", url, body, { signal });
  if (!res.ok) {
    let message = UNREACHABLE;
    try {
      const b = JSON.parse(text);
      if (typeof b?.error === "string") message = b.error;
    } catch {
      // no error text
    }
    throw new Error(message);
  }
  return res.status !== 204 && text.trim() ? (JSON.parse(text) as T) : undefined;
}

const until_text = (until: number) =>
  new Date(until * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

export function StaffResetPanel({ on_back }: { on_back: () => void }) {
  const maker = use_maker();
  const read = use_read<RecoveryState>("/auth/recovery", {
    every_ms: 5000,
    load: (url, signal) => call<RecoveryState>(url, undefined, signal),
  });
  // A request or cancel answers with the new state, shown until the next reading.
  const [answered, set_answered] = useState<RecoveryState | null>(null);
  useEffect(() => set_answered(null), [read.data]);
  const state = answered ?? read.data;
  const [written_error, set_error] = useState<string | null>(null);
  const error = written_error ?? read.error;
  const [busy, set_busy] = useState(false);
  const [admin, set_admin] = useState<{ id: number; name: string } | null>(null);
  const [first_pin, set_first_pin] = useState<string | null>(null);
  const [saved_for, set_saved_for] = useState<string | null>(null);

  const choose = (a: { id: number; name: string } | null) => {
    set_admin(a);
    set_first_pin(null);
    set_error(null);
  };

  const write = async (url: string, body?: unknown) => {
    set_busy(true);
    set_error(null);
    try {
      const s = await call<RecoveryState>(url, body ?? {});
      if (s) set_answered(s);
      // a reading already under way began before this change: it gives way to a fresh one
      read.reload();
      return true;
    } catch (e) {
      set_error((e as Error).message);
      return false;
    } finally {
      set_busy(false);
    }
  };

  const pin_entered = async (pin: string) => {
    if (!admin) return;
    if (first_pin === null) {
      set_first_pin(pin);
      set_error(null);
      return;
    }
    set_first_pin(null);
    if (pin !== first_pin) {
      set_error("The two PINs didn't match. Enter the new PIN again.");
      return;
    }
    if (await write("/auth/recovery/reset", { userId: admin.id, newPin: pin })) set_saved_for(admin.name);
  };

  const cancel = (label: string) => (
    <button type="button" class="link" disabled={busy} onClick={() => write("/auth/recovery/cancel")}>
      {label}
    </button>
  );

  const body = () => {
    if (saved_for !== null)
      return (
        <>
          <p>The new PIN for {saved_for} is saved. Sign in with it now.</p>
          <button type="button" class="button primary" onClick={on_back}>
            Back to sign in
          </button>
        </>
      );
    if (state === null) return <p class="muted">Loading…</p>;
    if (!state.available)
      return (
        <p>
          The Zelwyn connection isn't running on this computer. Restart Tapfold on the main computer, then try again.
        </p>
      );
    const request = state.request;
    if (request?.state === "waiting")
      return (
        <>
          <p>{call_words(maker)}</p>
          {contact_lines(maker).length > (maker.phone ? 1 : 0) && (
            <p class="muted small">{contact_lines(maker).filter((c) => c !== maker.phone).join(" · ")}</p>
          )}
          <p class="reset-code">{request.code}</p>
          <p class="muted small">
            Keep this page open: it changes by itself when Zelwyn sends the reset. The code works until{" "}
            {until_text(request.until)}.
          </p>
          {cancel("Cancel the request")}
        </>
      );
    if (request?.state === "ready" && !admin)
      return (
        <>
          <p>
            Zelwyn sent the reset. Which Admin account gets a new PIN? You can do this once, until{" "}
            {until_text(request.until)}.
          </p>
          <div class="staff-tiles">
            {state.admins.map((a) => (
              <button key={a.id} type="button" class="staff-tile" disabled={busy} onClick={() => choose(a)}>
                <span class="staff-name">{a.name}</span>
                <span class="muted small">Admin</span>
              </button>
            ))}
          </div>
          {cancel("Not now")}
        </>
      );
    if (request?.state === "ready" && admin)
      return (
        <>
          <button type="button" class="link" disabled={busy} onClick={() => choose(null)}>
            Not {admin.name}?
          </button>
          <p>{first_pin === null ? `Enter a new 4-digit PIN for ${admin.name}.` : "Enter the same PIN again."}</p>
          <PinPad key={first_pin === null ? "first" : "again"} on_complete={pin_entered} disabled={busy} reset_key={error} />
        </>
      );
    return (
      <>
        <p>
          If no Admin can sign in, Zelwyn can send a one-time reset. You get a code to read to them on the phone. Once
          they have checked who you are, you set a new Admin PIN here.
        </p>
        {request?.state === "expired" && <p class="muted">The last code ran out. Get a new one.</p>}
        <button type="button" class="button primary" disabled={busy} onClick={() => write("/auth/recovery/request")}>
          Get a code
        </button>
      </>
    );
  };

  return (
    <div class="reset-panel">
      <h2>Help from Zelwyn</h2>
      {saved_for === null && (
        <button type="button" class="link" onClick={on_back}>
          Back to sign in
        </button>
      )}
      {body()}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
