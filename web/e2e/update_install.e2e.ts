// An update taken by the program built with the test-only keys: the post office offers it, the
// program downloads it from 127.0.0.1 and proves it, and the Owner installs it from the Zelwyn
// connection page. The installer is a stand-in that notes how it was started; the program ends
// for it, and the next start tells the post office and the Owner how the install went. Fixes
// the program refuses are headed in its help log by their true reasons.
import { execFileSync } from "node:child_process";
import { createHash, createPrivateKey, sign } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { open_browser, type Browser } from "./browser";
import { FakeRelay } from "./fake_relay";
import { start_program, type Program } from "./program";
import { OWNER_PIN, call, owner_cookie } from "./staff";
import { at, sign_in, until } from "./steps";

const KEYED_BIN = process.env.TAPFOLD_KEYED_BIN ?? "../build-asan/tests/tapfold-test-keys";
const UPDATE_SIGNING_KEY = resolve("../tests/keys/update-test.key");
const FIX_SEED = Buffer.from(readFileSync(resolve("../tests/keys/fix-test.seed"), "utf8").trim(), "hex");

let work: string;
let relay: FakeRelay;
let program: Program | undefined;
let browser: Browser | undefined;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "tapfold-update-"));
  relay = await FakeRelay.start();
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  await relay.close();
  rmSync(work, { recursive: true, force: true });
});

// The stand-in installer and the offer for it, signed by minisign with the test key.
function offer_for(version: string, ran: string) {
  const installer = join(work, "setup.sh");
  writeFileSync(installer, `#!/bin/sh\nprintf '%s\\n' "$@" > '${ran}'\n`);
  execFileSync("minisign", ["-S", "-s", UPDATE_SIGNING_KEY, "-m", installer], { stdio: ["ignore", "ignore", "pipe"] });
  const body = readFileSync(installer);
  return {
    version,
    url: relay.serve(`/files/tapfold-${version}-setup.exe`, body),
    sha256: createHash("sha256").update(body).digest("hex"),
    size: body.length,
    signature: readFileSync(`${installer}.minisig`).toString("base64"),
    notes: "Faster reports",
  };
}

// A fix token signed with the test fix key: "ZFX1.", the payload and the signature over both.
function fix_token(payload: object): string {
  const key = createPrivateKey({ key: Buffer.concat([Buffer.from("302e020100300506032b657004220420", "hex"), FIX_SEED]), format: "der", type: "pkcs8" });
  const body = Buffer.from(JSON.stringify({ v: 1, params: {}, issued: Math.floor(Date.now() / 1000), ...payload }));
  const signature = sign(null, Buffer.concat([Buffer.from("ZFX1."), body]), key);
  return `ZFX1.${body.toString("base64url")}.${signature.toString("base64url")}`;
}

async function update_stage(base_url: string, cookie: string): Promise<string | undefined> {
  const { json } = await call(base_url, "GET", "/api/hub/status", undefined, cookie);
  return json.agent?.update?.stage;
}

