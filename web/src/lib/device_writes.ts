// The person's writes on this device whose outcome they have not been shown: on their way, kept
// (the answer lost, the form or dialog left), and those that went through unseen, which hold back
// an identical confirm for a while. One place for every form, whichever way it sends.
//
// They are kept in device storage per person, so a reload or a tab the phone dropped forgets
// none of them: only what matches and names a write (its route, what it records, its reference,
// its news, when it was confirmed), never its body, which may hold a manager's PIN. What a
// person kept is read back only when that person signs in here. The record is one for all the
// person's tabs: each change re-reads it and changes only its own entry, each tab follows the
// others' changes through the storage event, and a write another tab kept is asked about here
// once no tab answers for it any more (the tab that sent it holds a Web Lock named after it). No
// write is asked about, by any tab, before its send time is over. A write found recorded while
// another person is signed in stays its own person's; one found not recorded is told to them too.
import { WRITE_TIMEOUT_MS } from "./api";
import { tabs_share_locks, with_lock } from "./locks";
import { read_local, write_local } from "./storage";
import { make_client_ref } from "./outbox";
import { create_store, use_store } from "./store";
import { confirm_clock, earlier_news, UNSHOWN_MS } from "./write_identity";

// One intent of a form sent with `post_once`: the reference its saves go under until it is saved
// or left, so saving the very same form again after a lost answer is that very save. `told`
// shows the form's own write found recorded in the background as if its answer had come, with
// its news; `held` replaces the form's "couldn't check" with the earlier write's news once it is
// found recorded.
export interface Intent {
  ref: string | null;
  key: string | null;
  told: ((answer: unknown, text: string) => void) | null;
  held: ((text: string) => boolean) | null;
}

// A write whose outcome is not known yet. `key`: what it records; `made`: when it was confirmed;
// `news`: its words without its answer. Only this page has its body (to fetch its first answer
// again) and its words for an answer. `left`: nobody waits for it on screen any more. `away`:
// another tab of the person kept it and may still wait for it: an identical confirm here settles
// it first, once no tab answers for it (`free`), and is asked about in the background only then. `waiting`:
// a form held back while it couldn't be asked about, told in place once it is. `found`: a
// reading or its late answer showed it recorded. `stored`: device storage took it.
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
  away?: boolean;
  // settles once no tab answers for it any more (one kept away), or once it is gone from here
  free?: Promise<void>;
  intent?: Intent;
  waiting?: { intent: Intent; key: string; again: string };
  found: Promise<"found">;
  mark_found: () => void;
  // a form's sends of it still waiting for an answer, stopped once it is settled
  sends: Set<() => void>;
  stored?: boolean;
  // lets go of the lock by which this page answers for it
  release?: () => void;
  // none of its requests is on its way any more: the last got no answer (out of reach, or past
  // its deadline), or another tab settled it
  over?: boolean;
  // when it was sent again under its reference, if it was
  sent?: number;
  // settles once it is gone from this page
  gone: Promise<void>;
  end: () => void;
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
  stored?: boolean;
  // found not recorded: told, but holding nothing back
  lost?: boolean;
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
  let end!: () => void;
  const gone = new Promise<void>((done) => (end = done));
  return { ...w, found, mark_found, sends: new Set(), gone, end };
}

// How long a write's request may take to reach the main computer: its deadline. Tests shorten it.
export const send_time = { ms: WRITE_TIMEOUT_MS };

// How long the write's request may still reach the main computer, whatever became of its form
// or page meanwhile: an ask before then would close a write still on its way.
export const send_time_left = (k: Kept) => (k.over ? 0 : (k.sent ?? k.made) + send_time.ms - confirm_clock.now());

// The person's writes that may still reach the main computer, each settling once it is settled or
// its send time is over. A Lock waits for them, so the session a write went under still takes it.
export const sent_out = (id: number) =>
  [...kept.values()].filter((k) => k.person === id && send_time_left(k) > 0).map((k) => Promise.race([k.gone, new Promise((d) => setTimeout(d, send_time_left(k)))]));

// While this page answers for a write it holds the write's lock, and only then is the write in
// device storage: another tab of the person that learns of it leaves it to this page, and takes
// it up once this page forgot it or is gone.
const lock_of = (ref: string) => `tapfold.write.${ref}`;

