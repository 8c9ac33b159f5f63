// A phone's slower processor: the slowed browser's page processes run only a share of the time,
// stopped (SIGSTOP) and let go again (SIGCONT) in short turns, as a processor that many times
// slower would run them. Chromium's own slowing (Emulation.setCPUThrottlingRate) spins a page's
// main thread for the time it takes away, idle or not, so each slowed page kept most of a
// processor busy for as long as it was open, and the two processors of a small machine could run
// little else beside the browser tests. A stopped process uses none.
import { readFileSync, readdirSync } from "node:fs";

// One turn: the page processes run for its first part, then wait out the rest.
const TURN_MS = 20;
// New tabs' processes are looked for every few turns.
const TURNS_BETWEEN_LOOKS = 5;

// A file of /proc, or nothing once its process or thread has ended.
function proc_file(path: string): string {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
}

function children(pid: number): number[] {
  let threads: string[];
  try {
    threads = readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
  return threads.flatMap((tid) => proc_file(`/proc/${pid}/task/${tid}/children`).split(" ").filter(Boolean).map(Number));
}

// Chromium's page processes write their command line over as one string.
const command_line = (pid: number) => proc_file(`/proc/${pid}/cmdline`).replaceAll("\0", " ");

// The page processes among the descendants of the browser this process started with `mark`
// among its switches.
function page_processes(mark: string): number[] {
  const found: number[] = [];
  const todo = children(process.pid).filter((pid) => command_line(pid).includes(` ${mark} `)).flatMap(children);
  while (todo.length) {
    const pid = todo.pop()!;
    if (command_line(pid).includes(" --type=renderer ")) found.push(pid);
    else todo.push(...children(pid));
  }
  return found;
}

function signal(pids: number[], sig: NodeJS.Signals): void {
  for (const pid of pids) {
    try {
      process.kill(pid, sig);
    } catch {
      // ended meanwhile
    }
  }
}

export interface Slowing {
  // Looks for the page processes now, so a new tab's is slowed from the start; how many there are.
  look_again(): number;
  // Lets every page process run at full speed again.
  stop(): void;
}

// Slows the page processes of the browser started with `mark` by `slowdown` until stopped.
export function slow_processes(mark: string, slowdown: number): Slowing {
  const run_ms = TURN_MS / slowdown;
  let pids = page_processes(mark);
  let turns = 0;
  let timer: NodeJS.Timeout | undefined;
  let stopped = false;
  const later = (then: () => void, ms: number) => {
    timer = setTimeout(then, ms);
    timer.unref(); // the turns never hold a finished test run open
  };
  const run = () => {
    if (stopped) return;
    if (++turns % TURNS_BETWEEN_LOOKS === 0) pids = page_processes(mark);
    signal(pids, "SIGCONT");
    later(pause, run_ms);
  };
  const pause = () => {
    if (stopped) return;
    signal(pids, "SIGSTOP");
    later(run, TURN_MS - run_ms);
  };
  run();
  return {
    look_again() {
      pids = page_processes(mark);
      return pids.length;
    },
    stop() {
      stopped = true;
      clearTimeout(timer);
      signal(page_processes(mark), "SIGCONT");
    },
  };
}
