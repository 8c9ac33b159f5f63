import { defineConfig } from "vitest/config";

// End-to-end tests: the real program on a loopback port, driven through headless Chromium.
//   TAPFOLD_BIN=../build-asan/tapfold npm run e2e
export default defineConfig({
  // An address, not "localhost": no name lookup, so a machine without a hosts file works too.
  server: { host: "127.0.0.1" },
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["e2e/program.ts"],
    fileParallelism: false,
    // Only to stop a hung test: on a busy machine the sanitizer build answers slowly.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
});
