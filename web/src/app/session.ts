// Who is signed in on this device. The session itself is the server's cookie; the client only
// keeps the answer of who-am-I in memory.
//
// A Lock first waits for the person's writes still on their way (saying so, with the screen
// covered): each is answered, or its send time is over, so none reaches the main computer after
// the session it was sent under has ended. Then signing out forgets the person at once, whatever
// the network does. Until the server has said the session is over, a mark in device storage says
// a sign-out is pending: the next check sends it before asking who-am-I, so a lost sign-out can't
// let a reload back in.
import { check_app_version, is_aborted, send, when_session_ends } from "../lib/api";
import { set_outbox_person } from "../lib/outbox";
import { ROLES, type Role } from "../lib/roles";
import { read_local, write_local } from "../lib/storage";
import { create_store, use_store } from "../lib/store";
import { sent_out } from "../lib/device_writes";
import { set_sure_person } from "../lib/sure_write";
import { load_settings } from "../lib/venue";

export interface User {
  id: number;
  name: string;
  role: Role;
  canEditPrices: boolean;
  defaultPin: boolean;
}

export interface Session {
  checked: boolean;
  user: User | null;
  // The last check got no usable answer (status null: none at all), so nobody is signed in
  // for now and the sign-in screen offers to try again.
  failed: { status: number | null } | null;
  // a Lock waits for the person's writes on their way
  locking?: boolean;
}

const SIGN_OUT_PENDING_KEY = "tapfold.signOutPending";

const session_store = create_store<Session>({ checked: false, user: null, failed: null });

export const use_session = () => use_store(session_store);

function set_session(session: Session): void {
  session_store.set(session);
  const { user } = session;
  set_outbox_person(user && { id: user.id, name: user.name });
  // a write kept for its outcome stays the person's who made it
  set_sure_person(user?.id ?? null);
}

// Page memory keeps the mark too, for a device whose storage refuses it.
let pending_in_page: string | null = null;
const pending_sign_out = () => read_local(SIGN_OUT_PENDING_KEY) ?? pending_in_page;

function mark_sign_out_pending(): string {
  const mark = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  pending_in_page = mark;
  write_local(SIGN_OUT_PENDING_KEY, mark);
  return mark;
}

// With a mark, only that sign-out's own: a later sign-out keeps its mark.
function clear_sign_out_mark(mark?: string): void {
  if (mark !== undefined && pending_sign_out() !== mark) return;
  pending_in_page = null;
  write_local(SIGN_OUT_PENDING_KEY, null);
}

// Ends the server's session behind this device's cookie; true once the server said it is over.
async function end_server_session(mark: string): Promise<boolean> {
  try {
    const { res } = await send("POST", "/auth/logout", undefined);
    // 401: it had already ended (it ran out, or an earlier try got through)
    if (res.ok || res.status === 401) {
      clear_sign_out_mark(mark);
      return true;
    }
  } catch {
    // no answer: the mark stays for the next try
  }
  return false;
}

function user_of(text: string): User | null {
  try {
    const u = JSON.parse(text);
    if (typeof u?.id !== "number" || typeof u.name !== "string" || !ROLES.includes(u.role)) return null;
    const { id, name, role, canEditPrices, defaultPin } = u;
    return { id, name, role, canEditPrices: canEditPrices === true, defaultPin: defaultPin === true };
  } catch {
    return null;
  }
}

// Counts sign-outs: a check that began before one must not sign anybody back in.
let sign_outs = 0;
let checking: AbortController | null = null;

async function ask_who_am_i(signal: AbortSignal): Promise<Omit<Session, "checked"> | null> {
  const pending = pending_sign_out();
  if (pending !== null && !(await end_server_session(pending))) return { user: null, failed: { status: null } };
  try {
    const { res, text } = await send("GET", "/auth/me", undefined, { signal });
    check_app_version(res);
    if (res.status === 401) return { user: null, failed: null };
    const user = res.ok ? user_of(text) : null;
    return user ? { user, failed: null } : { user: null, failed: { status: res.status } };
  } catch (e) {
    return is_aborted(e) ? null : { user: null, failed: { status: null } };
  }
}

// Reads who-am-I afresh (no 503 retry): after boot, a sign-in and a PIN change.
export async function check_session(): Promise<void> {
  checking?.abort();
  const controller = (checking = new AbortController());
  const began = sign_outs;
  const result = await ask_who_am_i(controller.signal);
  if (result === null || began !== sign_outs || controller.signal.aborted) return;
  checking = null;
  set_session({ checked: true, ...result });
  if (result.user) await load_settings();
}

// Signs in on the server: 0 once signed in, else the refusal's status, or null for no answer.
export async function log_in(userId: number, pin: string): Promise<number | null> {
  // The last person's session ends first, while this device still holds its cookie.
  const pending = pending_sign_out();
  if (pending !== null) await end_server_session(pending);
  try {
    const { res } = await send("POST", "/auth/login", { userId, pin });
    if (!res.ok) return res.status;
  } catch {
    return null;
  }
  // The new cookie replaced the old one: a sign-out still pending would now end this session.
  clear_sign_out_mark();
  return 0;
}

// The server ended the session: the device returns to sign-in. There is nothing to end on the
// server, and a check under way must not sign the person back in.
function session_ended(): void {
  if (!session_store.get().user) return;
  sign_outs++;
  checking?.abort();
  checking = null;
  set_session({ checked: true, user: null, failed: null });
}

when_session_ends(session_ended);

export async function sign_out(): Promise<void> {
  const { user } = session_store.get();
  const on_way = user ? sent_out(user.id) : [];
  if (on_way.length > 0) {
    session_store.set({ ...session_store.get(), locking: true });
    await Promise.all(on_way);
    // the session ended meanwhile, or another sign-out went first
    if (session_store.get().user?.id !== user!.id) return;
  }
  sign_outs++;
  checking?.abort();
  checking = null;
  const mark = mark_sign_out_pending();
  set_session({ checked: true, user: null, failed: null });
  await end_server_session(mark);
}
