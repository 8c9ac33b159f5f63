import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// End-to-end tests: the real program on a loopback port, driven through headless Chromium.
//   TAPFOLD_BIN=../build-asan/tapfold npm run e2e
//
// Test files run side by side, each worker with a program and browsers of its own: two on two
// processors (a test leaves much of a processor idle while its page waits on the program, and a
// slowed phone's page runs only a quarter of the time), and half of the processors beyond that,
// so the pages don't starve the programs they talk to.
const processors = availableParallelism();
const workers = processors <= 2 ? processors : Math.ceil(processors / 2);

export default defineConfig({
  // An address, not "localhost": no name lookup, so a machine without a hosts file works too.
  server: { host: "127.0.0.1" },
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["e2e/program.ts"],
    setupFiles: ["e2e/worker_program.ts"],
    maxWorkers: workers,
    // As many kept as may run: a worker let go while two others still run would be made free
    // again by its own last answer and let go a second time, which fails the whole run
    // ("Terminating worker thread") once its browsers take a moment to close.
    minWorkers: workers,
    // A worker runs its files one after the other in one process, which keeps its browsers and
    // their tabs for the next file (`e2e/browser.ts`) instead of starting them again.
    isolate: false,
    // Only to stop a hung test: on a busy machine the sanitizer build answers slowly.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
});
