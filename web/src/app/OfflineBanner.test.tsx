import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Person } from "../lib/outbox";
import { waiting_round } from "../lib/outbox.fixture";
import { test_root } from "../test_dom";
import type { User } from "./session";

const MARIAMA: User = { id: 3, name: "Mariama", role: "WAITER", canEditPrices: false, defaultPin: false };
const SAM = { id: 9, name: "Sam" };

const round = (ref: string, failed: string | null = null, takenBy: Person = MARIAMA) =>
  waiting_round(ref, takenBy, { failed });

const page = test_root();
let answer: (url: string) => Promise<Response>;

// The queue is read from device storage when the page loads, so each case loads afresh.
async function banner_with(stored: unknown[]) {
  localStorage.setItem("tapfold.outbox", JSON.stringify(stored));
  vi.resetModules();
  const outbox = await import("../lib/outbox");
  const { OfflineBanner } = await import("./OfflineBanner");
  outbox.set_outbox_person(MARIAMA);
  page.draw(<OfflineBanner user={MARIAMA} />);
  return outbox;
}

const lines = () => [...page.el.querySelectorAll(".banner-line > :first-child")].map((s) => s.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  answer = () => Promise.reject(new TypeError("Failed to fetch"));
  vi.stubGlobal("fetch", vi.fn((url: string) => answer(url)));
});

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

it("draws nothing while nothing waits and the main computer answers", async () => {
  await banner_with([]);
  expect(page.el.innerHTML).toBe("");
});

it("counts the waiting rounds once the main computer can't be reached", async () => {
  const outbox = await banner_with([round("a")]);
  await act(() => outbox.flush_outbox());
  await act(() => outbox.queue_round(round("b")));
  expect(lines()).toEqual(["Can't reach the main computer · 2 rounds waiting on this device. Don't reload this page."]);
});

it("shows only a refused round's line while connected, until it is dismissed", async () => {
  answer = async () => new Response('{"error":"that bill is closed"}', { status: 409 });
  await banner_with([round("a", "that bill is closed")]);
  expect(lines()).toEqual(["Not sent — Table T4: 2 Star beer. The main computer said: that bill is closed"]);
  act(() => page.button("Dismiss").click());
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  expect(page.el.innerHTML).toBe("");
  expect(localStorage.getItem("tapfold.outbox")).toBe("[]");
});

// The main computer says only that one of the items left the menu; the menu as it is now says
// which.
describe("a round refused for an item taken off the menu", () => {
  const OFF = "one of those items is no longer on the menu";
  const item = (id: number, name: string) => ({ id, name, price: 25, priceUsd: null, photo: null, categoryId: 1, modifierIds: [] });
  const refused = waiting_round("a", MARIAMA, {
    failed: OFF,
    items: [1, 2, 3].map((id) => ({ menuItemId: id, quantity: 1, modifierIds: [], note: "" })),
    names: ["Star beer", "Wine", "Jollof"],
    summary: "1 Star beer, 1 Wine, 1 Jollof",
  });
  const said = `Not sent — Table T4: 1 Star beer, 1 Wine, 1 Jollof. The main computer said: ${OFF}`;

  it.each([
    ["one of them", [item(2, "Wine"), item(3, "Jollof")], `${said}. Star beer is no longer on the menu.`],
    ["two of them", [item(3, "Jollof")], `${said}. Star beer and Wine are no longer on the menu.`],
    ["none, as far as this device knows", [1, 2, 3].map((id) => item(id, "")), said],
  ])("names the items gone from the menu: %s", async (_, items, text) => {
    answer = async (url) =>
      url === "/api/menu" ? new Response(JSON.stringify({ categories: [], items, modifiers: [] })) : Promise.reject(new TypeError("Failed to fetch"));
    await banner_with([refused]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(lines()).toEqual([text]);
  });
});

// The bill's own screen offers a new bill at its table, the person's own bills and the others.
it.each([
  ["the taker's round refused by a closed bill", round("a", "order #12 is already closed"), true, ["Choose where they go", "Dismiss"]],
  ["a round refused by an open bill", round("a", "that item is gone"), false, ["Dismiss"]],
  ["another person's round", round("a", "order #12 is already closed", SAM), true, ["Dismiss"]],
])("offers where the items of %s go", async (_, refused, closed, buttons) => {
  await banner_with([{ ...refused, ...(closed ? { billClosed: true } : {}) }]);
  expect([...page.el.querySelectorAll("button")].map((b) => b.textContent)).toEqual(buttons);
  if (buttons.length === 1) return;
  act(() => page.button("Choose where they go").click());
  expect(location.pathname + location.search).toBe("/orders?order=4");
});

it("knows the main computer is back when it refuses a round", async () => {
  const outbox = await banner_with([round("a")]);
  await act(() => outbox.flush_outbox());
  expect(lines()[0]).toMatch(/^Can't reach the main computer/);
  answer = async () => new Response('{"error":"that bill is closed"}', { status: 409 });
  await act(() => outbox.flush_outbox());
  expect(lines()).toEqual(["Not sent — Table T4: 2 Star beer. The main computer said: that bill is closed"]);
});

// A round the main computer answered with an error of its own waits like one that got no
// answer, but the person is not told the main computer can't be reached.
it.each([
  [500, "internal error"],
  [408, "the request took too long"],
  [429, "too many requests"],
])("tells an answer of %i apart from no answer", async (status, text) => {
  const outbox = await banner_with([]);
  const { RequestError } = await import("../lib/api");
  await act(() => outbox.queue_round(round("a"), MARIAMA, new RequestError(text, status, true)));
  const answered = "The main computer answered with an error; it will be tried again · 1 round waiting on this device. Don't reload this page.";
  expect(lines()).toEqual([answered]);
  answer = async () => new Response(JSON.stringify({ error: text }), { status });
  await act(() => outbox.flush_outbox());
  expect(lines()).toEqual([answered]);
  answer = () => Promise.reject(new TypeError("Failed to fetch"));
  await act(() => outbox.flush_outbox());
  expect(lines()).toEqual(["Can't reach the main computer · 1 round waiting on this device. Don't reload this page."]);
});

it("says whose rounds wait for them to sign in", async () => {
  await banner_with([round("a", null, SAM), round("b", null, SAM)]);
  expect(lines()).toEqual(["2 rounds taken by Sam will be sent once they sign in on this device."]);
});

it("warns when this device couldn't store the rounds", async () => {
  const outbox = await banner_with([]);
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new DOMException("full", "QuotaExceededError");
  });
  await act(() => outbox.queue_round(round("a")));
  expect(lines()).toEqual([
    "Sending · 1 round waiting on this device. Don't reload this page.",
    "This device couldn't store the waiting rounds: they are lost if this page is reloaded or closed.",
  ]);
});
