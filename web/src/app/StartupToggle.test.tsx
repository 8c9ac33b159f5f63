import { act } from "preact/test-utils";
import { afterEach, expect, it, vi } from "vitest";
import { test_root } from "../test_dom";
import { StartupToggle } from "./StartupToggle";

const page = test_root();

// The desktop window's bridge as the page sees it; each command answers as the test says.
function window_bridge(answers: Record<string, () => Promise<unknown>>) {
  const invoke = vi.fn((command: string) => (answers[command] ?? (() => Promise.reject(new Error(`no ${command}`))))());
  window.__TAPFOLD_SHELL__ = { invoke };
  return invoke;
}

afterEach(() => {
  delete window.__TAPFOLD_SHELL__;
});

const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
const toggle = () => page.el.querySelector<HTMLInputElement>("input[role=switch]");

it("is absent in a browser, and wherever the window can't say whether it starts at login", async () => {
  page.draw(<StartupToggle />);
  await settle();
  expect(toggle()).toBeNull();

  window_bridge({ "plugin:autostart|is_enabled": () => Promise.reject(new Error("no entry folder")) });
  page.draw(<StartupToggle key="again" />);
  await settle();
  expect(toggle()).toBeNull();
});

it("switches start at login on and off, is disabled while it works, and stays as it was when the change fails", async () => {
  let finish_enable!: () => void;
  const invoke = window_bridge({
    "plugin:autostart|is_enabled": () => Promise.resolve(false),
    "plugin:autostart|enable": () => new Promise<void>((done) => (finish_enable = done)),
    "plugin:autostart|disable": () => Promise.reject(new Error("can't remove the entry")),
  });
  page.draw(<StartupToggle />);
  await settle();
  expect(page.el.textContent).toBe("Launch at Windows startup");
  expect(toggle()!.checked).toBe(false);

  act(() => toggle()!.click());
  expect(toggle()!.disabled).toBe(true);
  finish_enable();
  await settle();
  expect(toggle()!.disabled).toBe(false);
  expect(toggle()!.checked).toBe(true);

  act(() => toggle()!.click());
  await settle();
  expect(invoke).toHaveBeenLastCalledWith("plugin:autostart|disable", {}, undefined);
  expect(toggle()!.checked).toBe(true);
  expect(toggle()!.disabled).toBe(false);
});
