// The one way to the local server's JSON API. Every request goes to the page's own origin,
// so the session cookie travels without the client touching it.
import { note_answer, note_disk_full, note_unreachable } from "./connectivity";

export const APP_VERSION = __APP_VERSION__;

const RETRY_WAIT_MS = 5000;
// The server answers 503 while it tidies its database; 24 waits of 5 s cover two minutes.
const MAX_RETRIES = 24;
const RELOADED_FOR_KEY = "tf-reloaded-for";
// On venue WiFi a request can hang without ever failing; past these it counts as unanswered,
// which also frees the browser's few connections to the main computer.
export const READ_TIMEOUT_MS = 8000;
export const WRITE_TIMEOUT_MS = 15_000;

export class RequestError extends Error {
  // from_server: the answer carried the server's own sentence, not just a status
  constructor(
    message: string,
    readonly status: number,
    readonly from_server = false,
  ) {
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

// The caller stopped the request (a screen closed, a newer read replaced it): nothing to show.
export function is_aborted(e: unknown): boolean {
  return e instanceof DOMException && e.name === "AbortError";
}

const aborted = () => new DOMException("The request was stopped.", "AbortError");

export interface RequestOptions {
  // Aborting it stops the request, and any wait before a retry, with an AbortError.
  signal?: AbortSignal;
  // Reads give up after READ_TIMEOUT_MS and writes after WRITE_TIMEOUT_MS unless told.
  timeout_ms?: number;
  // false for the sign-in screen's reads, which show their failure at once.
  retry_503?: boolean;
  // Shown the headers of a successful answer, for the few that carry facts beside the body.
  on_headers?: (headers: Headers) => void;
  // Told each time a 503 is to be tried again, so a screen can say it is still trying.
  on_retry?: () => void;
}

// The page reload, replaceable in tests.
export const page = { reload: () => window.location.reload() };

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((done, fail) => {
    if (signal?.aborted) return fail(aborted());
    const stop = () => {
      clearTimeout(timer);
      fail(aborted());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", stop);
      done();
    }, ms);
    signal?.addEventListener("abort", stop, { once: true });
  });
}

// Work on screen that a reload would lose (unsent lines, an open dialog) holds the version
// reload back until the last hold is released.
const reload_holds = new Set<object>();
let reload_waiting_for: string | null = null;

export function hold_reload(): () => void {
  const hold = {};
  reload_holds.add(hold);
  return () => {
    if (!reload_holds.delete(hold) || reload_holds.size > 0 || reload_waiting_for === null) return;
    const version = reload_waiting_for;
    reload_waiting_for = null;
    reload_for(version);
  };
}

function reload_for(version: string): void {
  try {
    sessionStorage.setItem(RELOADED_FOR_KEY, version);
  } catch {
    // not kept
  }
  page.reload();
}

// Reloads the page when the server runs another version, at most once per version and tab.
export function check_app_version(res: { headers: Headers }): void {
  const version = res.headers.get("x-app-version");
  if (!version || version === APP_VERSION) return;
  try {
    if (sessionStorage.getItem(RELOADED_FOR_KEY) === version) return;
  } catch {
    // no session storage: reload anyway
  }
  if (reload_holds.size > 0) reload_waiting_for = version;
  else reload_for(version);
}

export function strip_bad_request(text: string): string {
  const prefix = "bad request: ";
  return text.startsWith(prefix) ? text.slice(prefix.length) : text;
}

// A refused answer, with whether it carried the server's own sentence.
function refusal(answer: Answer): RequestError {
  let sentence = false;
  try {
    sentence = typeof JSON.parse(answer.text)?.error === "string";
  } catch {
    // not JSON
  }
  return new RequestError(error_message(answer), answer.res.status, sentence);
}

export interface Answer {
  res: Response;
  // the whole body, read within the same time-out as the request
  text: string;
}

// One request, answer and body within the time-out. Throws UnreachableError when no whole
// answer came, and an AbortError when the caller stopped it.
export async function send(method: string, url: string, body: unknown, options: RequestOptions = {}): Promise<Answer> {
  const { signal, timeout_ms = method === "GET" ? READ_TIMEOUT_MS : WRITE_TIMEOUT_MS } = options;
  if (signal?.aborted) throw aborted();
  const controller = new AbortController();
  const stop = () => controller.abort();
  signal?.addEventListener("abort", stop, { once: true });
  const timer = setTimeout(stop, timeout_ms);
  const init: RequestInit = { method, signal: controller.signal };
  if (body !== undefined) {
    init.headers = { "Content-Type": "application/json" };
    init.body = JSON.stringify(body);
  }
  try {
    const res = await fetch(url, init);
    const text = await res.text();
    note_answer();
    note_disk({ res, text }, method);
    return { res, text };
  } catch {
    if (signal?.aborted) throw aborted();
    if (method === "GET") note_unreachable();
    else check_reach();
    throw new UnreachableError();
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", stop);
  }
}

// A write without an answer says nothing of the main computer by itself: on bad WiFi its answer
// may be late while reads are answered. One read, the cheapest, tells which.
function check_reach(): void {
  send("GET", "/api/server-info", undefined).catch(() => {});
}

// The main computer's words for a fault it can't get past until someone frees disk space.
export const DISK_FULL = "the main computer's disk is full";

// A refusal that names the full disk raises the banner; a change that goes through takes it down.
function note_disk(answer: Answer, method: string): void {
  if (answer.res.status === 500) {
    const sentence = error_message(answer);
    if (sentence.startsWith(DISK_FULL)) note_disk_full(sentence);
  } else if (answer.res.ok && method !== "GET") {
    note_disk_full(null);
  }
}

function error_message({ res, text }: Answer): string {
  try {
    const body = JSON.parse(text);
    if (body && typeof body.error === "string") return strip_bad_request(body.error);
  } catch {
    // not JSON
  }
  return `${res.status} ${res.statusText}`.trim();
}

// Told when the server says the session behind this device's cookie is over (it ran out, or a
// manager ended it), so the device goes back to sign-in instead of failing screen by screen.
let session_ended: () => void = () => {};
export function when_session_ends(handler: () => void): void {
  session_ended = handler;
}

export async function api_request<T = unknown>(
  method: string,
  url: string,
  body?: unknown,
  options: RequestOptions = {},
): Promise<T | undefined> {
  for (let retries = 0; ; retries++) {
    const answer = await send(method, url, body, options);
    if (answer.res.status === 503 && options.retry_503 !== false && retries < MAX_RETRIES) {
      options.on_retry?.();
      await wait(RETRY_WAIT_MS, options.signal);
      continue;
    }
    check_app_version(answer.res);
    if (answer.res.status === 401) session_ended();
    if (!answer.res.ok) throw refusal(answer);
    options.on_headers?.(answer.res.headers);
    return answer.text.trim() ? (JSON.parse(answer.text) as T) : undefined;
  }
}

export const api = {
  get: <T = unknown>(url: string, options?: RequestOptions) => api_request<T>("GET", url, undefined, options),
  post: <T = unknown>(url: string, body: unknown = {}, options?: RequestOptions) =>
    api_request<T>("POST", url, body, options),
  put: <T = unknown>(url: string, body: unknown = {}, options?: RequestOptions) =>
    api_request<T>("PUT", url, body, options),
  del: <T = unknown>(url: string, options?: RequestOptions) => api_request<T>("DELETE", url, undefined, options),
};

// The message to show for any failure.
export function error_text(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
