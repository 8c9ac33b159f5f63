// The first screen of every device: tap your name, type your PIN.
import { useState } from "preact/hooks";
import { check_session, log_in, use_session } from "../app/session";
import { as_sentence, disk_full } from "../lib/connectivity";
import { kept_count } from "../lib/kept_lines";
import { use_read } from "../lib/read";
import type { Role } from "../lib/roles";
import { ROLE_WORDS, word } from "../lib/words";
import { Icon } from "../ui/icons";
import { Logo } from "../ui/Logo";
import { PinPad } from "../ui/PinPad";
import { ReadFailed } from "../ui/ReadFailed";
import { use_logo } from "../lib/venue";
import { greeting, initials } from "./greeting";
import { StaffResetPanel } from "./StaffResetPanel";

interface StaffTile {
  id: number;
  name: string;
  role: Role;
}

export const WIFI_MESSAGE = "Can't reach the main computer. Check that you are on the venue's WiFi.";
export const WRONG_PIN_MESSAGE = "That PIN isn't right.";
export const TOO_MANY_MESSAGE = "Too many wrong PINs. Wait a few minutes and try again.";
// Anything else (a server fault) is not the person's PIN, so it is not blamed on it.
export const NOT_SIGNED_IN_MESSAGE = "The main computer couldn't sign you in. Try again.";

// A full disk on the main computer is named: nobody signs in until someone frees space.
export function sign_in_message(status: number | null): string {
  if (status === null) return WIFI_MESSAGE;
  if (status === 401) return WRONG_PIN_MESSAGE;
  if (status === 429) return TOO_MANY_MESSAGE;
  const full = disk_full();
  if (status === 500 && full) return as_sentence(full);
  return NOT_SIGNED_IN_MESSAGE;
}

const FEATURES: [string, string][] = [
  ["Orders", "Tables, counter, takeaway, tabs"],
  ["Kitchen & bar", "Every item to its station"],
  ["Bills", "Cash, Orange Money, Afrimoney, card"],
  ["No leakage", "Every void needs a manager"],
];

function VenuePanel({ name, tagline }: { name: string; tagline: string }) {
  const logo = use_logo();
  return (
    <aside class="venue-panel">
      {logo ? <Logo height={88} tile /> : <div class="monogram">{initials(name)}</div>}
      <h1 class="venue-name">{name}</h1>
      {tagline && <p class="tagline">“{tagline}”</p>}
      <p>Every drink and plate tied to an order, a waiter and a payment.</p>
      <ul class="features">
        {FEATURES.map(([title, text], i) => (
          <li key={title} style={{ animationDelay: `${0.1 + i * 0.08}s` }}>
            <strong>{title}</strong>
            <span>{text}</span>
          </li>
        ))}
      </ul>
      <footer class="venue-foot">
        <strong>Tapfold</strong>
        <span>Connected to the main computer</span>
      </footer>
    </aside>
  );
}

// The screen's reads skip the 503 retry: a failure shows at once, with "Try again".
const AT_ONCE = { retry_503: false } as const;

export function SignInScreen({ on_signed_in }: { on_signed_in: () => void | Promise<void> }) {
  const branding = use_read<{ venueName?: string; tagline?: string }>("/api/settings/branding", AT_ONCE).data;
  const staff = use_read<StaffTile[]>("/auth/staff", AT_ONCE);
  const session = use_session();
  const [chosen, set_chosen] = useState<StaffTile | null>(null);
  const [error, set_error] = useState<string | null>(null);
  const [busy, set_busy] = useState(false);
  const [resetting, set_resetting] = useState(false);

  const sign_in = async (pin: string) => {
    if (!chosen) return;
    set_busy(true);
    set_error(null);
    const status = await log_in(chosen.id, pin);
    if (status === 0) await on_signed_in();
    else set_error(sign_in_message(status));
    set_busy(false);
  };

  // Reads that failed: the staff list, or who-am-I after a boot or a right PIN. One "Try again"
  // tries each of them again.
  const read_failure =
    staff.error || session.failed
      ? {
          message: staff.error ? WIFI_MESSAGE : sign_in_message(session.failed!.status),
          retry: () => {
            if (staff.error) staff.reload();
            if (session.failed) void check_session();
          },
        }
      : null;

  const open_reset = (open: boolean) => {
    set_error(null);
    set_resetting(open);
  };

  const venue_name = branding?.venueName?.trim() || "Tapfold";
  const now = greeting(new Date().getHours());

  return (
    <div class="signin">
      <VenuePanel name={venue_name} tagline={branding?.tagline?.trim() ?? ""} />
      <div class="signin-side">
        <div class="card signin-card">
          {resetting ? (
            <StaffResetPanel on_back={() => open_reset(false)} />
          ) : (
            <>
              <p class="greeting">
                <Icon name={now.sky} size={22} /> {now.text}
              </p>
              {chosen ? (
                <div class="pin-step">
                  <button
                    type="button"
                    class="link"
                    onClick={() => {
                      set_chosen(null);
                      set_error(null);
                    }}
                  >
                    Not {chosen.name}?
                  </button>
                  <h2>{chosen.name}</h2>
                  <p class="muted">Enter your 4-digit PIN.</p>
                  <KeptLine count={kept_count(chosen.id)} />
                  <PinPad on_complete={sign_in} disabled={busy} reset_key={error} />
                </div>
              ) : (
                <>
                  <h2>Who's signing in?</h2>
                  <p class="muted">Tap your name.</p>
                  <div class="staff-tiles">
                    {(Array.isArray(staff.data) ? staff.data : []).map((s) => (
                      <button key={s.id} type="button" class="staff-tile" onClick={() => set_chosen(s)}>
                        <span class="avatar">{initials(s.name)}</span>
                        <span class="staff-name">{s.name}</span>
                        <span class="muted small">{word(ROLE_WORDS, s.role)}</span>
                      </button>
                    ))}
                  </div>
                  <button type="button" class="link small" onClick={() => open_reset(true)}>
                    Forgot the admin's PIN? Get help from Zelwyn
                  </button>
                </>
              )}
            </>
          )}
        </div>
        {!resetting &&
          (error ? (
            <p class="error signin-error" role="alert">
              <Icon name="alert" size={18} /> {error}
            </p>
          ) : (
            read_failure && <ReadFailed message={read_failure.message} on_retry={read_failure.retry} />
          ))}
      </div>
    </div>
  );
}

// Unsent lines the person tapped before being signed out on this device wait for them.
function KeptLine({ count }: { count: number }) {
  if (count <= 0) return null;
  return <p class="kept-items">{count === 1 ? "1 item you tapped is kept for you" : `${count} items you tapped are kept for you`}</p>;
}
