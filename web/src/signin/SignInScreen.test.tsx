import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { hook_value, test_root } from "../test_dom";

const page = test_root();
let routes: Record<string, () => Response | Promise<Response>>;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const no_answer = () => Promise.reject(new TypeError("Failed to fetch"));
const shown = (check: () => void) => vi.waitFor(check, { timeout: 2000 });
const WIFI = "Can't reach the main computer. Check that you are on the venue's WiFi.";
const OWNER = { id: 1, name: "Owner", role: "ADMIN" };

beforeEach(() => {
  routes = { "/auth/staff": () => json([OWNER]), "/auth/login": () => new Response(null, { status: 204 }) };
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string) => (routes[url] ?? (() => json({ error: "not built yet" }, 501)))()),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
});

// A fresh page: the session starts unchecked.
async function open() {
  vi.resetModules();
  const session = await import("../app/session");
  const { SignInScreen } = await import("./SignInScreen");
  page.draw(<SignInScreen on_signed_in={session.check_session} />);
  return session;
}

const tiles = () => [...page.el.querySelectorAll(".staff-name")].map((t) => t.textContent);
const alert_text = () => page.el.querySelector("[role=alert]")?.textContent ?? "";

it.each([
  ["no answer", no_answer],
  ["a 503, shown at once", () => json({ error: "tidying" }, 503)],
])("offers 'Try again' when the staff list gets %s, and shows the names once it is read", async (_, trouble) => {
  routes["/auth/staff"] = trouble;
  await open();
  await shown(() => expect(alert_text()).toContain(WIFI));
  expect(tiles()).toEqual([]);

  routes["/auth/staff"] = () => json([OWNER]);
  act(() => page.button("Try again").click());
  await shown(() => expect(tiles()).toEqual(["Owner"]));
  expect(alert_text()).toBe("");
});

it("offers 'Try again' when who-am-I is lost after a right PIN, and signs in once it answers", async () => {
  routes["/auth/me"] = no_answer;
  const session = await open();
  await shown(() => expect(tiles()).toEqual(["Owner"]));
  act(() => page.el.querySelector<HTMLButtonElement>(".staff-tile")!.click());
  for (const digit of "1234") act(() => page.button(digit).click());
  await shown(() => expect(alert_text()).toContain(WIFI));

  expect(hook_value(session.use_session).user).toBeNull();

  routes["/auth/me"] = () => json({ ...OWNER, canEditPrices: true, defaultPin: false });
  act(() => page.button("Try again").click());
  await shown(() => expect(hook_value(session.use_session).user?.name).toBe("Owner"));
});

it("always offers the staff-login reset, and says so when the Zelwyn connection isn't running", async () => {
  routes["/auth/recovery"] = () => json({ available: false, request: null, admins: [] });
  await open();
  await shown(() => expect(tiles()).toEqual(["Owner"]));
  act(() => page.button("Forgot the admin's PIN? Get help from Zelwyn").click());
  await shown(() =>
    expect(page.el.textContent).toContain(
      "The Zelwyn connection isn't running on this computer. Restart Tapfold on the main computer, then try again.",
    ),
  );
});

it("names the main computer's full disk when a sign-in fails for it, and blames nothing else on it", async () => {
  const full = "the main computer's disk is full: free some space (old files, the recycle bin) and try again";
  routes["/auth/login"] = () => json({ error: "internal server error" }, 500);
  await open();
  await shown(() => expect(tiles()).toEqual(["Owner"]));
  act(() => page.el.querySelector<HTMLButtonElement>(".staff-tile")!.click());
  for (const digit of "1234") act(() => page.button(digit).click());
  await shown(() => expect(alert_text()).toContain("The main computer couldn't sign you in. Try again."));

  routes["/auth/login"] = () => json({ error: full }, 500);
  for (const digit of "1234") act(() => page.button(digit).click());
  await shown(() =>
    expect(alert_text()).toContain(
      "The main computer's disk is full: free some space (old files, the recycle bin) and try again.",
    ),
  );
});