// A new write of the person's, kept until its outcome is shown.
export function keep(url: string, body: Record<string, unknown>, key: string, words: (answer: unknown) => string, ref = make_client_ref()): Kept {
  const k = kept_write({ ref, url, key, made: confirm_clock.now(), person: who.person, news: words(null) });
  Object.assign(k, { body, words });
  kept.set(ref, k);
  let free!: () => void;
  const freed = new Promise<void>((done) => (free = done));
  k.release = () => {
    k.release = undefined;
    free();
  };
  void with_lock(lock_of(ref), () => {
    if (kept.get(ref) !== k) return;
    store_kept(k);
    return freed;
  });
  return k;
}

export const kept_ref = (ref: string) => kept.get(ref);

// Done with a kept write: a send of it still waiting is stopped, so the form it held is free.
// True when this call forgot it (whoever settles it first tells it).
export function forget(k: Kept): boolean {
  for (const stop of k.sends) stop();
  if (kept.get(k.ref) !== k) return false;
  kept.delete(k.ref);
  change(k.person, (r) => ({ ...r, kept: without(r.kept, k.ref) }));
  k.release?.();
  let_free(k);
  k.end();
  return true;
}

// Nobody waits for it on screen any more: true when it is still to be settled.
export function mark_left(k: Kept): boolean {
  if (kept.get(k.ref) !== k) return false;
  k.left = true;
  return true;
}

const own = (k: Kept) => k.left && k.person === who.person;
// The person's left writes on a thing (a route), oldest first, as the next confirm there settles
// them: also those another tab kept.
export const left_of = (url: string) => [...kept.values()].filter((k) => own(k) && k.url === url);
// The person's left writes that no tab answers for: this page asks about them.
export const to_ask = () => [...kept.values()].filter((k) => own(k) && !k.away);

// What went through after its screen was gone, for the person to read.
export interface OutcomeNote {
  ref: string;
  text: string;
}
const outcome_store = create_store<OutcomeNote[]>([]);
export const use_outcome_notes = () => use_store(outcome_store);
const show_notes = () => outcome_store.set(unshown.filter((u) => u.person === who.person && u.banner).map(({ ref, text }) => ({ ref, text })));

export function dismiss_outcome(ref: string): void {
  const u = unshown.find((x) => x.ref === ref);
  if (!u) return;
  u.banner = false;
  store_unshown(u);
  show_notes();
}

// Those older than the hold are gone: nothing is held back by them any more.
const is_recent = (w: { made: number }) => w.made >= confirm_clock.now() - UNSHOWN_MS;
const recent = <T extends { made: number }>(ws: T[]) => ws.filter(is_recent);

function drop_unshown(u: Unshown): void {
  unshown = unshown.filter((x) => x !== u);
  change(u.person, (r) => ({ ...r, unshown: without(r.unshown, u.ref) }));
  show_notes();
}

// The person's latest such write identical to this one, taken: it is told now, where the person
// confirms, so the tap after it is sent.
export function take_unshown(key: string): Unshown | undefined {
  const found = [...unshown].reverse().find((u) => is_recent(u) && u.key === key && u.person === who.person);
  if (found) drop_unshown(found);
  // one not recorded is done again now
  return found?.lost ? undefined : found;
}

// A kept write's news told where the person confirms, whoever settled it first: off the banner,
// and no longer holding back the next identical confirm.
export function told_here(ref: string): void {
  const u = unshown.find((x) => x.ref === ref && x.person === who.person);
  if (u) drop_unshown(u);
}

// Screens that show what kept writes change, read again when one is found recorded.
export const found_store = create_store<{ url: string } | null>(null);

// A kept write found recorded whose outcome its own place no longer shows: a form held back
// while it couldn't be asked about says it in place; otherwise the banner names it, and an
// identical confirm is held back. One found while another person is signed in waits for its own
// person: their banner names it once they are back, and it holds their identical confirm.
export function tell_elsewhere(k: Kept, text: string): void {
  found_store.set({ url: k.url });
  const mine = k.person === who.person;
  const w = k.waiting;
  if (mine && w && w.intent.key === w.key && w.intent.ref === null && w.intent.held?.(earlier_news(text, w.again, k.made))) return;
  to_banner(k, text);
}

