// Headless Chromium from Debian's package: at desktop size, or as a phone (a small touch
// screen and a processor four times slower). A test worker has up to two browsers, one at full
// speed and one whose pages are all slowed (`slowed_processes.ts`), each serving every test of
// the files the worker runs that wants it: starting Chromium costs seconds on a slow machine.
//
// Each test starts signed out, with no cookies, storage, listeners or scripts run in each new page
// (a fake clock's too) of an earlier test. Its page is the tab an earlier test left, wiped, where
// one of the same kind is free (`kept_tabs`): a new tab starts a page process, which cost a
// processor more than a second, three times what the test's own first page load costs in a
// process that already ran the client. Tests of where things are drawn, which the processor's
// speed does not change, take the phone's screen at full speed (`slow: false`).
import { chromium, type Browser as Chromium, type BrowserContext, type Page } from "playwright-core";
import { slow_processes, type Slowing } from "./slowed_processes";

// Chromium's headless shell (Debian's chromium-headless-shell): the same engine as the browser,
// without the browser's windows, tabs and address bar. The full browser cost a seventh more
// processor time over the same tests.
const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium-headless-shell";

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
  // Pages' scripts run in the interpreter and the quick baseline compiler only. A test's page
  // lives seconds, and compiling its code for speed in the background cost more processor time
  // (about a twentieth of the browser tests') than the faster code saved; what the code does is
  // the same either way. The client's speed is measured elsewhere (web/bench), as phones run it.
  "--js-flags=--max-opt=1",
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

interface WorkerBrowser {
  chromium: Chromium;
  slowing?: Slowing;
}

// The worker's browsers, by whether their pages are slowed.
const browsers = new Map<boolean, Promise<WorkerBrowser>>();

// The worker's browser at that speed, started again should it have gone.
async function worker_browser(slow: boolean): Promise<WorkerBrowser> {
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

// The worker is told to end with SIGTERM, and killed a second later. Playwright's own handler
// only begins closing the browsers and keeps the worker running, so they could be left behind:
// the worker ends at once instead, and at its exit Playwright kills each browser with all its
// processes, and the slowed one's group goes (`slowed_processes.ts`).
process.once("SIGTERM", () => process.exit(143));

export interface BrowserOptions {
  phone?: boolean;
  slow?: boolean;
  // another screen than the usual desktop's or phone's
  size?: { width: number; height: number };
}

// A test's context and first tab, kept for the next test of the same kind once it is done.
interface Tab {
  context: BrowserContext;
  page: Page;
  // what a wipe can't undo was done to it (functions exposed to its pages, a debugging session,
  // permissions): it is closed instead of kept
  changed: boolean;
  // the scripts Playwright runs in each new page of the tab when it is made, by the context's
  // and the page's own objects: any the test adds (its own, or a fake clock's) are taken off
  first_scripts: Map<Owner, unknown[]>;
  // the origins its pages were at
  origins: Set<string>;
  // the listeners Playwright itself and this file put on the page and the context
  own_listeners: Map<Page | BrowserContext, Map<string | symbol, unknown[]>>;
}

// Tabs left by finished tests, wiped, by browser, program and screen.
const kept_tabs = new Map<string, Tab[]>();

// At the end of each file: the tabs of programs other than the worker's own (`own_base_url`),
// which the file started and stopped, are closed.
export async function close_other_programs_tabs(own_base_url: string): Promise<void> {
  for (const [kind, tabs] of kept_tabs) {
    if (kind.endsWith(` ${own_base_url}`)) continue;
    kept_tabs.delete(kind);
    await Promise.all(tabs.map((tab) => tab.context.close().catch(() => {})));
  }
}

// Playwright's pages and contexts are Node-style event emitters, though their types don't say so.
type Emitter = { eventNames(): (string | symbol)[]; rawListeners(name: string | symbol): unknown[]; removeListener(name: string | symbol, listener: unknown): void };
const emitter = (of: Page | BrowserContext) => of as unknown as Emitter;
const listeners_of = (of: Emitter) => new Map(of.eventNames().map((name) => [name, [...of.rawListeners(name)]]));

// Methods whose effect lasts beyond the test that calls them: the tab isn't kept after a call.
function mark_changes(tab: Tab): void {
  const watch = (target: any, names: string[]) => {
    for (const name of names) {
      const method = target[name].bind(target);
      target[name] = (...args: unknown[]) => {
        tab.changed = true;
        return method(...args);
      };
    }
  };
  watch(tab.context, ["exposeBinding", "exposeFunction", "newCDPSession", "grantPermissions", "setGeolocation", "setExtraHTTPHeaders"]);
  watch(tab.page, ["exposeBinding", "exposeFunction", "emulateMedia", "setExtraHTTPHeaders"]);
}

async function new_tab(browser: WorkerBrowser, base_url: string, phone: boolean, size: BrowserOptions["size"]): Promise<Tab> {
  const context = await browser.chromium.newContext({
    baseURL: base_url,
    locale: "en-GB",
    ...(phone ? PHONE : DESKTOP),
    ...(size && { viewport: size }),
  });
  // A wait for the page only stops a hung test: a busy machine may take long.
  context.setDefaultTimeout(120_000);
  const page = await context.newPage();
  const tab: Tab = { context, page, changed: false, origins: new Set(), own_listeners: new Map(), first_scripts: new Map() };
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) tab.origins.add(new URL(frame.url()).origin);
  });
  tab.own_listeners = new Map([page, context].map((of) => [of, listeners_of(emitter(of))]));
  tab.first_scripts = new Map([page, context].map((of) => owner(of)).map((own) => [own, [...own.initScripts]]));
  mark_changes(tab);
  return tab;
}

