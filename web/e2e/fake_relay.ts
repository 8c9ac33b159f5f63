// A stand-in for Zelwyn's post office on 127.0.0.1: it keeps every request the support agent
// makes, answers registrations and check-ins as a test scripts them, and serves update files.
// Signatures are not checked here; the agent's own tests do that.
import { createServer, type IncomingMessage, type Server } from "node:http";

export interface RelayRequest {
  path: string;
  install: string | undefined;
  body: any;
}

export interface RelayAnswer {
  status: number;
  body: unknown;
}

export interface Instruction {
  id: string;
  kind: string;
  data?: unknown;
}

// One queued event of a check-in as the agent sends it.
export interface SentItem {
  at: string;
  kind: string;
  data: any;
}

const read_body = (req: IncomingMessage) =>
  new Promise<string>((done, fail) => {
    let text = "";
    req.setEncoding("utf8");
    req.on("data", (chunk: string) => (text += chunk));
    req.on("end", () => done(text));
    req.on("error", fail);
  });

const parsed = (text: string) => {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
};

export class FakeRelay {
  readonly requests: RelayRequest[] = [];
  private readonly scripts = new Map<string, RelayAnswer[]>();
  private readonly files = new Map<string, Buffer>();

  private constructor(
    private readonly server: Server,
    readonly url: string,
  ) {}

  static async start(): Promise<FakeRelay> {
    let relay: FakeRelay | undefined;
    const server = createServer(async (req, res) => {
      const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
      const file = relay!.files.get(path);
      if (file && req.method === "GET") {
        res.writeHead(200, { "content-type": "application/octet-stream", "content-length": file.length, connection: "close" });
        res.end(file);
        return;
      }
      const body = parsed(await read_body(req));
      relay!.requests.push({ path, install: req.headers["x-install"] as string | undefined, body });
      const answer = relay!.answer_for(path);
      res.writeHead(answer.status, { "content-type": "application/json", connection: "close" });
      res.end(JSON.stringify(answer.body));
    });
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    const { port } = server.address() as { port: number };
    relay = new FakeRelay(server, `http://127.0.0.1:${port}`);
    return relay;
  }

  // The next request to this path gets this answer; later ones the usual one again.
  script(path: "/v1/register" | "/v1/checkin", answer: RelayAnswer): void {
    const queue = this.scripts.get(path) ?? [];
    queue.push(answer);
    this.scripts.set(path, queue);
  }

  // Serves a file for downloads, as the maker's file server would; gives its address.
  serve(path: string, body: Buffer): string {
    this.files.set(path, body);
    return `${this.url}${path}`;
  }

  // The next check-in is answered with these instructions.
  instruct(...instructions: Instruction[]): void {
    this.script("/v1/checkin", { status: 200, body: { instructions } });
  }

  private answer_for(path: string): RelayAnswer {
    const scripted = this.scripts.get(path)?.shift();
    if (scripted) return scripted;
    if (path === "/v1/register") return { status: 201, body: {} };
    if (path === "/v1/checkin") return { status: 200, body: { instructions: [] } };
    return { status: 404, body: { error: "no such place" } };
  }

  to(path: string): RelayRequest[] {
    return this.requests.filter((r) => r.path === path);
  }

  checkins(): RelayRequest[] {
    return this.to("/v1/checkin");
  }

  // Every item the check-ins carried, in the order they came.
  items(): SentItem[] {
    return this.checkins().flatMap((c) => (Array.isArray(c.body?.items) ? c.body.items : []));
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((done) => this.server.close(() => done()));
  }
}
