import { act } from "preact/test-utils";
import { expect, it, vi } from "vitest";
import { test_root } from "../test_dom";
import { changes, fake_server, refused } from "../test_server";

const page = test_root();
const server = fake_server();
const shown = (check: () => void) => vi.waitFor(check, { timeout: 2000 });
const text = () => page.el.textContent ?? "";

const UNTIL = Date.UTC(2026, 11, 14, 23, 30) / 1000;
const ADMINS = [{ id: 1, name: "Owner" }, { id: 7, name: "Abu Admin" }];
const state = (request: { code: string; state: string } | null, available = true) => ({
  available,
  request: request && { ...request, until: UNTIL },
  admins: request?.state === "ready" ? ADMINS : [],
});
const NO_CONTACT = { port: 1, version: "0.5.0", maker: { name: "Zelwyn", phone: "", email: "", web: "" } };
const CONTACT = { ...NO_CONTACT, maker: { name: "Zelwyn", phone: "+232 76 000 111", email: "help@example.org", web: "" } };

// A fresh page each time: the maker's details are read once per page.
async function open(recovery: unknown, info: unknown = NO_CONTACT) {
  server.routes["GET /auth/recovery"] = () => recovery;
  server.routes["GET /api/server-info"] = () => info;
  vi.resetModules();
  const { StaffResetPanel } = await import("./StaffResetPanel");
  page.draw(<StaffResetPanel on_back={() => {}} />);
}

const tile = (name: string) =>
  [...page.el.querySelectorAll<HTMLButtonElement>(".staff-tile")].find((t) => t.querySelector(".staff-name")?.textContent === name);

const type_pin = (pin: string) => {
  for (const d of pin) act(() => page.button(d).click());
};

it.each([
  ["the connection isn't running", state(null, false), "The Zelwyn connection isn't running on this computer. Restart Tapfold on the main computer, then try again.", null],
  ["no request yet", state(null), "If no Admin can sign in, Zelwyn can send a one-time reset.", "Get a code"],
  ["a used request", state({ code: "K7-1", state: "used" }), "If no Admin can sign in", "Get a code"],
  ["a lapsed request", state({ code: "K7-1", state: "expired" }), "The last code ran out. Get a new one.", "Get a code"],
  ["a ready reset", state({ code: "K7-1", state: "ready" }), "Zelwyn sent the reset. Which Admin account gets a new PIN?", "Not now"],
])("shows %s in the panel's words", async (_, recovery, words, button) => {
  await open(recovery);
  await shown(() => expect(text()).toContain(words));
  if (button) expect(page.button(button)).toBeTruthy();
  expect(text().includes("The last code ran out")).toBe(recovery.request?.state === "expired");
});

it("names the maker's phone on the waiting page, and reads sensibly when the build sets none", async () => {
  await open(state({ code: "QX4-771", state: "waiting" }), CONTACT);
  await shown(() => expect(text()).toContain("Call Zelwyn on +232 76 000 111 and read them this code:"));
  expect(text()).toContain("help@example.org");
  expect(text()).toContain("QX4-771");
  expect(text()).toContain("Keep this page open");

  await open(state({ code: "QX4-771", state: "waiting" }), NO_CONTACT);
  await shown(() => expect(text()).toContain("QX4-771"));
  expect(text()).toContain("Call Zelwyn on the support number you were given and read them this code:");
  expect(text()).not.toMatch(/on\s+and/);
});

it("never sends two different PINs, and saves two equal ones for the chosen Admin", async () => {
  await open(state({ code: "K7-1", state: "ready" }));
  await shown(() => expect(tile("Abu Admin")).toBeTruthy());
  act(() => tile("Abu Admin")!.click());
  await shown(() => expect(text()).toContain("Enter a new 4-digit PIN for Abu Admin."));
  type_pin("4321");
  await shown(() => expect(text()).toContain("Enter the same PIN again."));
  type_pin("4322");
  await shown(() => expect(text()).toContain("The two PINs didn't match. Enter the new PIN again."));
  expect(changes(server.sent)).toEqual([]);

  server.routes["POST /auth/recovery/reset"] = () => undefined;
  await shown(() => expect(text()).toContain("Enter a new 4-digit PIN for Abu Admin."));
  type_pin("4321");
  await shown(() => expect(text()).toContain("Enter the same PIN again."));
  type_pin("4321");
  await shown(() => expect(text()).toContain("The new PIN for Abu Admin is saved. Sign in with it now."));
  expect(changes(server.sent)).toEqual([{ method: "POST", url: "/auth/recovery/reset", body: { userId: 7, newPin: "4321" } }]);
});

it("shows the server's refusal of a reset and starts the entry over", async () => {
  await open(state({ code: "K7-1", state: "ready" }));
  server.routes["POST /auth/recovery/reset"] = () => refused("pick one of the Admin accounts");
  await shown(() => expect(tile("Owner")).toBeTruthy());
  act(() => tile("Owner")!.click());
  type_pin("1111");
  await shown(() => expect(text()).toContain("Enter the same PIN again."));
  type_pin("1111");
  await shown(() => expect(text()).toContain("pick one of the Admin accounts"));
  expect(text()).toContain("Enter a new 4-digit PIN for Owner.");
});
