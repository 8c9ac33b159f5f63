import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { test_root } from "../test_dom";

const round = (ref: string, failed: string | null = null) => ({
  ref,
  orderId: 4,
  create: null,
  title: "Table T4",
  items: [{ menuItemId: 1, quantity: 2, modifierIds: [], note: "" }],
  summary: "2 Star beer",
  queuedAt: "2024-03-05T21:00:00.000Z",
  failed,
});

const page = test_root();

// The queue is read from device storage when the page loads, so each case loads afresh.
async function banner_with(stored: unknown[]) {
  localStorage.setItem("tapfold.outbox", JSON.stringify(stored));
  vi.resetModules();
  const outbox = await import("../lib/outbox");
  const { OfflineBanner } = await import("./OfflineBanner");
  page.draw(<OfflineBanner />);
  return outbox;
}

const lines = () => [...page.el.querySelectorAll(".banner-line > span")].map((s) => s.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("fetch", vi.fn().mockRejectedValue(new TypeError("Failed to fetch")));
});

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

it("draws nothing while nothing waits and the main computer answers", async () => {
  await banner_with([]);
  expect(page.el.innerHTML).toBe("");
});

it("counts the waiting rounds once the main computer can't be reached", async () => {
  const outbox = await banner_with([round("a")]);
  await act(() => outbox.flush_outbox());
  act(() => outbox.queue_round(round("b")));
  expect(lines()).toEqual(["Can't reach the main computer · 2 rounds waiting on this device. Don't reload this page."]);
});

it("shows only a refused round's line while connected, until it is dismissed", async () => {
  await banner_with([round("a", "one of those items is no longer on the menu")]);
  expect(lines()).toEqual([
    "Not sent — Table T4: 2 Star beer. The main computer said: one of those items is no longer on the menu",
  ]);
  act(() => page.button("Dismiss").click());
  expect(page.el.innerHTML).toBe("");
  expect(localStorage.getItem("tapfold.outbox")).toBe("[]");
});
