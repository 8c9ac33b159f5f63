// Staff accounts for the tests, made through the API as the Owner would.

export const OWNER_PIN = process.env.TAPFOLD_OWNER_PIN ?? "1234";

export interface Person {
  name: string;
  role: string;
  pin: string;
}

export const KITCHEN: Person = { name: "Kitchen Screen", role: "KITCHEN", pin: "2580" };
export const MANAGER: Person = { name: "Mariama Manager", role: "MANAGER", pin: "1357" };
export const CASHIER: Person = { name: "Cash Desk", role: "CASHIER", pin: "2468" };

export async function call(base_url: string, method: string, path: string, body?: unknown, cookie?: string) {
  const headers: Record<string, string> = {};
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (cookie) headers.Cookie = cookie;
  const res = await fetch(base_url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  if (text && !res.headers.get("content-type")?.startsWith("application/json"))
    throw new Error(`${method} ${path} answered ${res.headers.get("content-type")}, not JSON: is that route in the program?`);
  return { res, json: text ? JSON.parse(text) : undefined };
}

async function staff_list(base_url: string): Promise<{ id: number; name: string }[]> {
  return (await call(base_url, "GET", "/auth/staff")).json;
}

export async function staff_id(base_url: string, name: string): Promise<number> {
  const person = (await staff_list(base_url)).find((s) => s.name === name);
  if (!person) throw new Error(`${name} is not on the staff list`);
  return person.id;
}

// The Owner's session cookie, for changes a test makes through the API.
export async function owner_cookie(base_url: string): Promise<string> {
  const { res } = await call(base_url, "POST", "/auth/login", { userId: await staff_id(base_url, "Owner"), pin: OWNER_PIN });
  const cookie = /bar_session=[^;]*/.exec(res.headers.get("set-cookie") ?? "")?.[0];
  if (!cookie) throw new Error("signing in as the Owner set no session cookie");
  return cookie;
}

// A request as the Owner, signed out again after: what the main computer holds, read or changed.
export async function as_owner(base_url: string, method: string, path: string, body?: unknown): Promise<any> {
  const cookie = await owner_cookie(base_url);
  const answer = await call(base_url, method, path, body, cookie);
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
  return answer.json;
}

// Adds those not on the staff list yet: every test file shares one running program.
export async function add_staff(base_url: string, people: Person[]): Promise<void> {
  const names = new Set((await staff_list(base_url)).map((s) => s.name));
  const missing = people.filter((p) => !names.has(p.name));
  if (missing.length === 0) return;
  const cookie = await owner_cookie(base_url);
  for (const p of missing)
    await call(base_url, "POST", "/api/users", { name: p.name, pin: p.pin, role: p.role, canEditPrices: false }, cookie);
  await call(base_url, "POST", "/auth/logout", undefined, cookie);
}
export const WAITER: Person = { name: "Wally Waiter", role: "WAITER", pin: "3690" };
