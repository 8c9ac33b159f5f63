// The program for the end-to-end tests, on a free loopback port with a new data folder. Files
// run side by side, one test worker for each: every worker has a program of its own, which the
// files it runs share one after the other (`inject("base_url")`, set by `worker_program.ts`).
// This set-up starts a worker's program the first time the worker asks for it, and stops them
// all at the end. A test file whose set-up would disturb the others' starts one of its own with
// `start_program`.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer as http_server } from "node:http";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { TestProject } from "vitest/node";
import { remove_groups_of_ended_workers } from "./slowed_processes";

declare module "vitest" {
  export interface ProvidedContext {
    base_url: string;
    // where a worker asks for its program's address
    program_desk: string;
  }
}

const START_TIMEOUT_MS = 180_000;

function free_port(): Promise<number> {
  return new Promise((done, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address() as { port: number };
      s.close(() => done(port));
    });
  });
}

function started(program: ChildProcess): Promise<number> {
  return new Promise((done, fail) => {
    let out = "";
    let err = "";
    const timer = setTimeout(() => fail(new Error(`the program did not start in time:\n${out}${err}`)), START_TIMEOUT_MS);
    program.stdout!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const m = /^Tapfold — port (\d+)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        done(Number(m[1]));
      }
    });
    program.stderr!.on("data", (chunk: Buffer) => {
      err += chunk.toString();
    });
    program.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`the program stopped with ${code} before listening:\n${out}${err}`));
    });
  });
}

export interface Program {
  base_url: string;
  data_dir: string;
  // The exit code once the program has ended by itself (null for a signal).
  exited: Promise<number | null>;
  stop(): Promise<void>;
}

export interface ProgramOptions {
  // Another build of the program, such as the one with the test-only keys.
  bin?: string;
  // A data folder of an earlier run, kept when this run stops.
  data_dir?: string;
}

const closed_proxy = {
  HTTPS_PROXY: "http://127.0.0.1:9",
  https_proxy: "http://127.0.0.1:9",
  ALL_PROXY: "http://127.0.0.1:9",
  all_proxy: "http://127.0.0.1:9",
  NO_PROXY: "",
  no_proxy: "",
};

// The program on a free loopback port with a new data folder of its own, unless it is given one.
export async function start_program(options: ProgramOptions = {}): Promise<Program> {
  const bin = resolve(options.bin ?? process.env.TAPFOLD_BIN ?? "../build-asan/tapfold");
  const own_folder = !options.data_dir;
  const data_dir = options.data_dir ?? mkdtempSync(join(tmpdir(), "tapfold-e2e-"));
  const program = spawn(bin, ["--headless", "--data-dir", data_dir, "--port", String(await free_port())], {
    stdio: ["ignore", "pipe", "pipe"],
    // The support agent's requests to the built-in relay go through a proxy on a closed loopback
    // port, so a test never reaches past the PC.
    // No automatic backup comes in the middle of a test that counts backups.
    env: { ...process.env, ...closed_proxy, TAPFOLD_FIRST_BACKUP_CHECK: "off" },
  });
  const exited = new Promise<number | null>((done) => program.once("exit", (code) => done(code)));
  const remove_folder = () => own_folder && rmSync(data_dir, { recursive: true, force: true });
  let port: number;
  try {
    port = await started(program);
  } catch (e) {
    program.kill("SIGKILL");
    remove_folder();
    throw e;
  }
  return {
    base_url: `http://127.0.0.1:${port}`,
    data_dir,
    exited,
    async stop() {
      if (program.exitCode === null && program.signalCode === null) {
        program.kill("SIGTERM");
        let timer: NodeJS.Timeout | undefined;
        await Promise.race([exited, new Promise((done) => (timer = setTimeout(done, 10_000)))]);
        clearTimeout(timer); // a pending timer would hold the run open
        if (program.exitCode === null && program.signalCode === null) program.kill("SIGKILL");
      }
      remove_folder();
    },
  };
}

// Answers GET /<worker> with the address of that worker's program, started on the first ask.
export default async function setup(project: TestProject) {
  const programs = new Map<string, Promise<Program>>();
  const desk = http_server((req, res) => {
    const worker = (req.url ?? "/").slice(1);
    if (!programs.has(worker)) programs.set(worker, start_program());
    programs.get(worker)!.then(
      (p) => res.end(p.base_url),
      (e) => res.writeHead(500).end(String(e)),
    );
  });
  await new Promise<void>((done) => desk.listen(0, "127.0.0.1", done));
  project.provide("program_desk", `http://127.0.0.1:${(desk.address() as AddressInfo).port}`);
  return async () => {
    desk.close();
    await Promise.all([...programs.values()].map((p) => p.then((program) => program.stop(), () => {})));
    remove_groups_of_ended_workers();
  };
}