// The words for a kept write found not recorded: "The Le45,000 cash payment on #3 was not
// recorded — try it again".
export const lost_news = (k: Kept) => `${k.news.split(/ (?:went through|was saved)/)[0]} was not recorded — try it again`;

// A kept write found not recorded (an ask, or refused as its session ended) whose form no longer
// shows it: the person's banner names it, now or when they next sign in here.
export const tell_lost = (k: Kept) => to_banner(k, lost_news(k), true);

function to_banner(k: Kept, text: string, lost?: boolean): void {
  const u: Unshown = { ref: k.ref, key: k.key, person: k.person, text, made: k.made, banner: true, lost };
  unshown = [...unshown.filter((x) => x.ref !== u.ref && (x.banner || is_recent(x))), u];
  store_unshown(u);
  show_notes();
}

// Another person signs in: the banner is theirs, and what they kept here comes back.
export function sign_in(id: number | null): void {
  who.person = id;
  // notes older than the hold are not said again
  unshown = unshown.filter((u) => u.person !== id || is_recent(u));
  if (id !== null) follow(id);
  show_notes();
}

// --- device storage, one record per person, shared by their tabs ---

const store_key = (id: number) => `tapfold.writes.${id}`;
type StoredKept = Pick<Kept, "ref" | "url" | "key" | "made" | "news">;
type StoredUnshown = Pick<Unshown, "ref" | "key" | "text" | "made" | "banner" | "lost">;
// A write another tab sent that an ask here found not recorded, so its reference is closed: should
// its own request still arrive, it is refused, and its tab is told of the identical write that went
// through since (`text`), if one did.
interface Closed {
  ref: string;
  key: string;
  made: number;
  text: string | null;
}
interface Stored {
  kept: StoredKept[];
  unshown: StoredUnshown[];
  closed: Closed[];
}

const is_text = (v: unknown): v is string => typeof v === "string";
const is_kept = (k: any): k is StoredKept => is_text(k?.ref) && is_text(k.url) && is_text(k.key) && typeof k.made === "number" && is_text(k.news);
const is_unshown = (u: any): u is StoredUnshown => is_text(u?.ref) && is_text(u.key) && is_text(u.text) && typeof u.made === "number" && typeof u.banner === "boolean";
const is_closed = (c: any): c is Closed => is_text(c?.ref) && is_text(c.key) && typeof c.made === "number" && (c.text === null || is_text(c.text));
const without = <T extends { ref: string }>(list: T[], ref: string) => list.filter((e) => e.ref !== ref);

// The person's record as their tabs left it; unreadable gives nothing kept.
function stored(id: number): Stored {
  let s: { kept?: unknown; unshown?: unknown; closed?: unknown } | null = null;
  try {
    s = JSON.parse(read_local(store_key(id)) ?? "null");
  } catch {
    // unreadable: nothing kept
  }
  const list = (v: unknown) => (Array.isArray(v) ? v : []);
  return { kept: list(s?.kept).filter(is_kept), unshown: recent(list(s?.unshown).filter(is_unshown)), closed: recent(list(s?.closed).filter(is_closed)) };
}

// Each change starts from the record as every tab of the person left it and changes only its
// own entry, so one tab never undoes another's. False when storage refused it.
function change(id: number | null, edit: (r: Stored) => Stored): boolean {
  if (id === null) return false;
  const r = edit(stored(id));
  return write_local(store_key(id), r.kept.length + r.unshown.length + r.closed.length > 0 ? JSON.stringify(r) : null);
}

function store_kept(k: Kept): void {
  const { ref, url, key, made, news } = k;
  k.stored = change(k.person, (r) => ({ ...r, kept: [...without(r.kept, ref), { ref, url, key, made, news }] }));
}

function store_unshown(u: Unshown): void {
  const { ref, key, text, made, banner, lost } = u;
  u.stored = change(u.person, (r) => ({ ...r, unshown: [...without(r.unshown, ref), { ref, key, text, made, banner, lost }] }));
}

// An ask here found a write this page did not send not recorded: its reference is closed.
export function note_closed(k: Kept): void {
  if (k.body) return;
  const { ref, key } = k;
  change(k.person, (r) => ({ ...r, closed: [...without(r.closed, ref), { ref, key, made: confirm_clock.now(), text: null }] }));
}

