// The words of the Zelwyn connection page, worked out from the link's status records.
import type { HubStatus, UpdateStatus } from "../../frame/hub";
import { word, type Words } from "../../lib/words";

export interface HelpEntry {
  at: number;
  kind?: string;
  what: string;
  fix_id?: string | null;
  outcome: string;
  by?: string | null;
  detail?: string | null;
}

export const STATUS_EVERY_MS = 10_000;

// A fix this PC refused, by its true reason: nobody here was asked about it.
const REFUSALS: Words = {
  rejected: "Refused: not signed by Zelwyn",
  replayed: "Refused: already used once",
  out_of_date: "Refused: out of date",
  other_install: "Refused: for another install",
  wrong_kind: "Refused: the wrong kind of fix",
  damaged: "Refused: damaged",
  newer: "Refused: needs a newer Tapfold",
  other_request: "Refused: no matching request on this PC",
};

export const OUTCOME_WORDS: Words = {
  waiting: "Waiting for your answer",
  allowed: "Allowed, running",
  snoozed: "Asked again in 10 minutes",
  refused: "You said Not now",
  expired: "Not answered in time",
  done: "Done",
  failed: "Didn't work",
  not_supported: "Not possible here",
  ...REFUSALS,
};

export const outcome_words = (outcome: string) => word(OUTCOME_WORDS, outcome);

// Day, short month and time; "never" for none; an unreadable time as it came.
export function short_time(text: string | null | undefined): string {
  if (!text) return "never";
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return d.toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
}

// "When" of the help log: medium date, short time.
export const log_time = (at: number) =>
  new Date(at * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

export function status_words(s: HubStatus): string {
  if (!s.enabled) return "Switched off: this PC makes no calls to Zelwyn.";
  const agent = s.agent;
  if (!agent) return "Didn't start on this PC. Restart Tapfold.";
  switch (agent.state) {
    case "connected":
      return "Connected";
    case "never_connected":
      return "Not connected yet: the first check-in is 30 seconds after Tapfold starts.";
    case "offline":
      return `Offline since ${short_time(agent.since)}. Tapfold works as normal; anything waiting goes when the PC is next online.`;
    case "disconnected":
      return `Zelwyn stopped accepting this PC (${agent.reason ?? ""}). Press Reconnect.`;
    default:
      return "Switched off";
  }
}

// Offline and disconnected are shown in red while the link is on.
export const status_is_bad = (s: HubStatus) =>
  s.enabled && s.agent !== null && (s.agent.state === "offline" || s.agent.state === "disconnected");

// "—" without an agent, and when the PC can't count what waits.
export const waiting_words = (s: HubStatus) =>
  s.agent && s.agent.waiting !== null ? `${s.agent.waiting} item${s.agent.waiting === 1 ? "" : "s"}` : "—";

// The agent's last error, only while the link is on and not connected.
export const last_problem = (s: HubStatus) =>
  s.enabled && s.agent && s.agent.state !== "connected" ? s.agent.last_error || null : null;

export function check_in_wait_words(seconds: number): string | null {
  if (seconds <= 0) return null;
  const minutes = Math.max(1, Math.ceil(seconds / 60));
  return `Check in now is ready again in ${minutes} ${minutes === 1 ? "minute" : "minutes"} (at most one check-in every 5 minutes).`;
}

export function help_sent_words(goes: string | undefined): string {
  switch (goes) {
    case "now":
      return "Sending to Zelwyn now. They'll be in touch.";
    case "next":
      return "Kept on this PC: it goes to Zelwyn with the next check-in, within 15 minutes.";
    case "online":
      return "Kept on this PC: it goes to Zelwyn when the PC is next online.";
    default:
      return "Kept on this PC: it goes to Zelwyn once Connect to Zelwyn is switched on.";
  }
}

// Yes only for a fix that waited for an answer here: a backup runs without asking, and a refused
// fix was never put to anyone.
export function asked_words(e: HelpEntry): string {
  if (!e.fix_id || e.kind === "fix.backup_now" || e.outcome === "not_supported" || word(REFUSALS, e.outcome) !== e.outcome)
    return "No";
  return e.by ? `Yes, ${e.by}` : "Yes";
}

export const address_saved_words = (url: string) => (url.trim() ? "Post office address saved." : "Back to the built-in address.");

export function download_percent(u: UpdateStatus): number {
  return u.total ? Math.floor(((u.done ?? 0) / u.total) * 100) : 0;
}

export const update_name = (u: UpdateStatus) => (u.rollback ? `Going back to ${u.version}` : `Update ${u.version}`);

export const install_question = (version: string, going_back: boolean) =>
  `Ready to ${going_back ? `go back to Tapfold ${version}` : `install Tapfold ${version}`}?\n` +
  'Tapfold makes a backup first. Then Windows asks "Do you want to allow this app to make changes?": answer Yes. ' +
  "Tapfold closes and opens again by itself in a minute or two. Phones and tablets reconnect on their own.";

export const installing_words = (backup: string, version: string) =>
  `Backup made (${backup}). Installing ${version}: answer Yes on the Windows prompt. Tapfold will close and open again.`;