// The browser runs in this process: a page's or a context's own object, which holds the scripts
// Playwright runs in each new page, is at hand.
interface Owner {
  initScripts: unknown[];
  removeInitScripts(scripts: unknown[]): Promise<void>;
  clock?: { _initScripts: unknown[] };
}
function owner(of: Page | BrowserContext): Owner {
  const own = (of as any)._connection?.toImpl?.(of);
  if (!Array.isArray(own?.initScripts) || typeof own.removeInitScripts !== "function") {
    throw new Error("this version of Playwright keeps the scripts run in each new page elsewhere: see owner()");
  }
  return own;
}

// Takes off the scripts the test had run in each new page (its own, and a fake clock's, as
// Playwright does for a context it reuses): the pages loaded next run none of them, on the real
// clock.
async function remove_added_scripts(tab: Tab): Promise<void> {
  for (const [own, first] of tab.first_scripts) {
    const added = own.initScripts.filter((script) => !first.includes(script));
    if (added.length > 0) await own.removeInitScripts(added);
    if (own.clock) own.clock._initScripts = [];
  }
}

// Removes what the test left: its other tabs, listeners, cookies, storage and page. False where
// the tab can't be made as new (it is closed with its context then).
async function wiped(tab: Tab): Promise<boolean> {
  const { context, page } = tab;
  if (tab.changed || page.isClosed()) return false;
  await Promise.all(context.pages().filter((p) => p !== page).map((p) => p.close()));
  for (const [of, own] of tab.own_listeners) {
    const events = emitter(of);
    for (const name of events.eventNames()) {
      for (const listener of events.rawListeners(name)) {
        if (!own.get(name)?.includes(listener)) events.removeListener(name, listener);
      }
    }
  }
  await context.setOffline(false);
  await context.clearCookies();
  await remove_added_scripts(tab);
  const origins = [...tab.origins].filter((o) => o !== "null");
  if (origins.length > 1) return false; // session storage is the tab's own: only a page of its origin can clear it
  if (origins.length === 1) {
    // A picture of the program's: a page of the client's origin that runs none of its script,
    // served by the same page process.
    const answer = await page.goto(`${origins[0]}/app-icon.png`);
    if (!answer?.ok()) return false;
    await page.evaluate(() => {
      localStorage.clear();
      sessionStorage.clear();
    });
  }
  tab.origins.clear();
  return true;
}

export async function open_browser(base_url: string, { phone = false, slow = phone, size }: BrowserOptions = {}): Promise<Browser> {
  const browser = await worker_browser(slow);
  const kind = `${slow} ${phone} ${base_url}`;
  let kept = kept_tabs.get(kind)?.pop();
  if (kept && !kept.context.browser()?.isConnected()) kept = undefined;
  if (kept) await kept.page.setViewportSize(size ?? (phone ? PHONE : DESKTOP).viewport);
  const tab = kept ?? (await new_tab(browser, base_url, phone, size));
  const { context, page } = tab;
  const slow_new_pages = () => {
    if (browser.slowing && browser.slowing.look_again() === 0) throw new Error("no page process of the slowed browser was found to slow");
  };
  slow_new_pages();
  const open_tab = async () => {
    const another = await context.newPage();
    slow_new_pages();
    return another;
  };
  let closed = false;
  return {
    context,
    page,
    open_tab,
    async close() {
      if (closed) return;
      closed = true;
      // A route's handler may still wait on the main computer's answer (a test that holds
      // answers): it ends quietly instead of failing the run once the page is gone. A context
      // closed before has nothing left to unroute.
      const quiet = (unroute: Promise<void>) => unroute.catch(() => {});
      await Promise.all(context.pages().map((p) => quiet(p.unrouteAll({ behavior: "ignoreErrors" }))));
      await quiet(context.unrouteAll({ behavior: "ignoreErrors" }));
      if (await wiped(tab).catch(() => false)) {
        kept_tabs.set(kind, [...(kept_tabs.get(kind) ?? []), tab]);
      } else {
        await context.close();
      }
    },
  };
}