it("downloads an offered update, installs it from the page, ends the program for it, and reports it at the next start", async () => {
  const ran = join(work, "installer-ran.txt");
  relay.instruct({ id: "update-1", kind: "update.available", data: offer_for("0.6.0", ran) });
  const first = await start_program({ bin: KEYED_BIN });
  program = first;
  const cookie = await owner_cookie(first.base_url);
  await call(first.base_url, "PUT", "/api/hub/url", { url: relay.url }, cookie);
  // Registered at the new address, the agent checks in, takes the offer and downloads it past the
  // closed proxy of the test's environment.
  await until(async () => (await update_stage(first.base_url, cookie)) === "ready", "the update downloaded and proven");
  const sent = (stage: string) => relay.items().filter((i) => i.kind === "update_result" && i.data.stage === stage);

  browser = await open_browser(first.base_url);
  const page = browser.page;
  await page.goto("/zelwyn");
  await sign_in(page, "Owner", OWNER_PIN);
  await at(page, "/zelwyn");
  // The banner tells every page; the page's own card offers the install.
  await page.getByRole("status").getByText("Update 0.6.0 is ready").waitFor();
  const card = page.locator(".card", { has: page.getByRole("heading", { name: "Update", exact: true }) });
  await card.getByText("Update 0.6.0 is ready").waitFor();
  await card.getByText("Faster reports").waitFor();
  await card.getByRole("button", { name: "Install update now" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Install", exact: true }).click();

  // A backup first, then the marker, the installer, and the program closes cleanly for it.
  expect(await first.exited).toBe(0);
  await until(() => existsSync(ran), "the installer to start");
  expect(readFileSync(ran, "utf8")).toBe("/P\n/UPDATE\n/R\n");
  expect(JSON.parse(readFileSync(join(first.data_dir, "updates", "installing.json"), "utf8"))).toEqual({ from: "0.5.0", to: "0.6.0" });
  await browser.close();
  browser = undefined;

  // Fixes the maker signed but this PC must refuse, and one it didn't sign, come with the next
  // check-in; the staff-login reset was asked for by nobody here.
  const install = relay.checkins()[0].install;
  const reset = fix_token({ id: "fix-reset001", install, kind: "fix.admin_recovery", params: { code: "0123456789ABCDEF" } });
  const refusals: [string, string, string | undefined][] = [
    ["refused-1", "fix.tidy_db", undefined],
    ["refused-2", "fix.tidy_db", fix_token({ id: "fix-other001", install: "install-elsewhere", kind: "fix.tidy_db" })],
    ["refused-3", "fix.tidy_db", fix_token({ id: "fix-stale001", install, kind: "fix.tidy_db", issued: Math.floor(Date.now() / 1000) - 8 * 86_400 })],
    ["refused-4", "fix.tidy_db", fix_token({ id: "fix-kind0001", install, kind: "fix.prune_backups", params: { keep: 9 } })],
    ["refused-5", "fix.admin_recovery", reset],
    ["refused-6", "fix.admin_recovery", reset],
  ];
  relay.instruct(...refusals.map(([id, kind, fix]) => ({ id, kind, data: fix ? { fix } : {} })));

  // The stand-in changed nothing, so the next start finds itself still on 0.5.0 and says so.
  program = await start_program({ bin: KEYED_BIN, data_dir: first.data_dir });
  const again = await owner_cookie(program.base_url);
  const checkins = relay.checkins().length;
  await call(program.base_url, "PUT", "/api/hub/enabled", { enabled: false }, again);
  await call(program.base_url, "PUT", "/api/hub/enabled", { enabled: true }, again);
  await until(() => relay.checkins().length > checkins && sent("failed").length > 0, "the install's report at the post office");
  expect(sent("failed")[0].data).toMatchObject({ version: "0.6.0", reason: expect.stringMatching(/^the installer didn't finish: still on 0\.5\.0/) });
  expect(existsSync(join(first.data_dir, "updates", "installing.json"))).toBe(false);
  const log = await call(program.base_url, "GET", "/api/audit-log?area=settings", undefined, again);
  expect(JSON.stringify(log.json)).toMatch(/Installing update 0\.6\.0 \(backup /);

  // The Owner reads it on the update's card, beside the offer to try again, and each refusal by
  // its reason, with nobody asked.
  const refused = async () => (await call(program!.base_url, "GET", "/api/hub/help-log", undefined, again)).json.length;
  await until(async () => (await refused()) === refusals.length, "the refusals in the help log");
  browser = await open_browser(program.base_url);
  const owner = browser.page;
  await owner.goto("/zelwyn");
  await sign_in(owner, "Owner", OWNER_PIN);
  await at(owner, "/zelwyn");
  const update = owner.locator(".card", { has: owner.getByRole("heading", { name: "Update", exact: true }) });
  await update.getByText("Last try: the installer didn't finish: still on 0.5.0 (was the Windows prompt answered No?).").waitFor();
  await update.getByRole("button", { name: "Install update now" }).waitFor();
  const help = owner.locator(".card", { has: owner.getByRole("heading", { name: "Help from Zelwyn" }) });
  for (const headline of [
    "Refused: not signed by Zelwyn",
    "Refused: for another install",
    "Refused: out of date",
    "Refused: the wrong kind of fix",
    "Refused: no matching request on this PC",
    "Refused: already used once",
  ]) {
    const row = help.getByRole("row").filter({ hasText: headline });
    await row.waitFor();
    expect(await row.getByRole("cell").nth(2).textContent(), headline).toBe("No");
  }
  await program.stop();
  rmSync(first.data_dir, { recursive: true, force: true });
  program = undefined;
});
