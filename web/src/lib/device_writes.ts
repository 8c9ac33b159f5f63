// The person's writes on this device whose outcome they have not been shown: on their way, kept
// (the answer lost, the form or dialog left), and those that went through unseen, which hold back
// an identical confirm for a while. One place for every form, whichever way it sends.
//
// They are kept in device storage per person, so a reload or a tab the phone dropped forgets
// none of them: only what matches and names a write (its route, what it records, its reference,
// its news, when it was confirmed), never its body, which may hold a manager's PIN. What a
// person kept is read back only when that person signs in here.
import { make_client_ref } from "./outbox";
import { read_local, write_local } from "./storage";
import { create_store, use_store } from "./store";
import { confirm_clock, earlier_news, UNSHOWN_MS } from "./write_identity";

// One intent of a form sent with `post_once`: the reference its saves go under until it is saved
// or left, so saving the very same form again after a lost answer is that very save. `told`
// shows the form's own write found recorded in the background as if its answer had come; `held`
// replaces the form's "couldn't check" with the earlier write's news once it is found recorded.
export interface Intent {
  ref: string | null;
  key: string | null;
  told: ((answer: unknown) => void) | null;
  held: ((text: string) => boolean) | null;
}

// A write whose outcome is not known yet. `key`: what it records; `made`: when it was confirmed;
// `news`: its words without its answer. Only this page has its body (to fetch its first answer
// again) and its words for an answer. `left`: nobody waits for it on screen any more. `waiting`:
// a form held back while it couldn't be asked about, told in place once it is. `found`: a
// reading or its late answer showed it recorded.
export interface Kept {
  ref: string;
  url: string;
  key: string;
  made: number;
  person: number | null;
  news: string;
  body?: Record<string, unknown>;
  words?: (answer: unknown) => string;
  left?: boolean;
  intent?: Intent;
  waiting?: { intent: Intent; key: string; again: string };
  found: Promise<"found">;
  mark_found: () => void;
  // a form's sends of it still waiting for an answer, stopped once it is settled
  sends: Set<() => void>;
}

// Writes of the person that went through without being shown where they were confirmed.
interface Unshown {
  ref: string;
  key: string;
  person: number | null;
  text: string;
  made: number;
  // still named in the banner
  banner: boolean;
}

const kept = new Map<string, Kept>();
let unshown: Unshown[] = [];
// Who is signed in on this device.
export const who = { person: null as number | null };

// A write's words for its answer (null when it could not be fetched again).
export const news_of = (k: Kept, answer: unknown) => (k.words ? k.words(answer) : k.news);

function kept_write(w: Pick<Kept, "ref" | "url" | "key" | "made" | "person" | "news">): Kept {
  let mark_found!: () => void;
  const found = new Promise<"found">((done) => (mark_found = () => done("found")));
  return { ...w, found, mark_found, sends: new Set() };
}

// A new write of the person's, kept until its outcome is shown.
export function keep(url: string, body: Record<string, unknown>, key: string, words: (answer: unknown) => string, ref = make_client_ref()): Kept {
  const k = kept_write({ ref, url, key, made: confirm_clock.now(), person: who.person, news: words(null) });
  Object.assign(k, { body, words });
  kept.set(ref, k);
  save(k.person);
  return k;
}

export const kept_ref = (ref: string) => kept.get(ref);

// Done with a kept write: a send of it still waiting is stopped, so the form it held is free.
// True when this call forgot it (whoever settles it first tells it).
export function forget(k: Kept): boolean {
  for (const stop of k.sends) stop();
  if (kept.get(k.ref) !== k) return false;
  kept.delete(k.ref);
  save(k.person);
  return true;
}

// Nobody waits for it on screen any more: true when it is still to be settled.
export function mark_left(k: Kept): boolean {
  if (kept.get(k.ref) !== k) return false;
  k.left = true;
  return true;
}

// The person's left writes on a thing (a route), oldest first.
export const left_of = (url?: string) => [...kept.values()].filter((k) => k.left && (url === undefined || k.url === url) && k.person === who.person);

// What went through after its screen was gone, for the person to read.
export interface OutcomeNote {
  ref: string;
  text: string;
}
const outcome_store = create_store<OutcomeNote[]>([]);
export const use_outcome_notes = () => use_store(outcome_store);
export function dismiss_outcome(ref: string): void {
  outcome_store.set(outcome_store.get().filter((n) => n.ref !== ref));
  const u = unshown.find((x) => x.ref === ref);
  if (!u) return;
  u.banner = false;
  save(u.person);
}

