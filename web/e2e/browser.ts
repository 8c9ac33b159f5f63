// Headless Chromium from the system's own package, a fresh context per test (its own cookies,
// storage and cache): at desktop size, or as a phone (a small touch screen and a processor four
// times slower). One browser serves every test of a file: starting Chromium costs seconds on a
// slow machine, a new context a fraction of that.
//
// Chromium slows a page's processor by stopping its main thread in a busy loop, idle or not: a
// slowed page keeps most of one core busy for as long as it is open. Tests of where things are
// drawn, which the processor's speed does not change, take the phone's screen at full speed
// (`slow: false`), so the tests of what a slow phone does have the machine's other cores.
import { chromium, type Browser as Chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll } from "vitest";

const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";

const ARGS = [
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

export interface Browser {
  context: BrowserContext;
  page: Page;
  // another tab of the same browser: its cookies and storage are the first page's, its processor
  // as slow
  open_tab(): Promise<Page>;
  close(): Promise<void>;
}

let chromium_of_file: Promise<Chromium> | undefined;

// The file's browser, started again should it have gone.
async function file_browser(): Promise<Chromium> {
  const running = await chromium_of_file?.catch(() => undefined);
  if (running?.isConnected()) return running;
  chromium_of_file = chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
  return chromium_of_file;
}

afterAll(async () => {
  const running = chromium_of_file;
  chromium_of_file = undefined;
  await (await running?.catch(() => undefined))?.close();
});

export interface BrowserOptions {
  phone?: boolean;
  slow?: boolean;
  // another screen than the usual desktop's or phone's
  size?: { width: number; height: number };
}

export async function open_browser(base_url: string, { phone = false, slow = phone, size }: BrowserOptions = {}): Promise<Browser> {
  const context = await (await file_browser()).newContext({
    baseURL: base_url,
    locale: "en-GB",
    ...(phone ? PHONE : DESKTOP),
    ...(size && { viewport: size }),
  });
  // A wait for the page only stops a hung test: a busy machine may take long.
  context.setDefaultTimeout(120_000);
  const open_tab = async () => {
    const tab = await context.newPage();
    if (slow) await (await context.newCDPSession(tab)).send("Emulation.setCPUThrottlingRate", { rate: PHONE_CPU_SLOWDOWN });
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
