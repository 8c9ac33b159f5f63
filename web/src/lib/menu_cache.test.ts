import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { load_menu } from "./menu_cache";

const MENU = { categories: [{ id: 1, name: "Drinks" }], items: [], modifiers: [] };
let answer: () => Promise<Response>;

beforeEach(() => {
  vi.stubGlobal("fetch", vi.fn(() => answer()));
});

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe("the menu", () => {
  it("keeps a copy of each menu read, and gives that copy while the main computer can't be reached", async () => {
    answer = async () => new Response(JSON.stringify(MENU));
    expect(await load_menu()).toEqual({ menu: MENU, cached: false });
    answer = () => Promise.reject(new TypeError("Failed to fetch"));
    expect(await load_menu()).toEqual({ menu: MENU, cached: true });
  });

  it.each([
    ["no copy", null, "Can't reach the main computer."],
    ["an unreadable copy", "{not json", "Can't reach the main computer."],
  ])("fails with the unreachable error with %s", async (_, stored, message) => {
    if (stored) localStorage.setItem("tapfold.menuCache", stored);
    answer = () => Promise.reject(new TypeError("Failed to fetch"));
    await expect(load_menu()).rejects.toThrow(message);
  });

  it("passes on a refusal rather than showing the copy", async () => {
    localStorage.setItem("tapfold.menuCache", JSON.stringify(MENU));
    answer = async () => new Response('{"error":"forbidden"}', { status: 403 });
    await expect(load_menu()).rejects.toMatchObject({ status: 403 });
  });
});
