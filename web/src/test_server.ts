// For component tests: a stand-in for the program's API. Each route is "METHOD /path" and
// answers a Response, a value sent as JSON, or nothing (204); requests are kept in order.
import { afterEach, beforeEach, vi } from "vitest";

export type Handler = (body: unknown) => unknown;

export interface Sent {
  method: string;
  url: string;
  body: unknown;
}

export const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

export const refused = (error: string, status = 400) => json({ error }, status);

export function fake_server() {
  const server = { routes: {} as Record<string, Handler>, sent: [] as Sent[] };
  beforeEach(() => {
    server.routes = {};
    server.sent = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit = {}) => {
        const method = init.method ?? "GET";
        const body = typeof init.body === "string" ? JSON.parse(init.body) : undefined;
        server.sent.push({ method, url, body });
        const route = server.routes[`${method} ${url}`];
        if (!route) return refused("not built yet", 501);
        const answer = await until_stopped(Promise.resolve(route(body)), init.signal);
        if (answer instanceof Response) return answer;
        return answer === undefined ? new Response(null, { status: 204 }) : json(answer);
      }),
    );
  });
  afterEach(() => vi.unstubAllGlobals());
  return server;
}

// As a browser's fetch does, a request the caller stops fails at once, whatever its route still
// waits for.
function until_stopped<T>(answer: Promise<T>, signal?: AbortSignal | null): Promise<T> {
  if (!signal) return answer;
  return new Promise<T>((done, fail) => {
    const stop = () => fail(new DOMException("The operation was aborted.", "AbortError"));
    if (signal.aborted) return stop();
    signal.addEventListener("abort", stop, { once: true });
    answer.then(done, fail).finally(() => signal.removeEventListener("abort", stop));
  });
}

// The requests other than reads.
export const changes = (sent: Sent[]) => sent.filter((s) => s.method !== "GET");

// The main computer takes the first write to the route and its answer is lost on the way back;
// the same write sent again under its reference gets `answer`. Asks whether a reference was
// recorded wait until `asks_answer`.
export function answer_lost(server: ReturnType<typeof fake_server>, route: string, answer: unknown) {
  const taken = new Set<string>();
  server.routes[route] = (body) => {
    const ref = (body as { clientRef: string }).clientRef;
    if (taken.has(ref)) return answer;
    taken.add(ref);
    throw new TypeError("Failed to fetch");
  };
  let asks_answer!: () => void;
  const answering = new Promise<void>((done) => (asks_answer = done));
  const CHECK = "GET /api/client-refs/";
  server.routes = new Proxy(server.routes, {
    get: (routes, key: string) => (key.startsWith(CHECK) ? async () => (await answering, { recorded: taken.has(key.slice(CHECK.length)) }) : routes[key]),
  });
  return { taken, asks_answer };
}