// A write went through, told here: a write of the person's identical to it whose reference was
// closed before it was confirmed is told this news, should its own request be refused.
export function note_through(k: Kept, text: string): void {
  const stands_for = (c: Closed) => c.key === k.key && c.made <= k.made && c.text === null;
  if (k.person === null || !stored(k.person).closed.some(stands_for)) return;
  change(k.person, (r) => ({ ...r, closed: r.closed.map((c) => (stands_for(c) ? { ...c, text } : c)) }));
}

// What became of this page's write whose request arrived after another tab closed its reference:
// the news of the identical write that went through since, the one still on its way that may, or
// nothing (none was made).
export function closed_for(k: Kept): { text: string } | { since: Kept } | null {
  const c = k.person === null ? undefined : stored(k.person).closed.find((e) => e.ref === k.ref);
  if (!c) return null;
  if (c.text !== null) return { text: c.text };
  const since = [...kept.values()].find((e) => e !== k && e.person === k.person && e.key === k.key && e.made >= c.made);
  return since ? { since } : null;
}

// The page asks about the person's writes that another tab no longer answers for.
let taken_up: () => void = () => {};
export const when_taken_up = (listener: () => void) => void (taken_up = listener);

// A write the person kept in another tab, or before a reload: left, as nobody waits for it on
// this page. It holds back an identical confirm here at once, and is asked about once no tab
// answers for it: once the tab that sent it let go of its lock or, where tabs share no Web Locks
// (a page over plain HTTP, as on the venue's network) and so can't tell, once its send's time is
// over, whether it was learnt of from another tab's change or when this page loaded or its
// person signed in. An ask meanwhile would close its reference while it is on its way.
function take_up(s: StoredKept, id: number): void {
  const k = kept_write({ ...s, person: id });
  Object.assign(k, { left: true, away: true, stored: true });
  let free!: () => void;
  k.free = new Promise<void>((done) => (free = done));
  away_ones.set(k, free);
  kept.set(k.ref, k);
  const take = () => {
    if (kept.get(k.ref) !== k) return;
    // the tab that answered for it may have settled it just now
    if (!stored(id).kept.some((e) => e.ref === k.ref)) return drop(k);
    k.away = false;
    // where tabs share no locks it is taken up only once its send time is over
    if (!tabs_share_locks()) k.over = true;
    let_free(k);
    taken_up();
  };
  const wait = send_time_left(k);
  if (tabs_share_locks()) void with_lock(lock_of(k.ref), take);
  else if (wait > 0) setTimeout(take, wait);
  else take();
}

// Writes kept away from this page, and how each is let free.
const away_ones = new Map<Kept, () => void>();
function let_free(k: Kept): void {
  away_ones.get(k)?.();
  away_ones.delete(k);
}

// Gone from here: another tab settled it.
function drop(k: Kept): void {
  if (kept.get(k.ref) === k) kept.delete(k.ref);
  k.over = true;
  k.release?.();
  let_free(k);
  k.end();
}

// The signed-in person's record as their tabs left it: what another tab kept is kept here too,
// what another tab settled is gone here (it told it), and a note put away there is put away
// here. What this page could not store stays.
function follow(id: number): void {
  const r = stored(id);
  const kept_there = new Set(r.kept.map((s) => s.ref));
  for (const k of [...kept.values()]) if (k.person === id && k.stored && !kept_there.has(k.ref)) drop(k);
  for (const s of recent(r.kept)) if (!kept.has(s.ref)) take_up(s, id);
  const there = new Map(r.unshown.map((u) => [u.ref, u]));
  unshown = unshown.filter((u) => u.person !== id || !u.stored || there.has(u.ref) || !is_recent(u));
  for (const u of unshown) if (u.person === id) u.banner = there.get(u.ref)?.banner ?? u.banner;
  for (const s of r.unshown) if (!unshown.some((u) => u.ref === s.ref)) unshown.push({ ...s, person: id, stored: true });
  if (id === who.person) show_notes();
}

if (typeof window !== "undefined")
  window.addEventListener("storage", (e) => {
    if (who.person !== null && (e.key === null || e.key === store_key(who.person))) follow(who.person);
  });

// A reload: this page's memory of the writes is gone, device storage stays (tests).
export function forget_page(): void {
  for (const k of kept.values()) k.release?.();
  kept.clear();
  away_ones.clear();
  unshown = [];
  who.person = null;
  outcome_store.set([]);
}
