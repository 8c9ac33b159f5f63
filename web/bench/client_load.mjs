// How fast a waiter's phone gets going: the first menu tile on a cold load, sign-in to the
// orders screen, a tap on a menu tile, and showing and narrowing the menu of 150 dishes, on a
// 390 × 844 touch screen with a processor four times slower. The client built from this tree is measured beside the client of an earlier
// commit (BEFORE, the commit before the client was split into per-screen files unless given),
// built in the same run; both are served the same way, by a small server here that passes the
// API on to one program seeded with 150 menu items and 60 tables.
//
//   node bench/client_load.mjs PROGRAM [BEFORE]      (from web/, after `npm run build`)
import { spawn, execFileSync } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync, symlinkSync } from "node:fs";
import { createServer, request } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { chromium } from "playwright-core";

const PROGRAM = resolve(process.argv[2] ?? "../build-bench/tapfold");
const BEFORE = process.argv[3] ?? "dec4de2";
const RUNS = Number(process.env.RUNS ?? 5);
const OWNER_PIN = process.env.TAPFOLD_OWNER_PIN ?? "1234";
const WAITER = { name: "Bench Waiter", role: "WAITER", pin: "3690" };
const web = resolve(new URL("..", import.meta.url).pathname);
const work = mkdtempSync(join(tmpdir(), "tapfold-client-bench-"));

// The earlier client, built from git into the work folder with this tree's packages.
function build_before() {
  const src = join(work, "src");
  execFileSync("sh", ["-c", `mkdir -p '${src}' && git archive '${BEFORE}' web CMakeLists.txt | tar -x -C '${src}'`], { cwd: join(web, "..") });
  symlinkSync(join(web, "node_modules"), join(src, "web", "node_modules"));
  execFileSync("npx", ["vite", "build", "--logLevel", "error", "--outDir", join(work, "dist-before")], { cwd: join(src, "web"), stdio: "inherit" });
  return join(work, "dist-before");
}

async function start_program() {
  const data = join(work, "data");
  const child = spawn(PROGRAM, ["--headless", "--data-dir", data, "--port", "18150"], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((done, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error("the program didn't start in 60 s")), 60_000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        done(Number(m[1]));
      }
    });
    child.once("exit", (code) => fail(new Error(`the program ended (${code})`)));
  });
  return { url: `http://127.0.0.1:${port}`, stop: () => child.kill("SIGTERM") };
}

