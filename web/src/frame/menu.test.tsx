import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { User } from "../app/session";
import { test_root } from "../test_dom";
import { AppFrame } from "./AppFrame";

const page = test_root();
const WAITER: User = { id: 4, name: "Sam", role: "WAITER", canEditPrices: false, defaultPin: false };
const side = () => page.el.querySelector("nav.side")!;
const focused = () => document.activeElement?.getAttribute("aria-label");

function screen_width(narrow: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: narrow && query.includes("max-width"),
    addEventListener() {},
    removeEventListener() {},
  }));
}

beforeEach(() => {
  vi.stubGlobal("fetch", vi.fn(async () => new Response("[]")));
});

afterEach(() => {
  vi.unstubAllGlobals();
});

it("keeps a closed phone menu out of reach, and moves the focus into it and back out", () => {
  screen_width(true);
  page.draw(<AppFrame user={WAITER} on_sign_out={() => {}}>{null}</AppFrame>);
  expect(side().hasAttribute("inert")).toBe(true);

  act(() => page.button("Open menu").click());
  expect(side().hasAttribute("inert")).toBe(false);
  expect(focused()).toBe("Close menu");

  act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect(side().hasAttribute("inert")).toBe(true);
  expect(focused()).toBe("Open menu");
});

it("leaves the menu open to everyone on a wide screen", () => {
  screen_width(false);
  page.draw(<AppFrame user={WAITER} on_sign_out={() => {}}>{null}</AppFrame>);
  expect(side().hasAttribute("inert")).toBe(false);
});
