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
    // The control of a field by its label's words, or null when there is none.
    field: (label: string) => field_in(root, label),
    // Types into a field as a person would: the control's value, then its input event.
    fill: (label: string, value: string) => {
      const control = field_in(root, label);
      if (!control) throw new Error(`no field labelled ${label}`);
      act(() => {
        control.value = value;
        control.dispatchEvent(new Event("input", { bubbles: true }));
        control.dispatchEvent(new Event("change", { bubbles: true }));
      });
    },
  };
}

function field_in(root: HTMLElement, label: string): HTMLInputElement | null {
  const tag = [...root.querySelectorAll("label")].find((l) => l.textContent?.trim() === label);
  if (!tag) return null;
  const id = tag.getAttribute("for");
  return (id ? root.querySelector(`[id="${id}"]`) : tag.querySelector("input")) as HTMLInputElement | null;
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