async function call(base, method, path, body, cookie) {
  const res = await fetch(base + path, {
    method,
    headers: { "content-type": "application/json", ...(cookie ? { cookie } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return { json: text ? JSON.parse(text) : null, cookie: res.headers.get("set-cookie")?.split(";")[0] };
}

// 150 dishes in three categories, 60 tables, a waiter and one open bill of theirs.
async function seed(base) {
  const staff = (await call(base, "GET", "/auth/staff")).json;
  const owner = (await call(base, "POST", "/auth/login", { userId: staff.find((s) => s.name === "Owner").id, pin: OWNER_PIN })).cookie;
  const as_owner = (m, p, b) => call(base, m, p, b, owner);
  await as_owner("POST", "/api/users", { name: WAITER.name, role: WAITER.role, pin: WAITER.pin, canEditPrices: false });
  const setup = async () => (await as_owner("GET", "/api/menu/setup")).json;
  const station = (await setup()).stations[0].id;
  for (const [i, name] of ["Drinks", "Grill", "Kitchen"].entries())
    await as_owner("POST", "/api/menu/categories", { name, stationId: station, sort: i, active: true });
  const categories = (await setup()).categories;
  for (let i = 1; i <= 150; i++)
    await as_owner("POST", "/api/menu/items", {
      categoryId: categories[i % categories.length].id, name: `Dish ${String(i).padStart(3, "0")}`, price: 50 + i,
      priceUsd: null, stationId: null, description: "", photo: null, sort: 0, active: true, modifierIds: [],
    });
  await as_owner("POST", "/api/floor/areas", { name: "Hall", sort: 1, active: true, barId: null });
  const area = (await as_owner("GET", "/api/floor?all=true")).json.areas.find((a) => a.name === "Hall").id;
  for (let i = 1; i <= 60; i++)
    await as_owner("POST", "/api/floor/tables", {
      areaId: area, name: `T${i}`, seats: 4, shape: "SQUARE", x: (i % 10) * 9, y: Math.floor(i / 10) * 14, waiterId: null, active: true,
    });
  const waiter = (await call(base, "GET", "/auth/staff")).json.find((s) => s.name === WAITER.name);
  const cookie = (await call(base, "POST", "/auth/login", { userId: waiter.id, pin: WAITER.pin })).cookie;
  const bill = (await call(base, "POST", "/api/orders", { kind: "TAB", label: "Bench", clientRef: "bench-tab-1" }, cookie)).json;
  return { bill: bill.id };
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png", ".svg": "image/svg+xml" };

// One client's files, with the API passed on to the program, as the program itself serves them.
function serve(dist, program) {
  const target = new URL(program);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (/^\/(api|auth|sharing)(\/|$)/.test(path)) {
      const upstream = request({ host: target.hostname, port: target.port, path: req.url, method: req.method, headers: req.headers }, (up) => {
        res.writeHead(up.statusCode, up.headers);
        up.pipe(res);
      });
      req.pipe(upstream);
      return;
    }
    let file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
    res.writeHead(200, {
      "content-type": TYPES[extname(file)] ?? "application/octet-stream",
      "cache-control": path.startsWith("/assets/") ? "public, max-age=31536000, immutable" : "no-cache",
    });
    createReadStream(file).pipe(res);
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

// Marks kept by the page: the last tap, and when the orders screen and a menu tile first show.
function marks() {
  const w = window;
  w.__marks = {};
  addEventListener("click", () => (w.__marks.tap = performance.now()), true);
  const seen = (name, ok) => {
    if (w.__marks[name] === undefined && ok()) requestAnimationFrame(() => (w.__marks[name] ??= performance.now()));
  };
  new MutationObserver(() => {
    seen("orders", () => document.querySelector(".orders-screen") !== null);
    seen("tile", () => [...document.querySelectorAll(".menu-tile, .orders-screen .tile")].some((t) => t.getBoundingClientRect().height > 0));
  }).observe(document, { childList: true, subtree: true, attributes: true });
}

async function phone(browser, base) {
  const context = await browser.newContext({ baseURL: base, viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, locale: "en-GB" });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
  await page.addInitScript(marks);
  return { context, page };
}

const mark = (page, name) => page.waitForFunction((n) => window.__marks[n], name, { timeout: 60_000 });

async function sign_in(page) {
  await page.getByText("Who's signing in?").waitFor({ timeout: 60_000 });
  await page.locator(".staff-tile", { hasText: WAITER.name }).click();
  for (const d of WAITER.pin) await page.getByRole("button", { name: d, exact: true }).click();
}

// Each figure once, in a fresh browser context (an empty cache) for the client at base.
async function measure_once(browser, base, bill) {
  // sign-in to the orders screen: from the PIN's last digit to the screen
  const a = await phone(browser, base);
  await a.page.goto("/orders");
  await sign_in(a.page);
  await mark(a.page, "orders");
  const signin_ms = await a.page.evaluate(() => window.__marks.orders - window.__marks.tap);
  const cookies = await a.context.cookies();
  await a.context.close();

  // the first menu tile on a cold load of a signed-in phone with a bill open
  const b = await phone(browser, base);
  await b.context.addCookies(cookies);
  await b.page.goto(`/orders?order=${bill}`);
  await mark(b.page, "tile");
  // (page times count from the navigation's start)
  const tile_ms = await b.page.evaluate(() => window.__marks.tile);
  // a tap on a tile, to the next frame after the bill's unsent line shows it
  await b.page.locator("button.menu-tile:not([disabled]), .orders-screen button.tile:not([disabled])").first().waitFor();
  const tap_ms = await b.page.evaluate(async () => {
    const tile = document.querySelector(".menu-tile:not([disabled]), .orders-screen .tile:not([disabled])");
    const runs = [];
    for (let i = 0; i < 3; i++) {
      const start = performance.now();
      tile.click();
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      runs.push(performance.now() - start);
    }
    return Math.min(...runs);
  });
  // the whole menu of 150 shown again after one category, and the menu narrowed by a search,
  // each from the change to the next frame (best of three; none when the client has no such menu)
  const menu = b.page.getByRole("button", { name: "Menu", exact: true });
  if (await menu.count()) await menu.click();
  const { all_ms, filter_ms } = await b.page.evaluate(async () => {
    const search = document.querySelector('input[aria-label="Find an item"]');
    const chip = (name) => [...document.querySelectorAll(".chip")].find((b) => b.textContent === name);
    if (!search || !chip("All") || !chip("Drinks")) return { all_ms: NaN, filter_ms: NaN };
    const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const best = async (what) => {
      const runs = [];
      for (let i = 0; i < 3; i++) {
        search.value = "";
        search.dispatchEvent(new Event("input", { bubbles: true }));
        chip(what === "all" ? "Drinks" : "All").click();
        await frame();
        const start = performance.now();
        if (what === "all") chip("All").click();
        else {
          search.value = "dish 1";
          search.dispatchEvent(new Event("input", { bubbles: true }));
        }
        await frame();
        runs.push(performance.now() - start);
      }
      return Math.min(...runs);
    };
    return { all_ms: await best("all"), filter_ms: await best("filter") };
  });
  await b.context.close();
  return { tile_ms, signin_ms, tap_ms, all_ms, filter_ms };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const before_dist = build_before();
  const program = await start_program();
  const { bill } = await seed(program.url);
  const clients = { before: await serve(before_dist, program.url), after: await serve(join(web, "dist"), program.url) };
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium-headless-shell", args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"] });
  const runs = { before: [], after: [] };
  try {
    // alternate the two, so load on the machine weighs on both alike
    for (let i = 0; i < RUNS; i++) for (const which of ["before", "after"]) runs[which].push(await measure_once(browser, clients[which].url, bill));
  } finally {
    await browser.close();
    for (const c of Object.values(clients)) c.close();
    program.stop();
  }
  const rows = [
    ["first menu tile, cold load (ms)", "tile_ms"],
    ["sign-in to the orders screen (ms)", "signin_ms"],
    ["tap on a menu tile (ms)", "tap_ms"],
    ["all 150 dishes shown again (ms)", "all_ms"],
    ["150 dishes narrowed by a search (ms)", "filter_ms"],
  ];
  console.log(`390 x 844, touch, CPU 4x slower; median of ${RUNS}; before = ${BEFORE}, after = this tree`);
  console.log(`${"figure".padEnd(36)}${"before".padStart(10)}${"after".padStart(10)}${"after/before".padStart(14)}`);
  for (const [label, key] of rows) {
    const b = median(runs.before.map((r) => r[key]));
    const a = median(runs.after.map((r) => r[key]));
    console.log(`${label.padEnd(36)}${b.toFixed(0).padStart(10)}${a.toFixed(0).padStart(10)}${(a / b).toFixed(2).padStart(14)}`);
  }
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(() => rmSync(work, { recursive: true, force: true }));
