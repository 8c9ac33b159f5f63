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