// Those older than the hold are gone: nothing is held back by them any more.
const recent = <T extends { made: number }>(ws: T[]) => ws.filter((w) => w.made >= confirm_clock.now() - UNSHOWN_MS);

// The person's latest such write identical to this one, taken: it is told now, where the person
// confirms, so the tap after it is sent.
export function take_unshown(key: string): Unshown | undefined {
  unshown = recent(unshown);
  const found = [...unshown].reverse().find((u) => u.key === key && u.person === who.person);
  if (found) unshown = unshown.filter((u) => u !== found);
  save(who.person);
  return found;
}

// A kept write's news told where the person confirms, whoever settled it first: off the banner,
// and no longer holding back the next identical confirm.
export function told_here(ref: string): void {
  unshown = unshown.filter((u) => u.ref !== ref);
  dismiss_outcome(ref);
  save(who.person);
}

// Screens that show what kept writes change, read again when one is found recorded.
export const found_store = create_store<{ url: string } | null>(null);

// A kept write found recorded whose outcome its own place no longer shows: a form held back
// while it couldn't be asked about says it in place; otherwise the banner names it, and an
// identical confirm is held back.
export function tell_elsewhere(k: Kept, text: string): void {
  found_store.set({ url: k.url });
  if (k.person !== who.person) return;
  const w = k.waiting;
  if (w && w.intent.key === w.key && w.intent.ref === null && w.intent.held?.(earlier_news(text, w.again, k.made))) return;
  unshown = [...recent(unshown), { ref: k.ref, key: k.key, person: k.person, text, made: k.made, banner: true }];
  outcome_store.set([...outcome_store.get(), { ref: k.ref, text }]);
  save(k.person);
}

// Another person signs in: the banner is theirs, and what they kept here comes back.
export function sign_in(id: number | null): void {
  who.person = id;
  if (id !== null) load(id);
  const theirs = recent(unshown).filter((u) => u.person === id && u.banner);
  outcome_store.set(theirs.map(({ ref, text }) => ({ ref, text })));
}

// --- device storage, one entry per person ---

const store_key = (id: number) => `tapfold.writes.${id}`;
type StoredKept = Pick<Kept, "ref" | "url" | "key" | "made" | "news">;
type StoredUnshown = Omit<Unshown, "person">;

function save(id: number | null): void {
  if (id === null) return;
  const ks: StoredKept[] = [...kept.values()].filter((k) => k.person === id).map(({ ref, url, key, made, news }) => ({ ref, url, key, made, news }));
  const us: StoredUnshown[] = recent(unshown.filter((u) => u.person === id)).map(({ ref, key, text, made, banner }) => ({ ref, key, text, made, banner }));
  write_local(store_key(id), ks.length + us.length > 0 ? JSON.stringify({ kept: ks, unshown: us }) : null);
}

const is_text = (v: unknown): v is string => typeof v === "string";
const is_kept = (k: any): k is StoredKept => is_text(k?.ref) && is_text(k.url) && is_text(k.key) && typeof k.made === "number" && is_text(k.news);
const is_unshown = (u: any): u is StoredUnshown => is_text(u?.ref) && is_text(u.key) && is_text(u.text) && typeof u.made === "number" && typeof u.banner === "boolean";

// What the person kept here before a reload, left: it is asked about, told, and holds back the
// next identical confirm as if the page had never gone.
function load(id: number): void {
  let stored: { kept?: unknown; unshown?: unknown } | null = null;
  try {
    stored = JSON.parse(read_local(store_key(id)) ?? "null");
  } catch {
    // unreadable: nothing kept
  }
  const list = (v: unknown) => (Array.isArray(v) ? v : []);
  for (const s of recent(list(stored?.kept).filter(is_kept))) {
    if (kept.has(s.ref)) continue;
    const k = kept_write({ ref: s.ref, url: s.url, key: s.key, made: s.made, person: id, news: s.news });
    k.left = true;
    kept.set(k.ref, k);
  }
  for (const u of recent(list(stored?.unshown).filter(is_unshown))) {
    if (unshown.some((x) => x.ref === u.ref)) continue;
    unshown.push({ ...u, person: id });
  }
}

// A reload: this page's memory of the writes is gone, device storage stays (tests).
export function forget_page(): void {
  kept.clear();
  unshown = [];
  who.person = null;
  outcome_store.set([]);
}
