// Headless Chromium from the system's own package, a fresh context per test (its own cookies,
// storage and cache): at desktop size, or as a phone (a small touch screen and a processor four
// times slower). A file has up to two browsers, one at full speed and one whose pages are all
// slowed (`slowed_processes.ts`), each serving every test of the file that wants it: starting
// Chromium costs seconds on a slow machine, a new context a fraction of that. Tests of where
// things are drawn, which the processor's speed does not change, take the phone's screen at full
// speed (`slow: false`).
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { chromium, type Browser as Chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll } from "vitest";
import { slow_processes, type Slowing } from "./slowed_processes";

const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";

// Chromium makes each window's address-bar popup as a page of its own, which a headless window
// never shows: loading it cost the browser tests as much processor time as all their pages did.
// Chromium heeds only the last --disable-features, so this one repeats Playwright's own list.
function disabled_features(): string {
  const require = createRequire(import.meta.url);
  const switches = join(dirname(require.resolve("playwright-core/package.json")), "lib/server/chromium/chromiumSwitches.js");
  const playwrights: string[] = require(switches).chromiumSwitches();
  const theirs = playwrights.find((arg) => arg.startsWith("--disable-features="));
  if (!theirs) throw new Error("Playwright no longer passes --disable-features: see disabled_features()");
  return `${theirs},WebUIOmniboxPopup,WebUIOmniboxAimPopup`;
}

const ARGS = [
  disabled_features(),
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-dev-shm-usage",
];

const DESKTOP = { viewport: { width: 1280, height: 860 } };
const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const PHONE_CPU_SLOWDOWN = 4;
// Chromium ignores a switch it doesn't know: this one tells this worker's slowed browser apart.
const SLOWED_MARK = `--tapfold-slowed-pages=${process.pid}`;

export interface Browser {
  context: BrowserContext;
  page: Page;
  // another tab of the same browser: its cookies and storage are the first page's, its processor
  // as slow
  open_tab(): Promise<Page>;
  close(): Promise<void>;
}

interface FileBrowser {
  chromium: Chromium;
  slowing?: Slowing;
}

// The file's browsers, by whether their pages are slowed.
const browsers = new Map<boolean, Promise<FileBrowser>>();

// The file's browser at that speed, started again should it have gone.
async function file_browser(slow: boolean): Promise<FileBrowser> {
  const running = await browsers.get(slow)?.catch(() => undefined);
  if (running?.chromium.isConnected()) return running;
  running?.slowing?.stop();
  const args = slow ? [...ARGS, SLOWED_MARK] : ARGS;
  const started = chromium.launch({ executablePath: CHROMIUM, headless: true, args }).then((c) => ({
    chromium: c,
    slowing: slow ? slow_processes(SLOWED_MARK, PHONE_CPU_SLOWDOWN) : undefined,
  }));
  browsers.set(slow, started);
  return started;
}

afterAll(async () => {
  const running = [...browsers.values()];
  browsers.clear();
  for (const b of await Promise.all(running.map((r) => r.catch(() => undefined)))) {
    b?.slowing?.stop();
    await b?.chromium.close();
  }
});

export interface BrowserOptions {
  phone?: boolean;
  slow?: boolean;
  // another screen than the usual desktop's or phone's
  size?: { width: number; height: number };
}

export async function open_browser(base_url: string, { phone = false, slow = phone, size }: BrowserOptions = {}): Promise<Browser> {
  const file = await file_browser(slow);
  const context = await file.chromium.newContext({
    baseURL: base_url,
    locale: "en-GB",
    ...(phone ? PHONE : DESKTOP),
    ...(size && { viewport: size }),
  });
  // A wait for the page only stops a hung test: a busy machine may take long.
  context.setDefaultTimeout(120_000);
  const open_tab = async () => {
    const tab = await context.newPage();
    if (file.slowing && file.slowing.look_again() === 0) throw new Error("no page process of the slowed browser was found to slow");
    return tab;
  };
  const page = await open_tab();
  return {
    context,
    page,
    open_tab,
    async close() {
      // A route's handler may still wait on the main computer's answer (a test that holds
      // answers): it ends quietly instead of failing the run once the page is gone. A context
      // closed before has nothing left to unroute.
      const quiet = (unroute: Promise<void>) => unroute.catch(() => {});
      await Promise.all(context.pages().map((p) => quiet(p.unrouteAll({ behavior: "ignoreErrors" }))));
      await quiet(context.unrouteAll({ behavior: "ignoreErrors" }));
      await context.close();
    },
  };
}
