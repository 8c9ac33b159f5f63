// Who is signed in on this device. The session itself is the server's cookie; the client only
// keeps the answer of who-am-I in memory.
import { check_app_version } from "../lib/api";
import type { Role } from "../lib/roles";
import { create_store, use_store } from "../lib/store";
import { load_settings } from "../lib/venue";

export interface User {
  id: number;
  name: string;
  role: Role;
  canEditPrices: boolean;
  defaultPin: boolean;
}

interface Session {
  checked: boolean;
  user: User | null;
}

const session_store = create_store<Session>({ checked: false, user: null });

export const use_session = () => use_store(session_store);

// Reads who-am-I afresh (no 503 retry): after boot, a sign-in and a PIN change.
export async function check_session(): Promise<void> {
  let user: User | null = null;
  try {
    const res = await fetch("/auth/me");
    check_app_version(res);
    if (res.ok) user = (await res.json()) as User;
  } catch {
    // unreachable: nobody signed in
  }
  session_store.set({ checked: true, user });
  if (user) await load_settings();
}

export async function sign_out(): Promise<void> {
  try {
    await fetch("/auth/logout", { method: "POST" });
  } catch {
    // the answer does not matter
  }
  session_store.set({ checked: true, user: null });
}
