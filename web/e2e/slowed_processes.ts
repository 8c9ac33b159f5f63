// A phone's slower processor: the slowed browser's page processes get only a share of a
// processor's time. Chromium's own slowing (Emulation.setCPUThrottlingRate) spins a page's main
// thread for the time it takes away, idle or not, so each slowed page kept most of a processor
// busy for as long as it was open, and the two processors of a small machine could run little
// else beside the browser tests.
//
// Where the kernel's processor controller can be used (as root), the page processes go into a cpu
// group of their own with a quota of a quarter of one processor: a share of processor time, which
// a busy or slow machine can't shrink further, and an idle page uses none. The group is a child of
// the one the test run is in, so a limit on the whole run still holds over it. Elsewhere they are
// stopped (SIGSTOP) and let go (SIGCONT) in short turns of wall time, which on a busy machine
// gives them less than their share: they run only if a processor is free in their turn.
import { existsSync, mkdirSync, readFileSync, readdirSync, rmdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// One turn: the page processes run for its first part, then wait out the rest. The group's quota
// is given in periods as long, so a page waits about as long at a time either way.
const TURN_MS = 20;
// New tabs' processes are looked for every few turns.
const TURNS_BETWEEN_LOOKS = 5;
// A process in the group stays there, and a new tab's is looked for as it opens: the looks between
// only catch one Chromium starts for a page on its own, so they can be rarer.
const GROUP_LOOK_MS = 500;

// A file of /proc or /sys, or nothing once its process, thread or group has ended.
function read(path: string): string {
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
  return threads.flatMap((tid) => read(`/proc/${pid}/task/${tid}/children`).split(" ").filter(Boolean).map(Number));
}

// Chromium's page processes write their command line over as one string.
const command_line = (pid: number) => read(`/proc/${pid}/cmdline`).replaceAll("\0", " ");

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

export interface Slowing {
  // Looks for the page processes now, so a new tab's is slowed from the start; how many there are.
  look_again(): number;
  // Lets every page process run at full speed again (and removes the group, if there is one).
  stop(): void;
}

// The group the test run is in, for the processor controller: cgroup v1's own hierarchy of it, or
// v2's single one where its cpu controller can be handed on to a child group.
function run_group(): { path: string; v2: boolean } | undefined {
  for (const line of read("/proc/self/cgroup").split("\n")) {
    const [, controllers, ...rest] = line.split(":");
    const path = rest.join(":");
    if (controllers?.split(",").includes("cpu")) {
      for (const mount of ["/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"]) {
        if (existsSync(join(mount, path, "cpu.cfs_quota_us"))) return { path: join(mount, path), v2: false };
      }
    }
    if (controllers === "" && read(join("/sys/fs/cgroup", path, "cgroup.controllers")).split(/\s/).includes("cpu")) {
      return { path: join("/sys/fs/cgroup", path), v2: true };
    }
  }
  return undefined;
}

let groups_made = 0;

// A child group of the run's with a quota of `share` of one processor, or nothing where the
// controller can't be used (not root, no controller, or a v2 group that holds processes itself
// and so can't hand its controller on).
function quota_group(share: number): string | undefined {
  const parent = run_group();
  if (!parent) return undefined;
  const group = join(parent.path, `tapfold-slowed-${process.pid}-${++groups_made}`);
  const period_us = TURN_MS * 1000;
  const quota_us = Math.round(period_us * share);
  try {
    if (parent.v2 && !read(join(parent.path, "cgroup.subtree_control")).split(/\s/).includes("cpu")) {
      writeFileSync(join(parent.path, "cgroup.subtree_control"), "+cpu");
    }
    mkdirSync(group);
  } catch {
    return undefined;
  }
  try {
    if (parent.v2) {
      writeFileSync(join(group, "cpu.max"), `${quota_us} ${period_us}`);
    } else {
      writeFileSync(join(group, "cpu.cfs_period_us"), String(period_us));
      writeFileSync(join(group, "cpu.cfs_quota_us"), String(quota_us));
    }
    return group;
  } catch {
    rmdirSync(group);
    return undefined;
  }
}

// Moves the processes into the group; one that ended meanwhile is left out. A page the kernel
// won't move would run at full speed unseen, so that fails the test.
function move(pids: number[], group: string): void {
  for (const pid of pids) {
    try {
      writeFileSync(join(group, "cgroup.procs"), String(pid));
    } catch (e) {
      if ((e as NodeJS.ErrnoException).code !== "ESRCH") throw new Error(`page process ${pid} could not be moved into ${group}: ${e}`);
    }
  }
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

// The slowing ends with the worker that started it: every page left runs again, and no group is
// left behind.
function stopped_at_exit(slowing: Slowing): Slowing {
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    process.off("exit", stop);
    slowing.stop();
  };
  process.once("exit", stop);
  return { look_again: slowing.look_again, stop };
}

const members = (group: string) => read(join(group, "cgroup.procs")).split("\n").filter(Boolean).map(Number);

// A group can only go once it is empty: what is left in it goes back to the run's group first.
function remove_group(group: string): void {
  move(members(group), join(group, ".."));
  rmdirSync(group);
}

// The page processes in a group with a quota: they are looked for now and then and moved in.
function grouped(mark: string, group: string): Slowing {
  const look_again = () => {
    const pids = page_processes(mark);
    const inside = new Set(members(group));
    move(pids.filter((pid) => !inside.has(pid)), group);
    return pids.length;
  };
  const timer = setInterval(look_again, GROUP_LOOK_MS);
  timer.unref(); // the looks never hold a finished test run open
  look_again();
  return {
    look_again,
    stop() {
      clearInterval(timer);
      for (let tries = 0; ; tries++) {
        try {
          return remove_group(group);
        } catch (e) {
          if (tries === 50) throw e;
          Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 10); // a process still leaving
        }
      }
    },
  };
}

// The page processes stopped and let go in turns of wall time.
function in_turns(mark: string, slowdown: number): Slowing {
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

// The groups of workers that are gone, once the test run is over: a worker killed before its
// browser's processes had left could not remove its own.
export function remove_groups_of_ended_workers(): void {
  const parent = run_group();
  if (!parent) return;
  for (const name of readdirSync(parent.path)) {
    const worker = /^tapfold-slowed-(\d+)-\d+$/.exec(name)?.[1];
    if (!worker || alive(Number(worker))) continue;
    const group = join(parent.path, name);
    try {
      remove_group(group);
    } catch (e) {
      console.warn(`the cpu group ${group} of an ended test worker is left: ${e}`); // the tests' outcome stands
    }
  }
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return (e as NodeJS.ErrnoException).code !== "ESRCH";
  }
}

// Slows the page processes of the browser started with `mark` by `slowdown` until stopped.
export function slow_processes(mark: string, slowdown: number): Slowing {
  const group = quota_group(1 / slowdown);
  return stopped_at_exit(group ? grouped(mark, group) : in_turns(mark, slowdown));
}
