// For component tests: an element each test draws into, unmounted and removed afterwards.
import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach } from "vitest";

export function test_root() {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });
  return {
    get el() {
      return root;
    },
    draw: (ui: ComponentChild) => act(() => render(ui, root)),
    // A button by its words or its accessible label.
    button: (text: string) =>
      [...root.querySelectorAll("button")].find((b) => b.textContent === text || b.getAttribute("aria-label") === text)!,
  };
}

// A hook's value right now, read through a component drawn once and taken down again.
export function hook_value<T>(hook: () => T): T {
  let value!: T;
  const Reader = () => {
    value = hook();
    return null;
  };
  const el = document.createElement("div");
  render(<Reader />, el);
  render(null, el);
  return value;
}
