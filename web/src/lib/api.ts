// The one way to the local server's JSON API. Every request goes to the page's own origin,
// so the session cookie travels without the client touching it.

export const APP_VERSION = __APP_VERSION__;

const RETRY_WAIT_MS = 5000;
// The server answers 503 while it tidies its database; 24 waits of 5 s cover two minutes.
const MAX_RETRIES = 24;
const RELOADED_FOR_KEY = "tf-reloaded-for";

export class RequestError extends Error {
  constructor(message: string, readonly status: number) {
    super(message);
    this.name = "RequestError";
  }
}

export class UnreachableError extends Error {
  constructor() {
    super("Can't reach the main computer.");
    this.name = "UnreachableError";
  }
}

export function is_unreachable(e: unknown): e is UnreachableError {
  return e instanceof UnreachableError;
}

// The page reload, replaceable in tests.
export const page = { reload: () => window.location.reload() };

const wait = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

// Reloads the page when the server runs another version, at most once per version and tab.
export function check_app_version(res: { headers: Headers }): void {
  const version = res.headers.get("x-app-version");
  if (!version || version === APP_VERSION) return;
  try {
    if (sessionStorage.getItem(RELOADED_FOR_KEY) === version) return;
  } catch {
    // no session storage: reload anyway
  }
  try {
    sessionStorage.setItem(RELOADED_FOR_KEY, version);
  } catch {
    // not kept
  }
  page.reload();
}

export function strip_bad_request(text: string): string {
  const prefix = "bad request: ";
  return text.startsWith(prefix) ? text.slice(prefix.length) : text;
}

async function error_message(res: Response): Promise<string> {
  const fallback = `${res.status} ${res.statusText}`.trim();
  try {
    const body = JSON.parse(await res.text());
    if (body && typeof body.error === "string") return strip_bad_request(body.error);
  } catch {
    // not JSON
  }
  return fallback;
}

export async function api_request<T = unknown>(method: string, url: string, body?: unknown): Promise<T | undefined> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.headers = { "Content-Type": "application/json" };
    init.body = JSON.stringify(body);
  }
  for (let retries = 0; ; retries++) {
    let res: Response;
    try {
      res = await fetch(url, init);
    } catch {
      throw new UnreachableError();
    }
    if (res.status === 503 && retries < MAX_RETRIES) {
      await wait(RETRY_WAIT_MS);
      continue;
    }
    check_app_version(res);
    if (!res.ok) throw new RequestError(await error_message(res), res.status);
    const text = await res.text();
    return text.trim() ? (JSON.parse(text) as T) : undefined;
  }
}

export const api = {
  get: <T = unknown>(url: string) => api_request<T>("GET", url),
  post: <T = unknown>(url: string, body: unknown = {}) => api_request<T>("POST", url, body),
  put: <T = unknown>(url: string, body: unknown = {}) => api_request<T>("PUT", url, body),
  del: <T = unknown>(url: string) => api_request<T>("DELETE", url),
};

// The message to show for any failure.
export function error_text(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
