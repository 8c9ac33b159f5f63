import { readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// Cheap phones on venue WiFi: the build fails once the client's JavaScript passes this, gzipped.
const JS_GZIP_LIMIT = 128 * 1024;

// Measured last, on the files as they are written: the build's own steps still add to the chunks
// after the other plugins have seen them (the list of what each screen loads with it).
function js_size_limit(): Plugin {
  return {
    name: "js-size-limit",
    generateBundle: {
      order: "post",
      handler(_, bundle) {
        let total = 0;
        for (const file of Object.values(bundle))
          if (file.type === "chunk") total += gzipSync(file.code, { level: 9 }).length;
        console.log(`the client's JavaScript: ${(total / 1024).toFixed(1)} KB gzipped`);
        if (total > JS_GZIP_LIMIT)
          this.error(`the client's JavaScript is ${(total / 1024).toFixed(1)} KB gzipped, over the ${JS_GZIP_LIMIT / 1024} KB limit`);
      },
    },
  };
}

// The client's version must be the program's: the page reloads itself when they differ.
const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const version = /project\(tapfold VERSION ([0-9.]+)/.exec(cmake)?.[1];
if (!version) throw new Error("no project version in CMakeLists.txt");

const program = process.env.TAPFOLD_URL ?? "http://127.0.0.1:8150";

export default defineConfig({
  define: { __APP_VERSION__: JSON.stringify(version) },
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [js_size_limit()],
  build: {
    // Every file is served from inside the program; small fonts stay files rather than
    // swelling the style sheet.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // A module or two shared by a few screens goes with a chunk that is loaded anyway rather than
    // in a file of its own: each small file costs its own compression and its imports' names.
    rollupOptions: { output: { experimentalMinChunkSize: 1000 } },
  },
  server: {
    // An address, not "localhost": no name lookup, so a machine without a hosts file works too.
    host: "127.0.0.1",
    proxy: { "/api": program, "/auth": program, "/sharing": program },
  },
  test: {
    environment: "jsdom",
    // One page per worker for all its files: a fresh jsdom for each file costs more than the tests.
    isolate: false,
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test_setup.ts"],
  },
});
