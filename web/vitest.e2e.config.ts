import { defineConfig } from "vitest/config";

// End-to-end tests: the real program on a loopback port, driven through headless Chromium.
//   TAPFOLD_BIN=../build-asan/tapfold npm run e2e
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["e2e/program.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
