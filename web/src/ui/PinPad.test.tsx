import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { test_root } from "../test_dom";
import { PinPad } from "./PinPad";

const page = test_root();
let completed: string[];

function draw(props: { disabled?: boolean; reset_key?: unknown } = {}) {
  page.draw(<PinPad on_complete={(pin) => completed.push(pin)} {...props} />);
}

const filled = () => page.el.querySelectorAll(".pin-dot.filled").length;
// what a screen reader hears: the live region's words
const status = () => page.el.querySelector("[role=status][aria-live=polite]")!.textContent;
const tap = (...texts: string[]) => texts.forEach((t) => act(() => page.button(t).click()));
const key = (k: string, target: EventTarget = window) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  });

beforeEach(() => {
  vi.useFakeTimers();
  completed = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe("PinPad", () => {
  it("hands over four digits at once and empties itself 250 ms later", () => {
    draw();
    tap("1", "2", "3");
    expect(status()).toBe("3 of 4 digits entered");
    expect(completed).toEqual([]);
    tap("4");
    expect(completed).toEqual(["1234"]);
    expect(filled()).toBe(4);
    act(() => void vi.advanceTimersByTime(249));
    expect(filled()).toBe(4);
    act(() => void vi.advanceTimersByTime(1));
    expect(filled()).toBe(0);
  });

  it("ignores a fifth digit on a full pad", () => {
    draw();
    tap("1", "2", "3", "4", "5");
    key("6");
    expect(completed).toEqual(["1234"]);
    act(() => void vi.advanceTimersByTime(250));
    expect(filled()).toBe(0);
  });

  it("ignores digits while disabled", () => {
    draw({ disabled: true });
    key("1");
    expect(filled()).toBe(0);
  });

  it("deletes and clears from its keys and the keyboard", () => {
    draw();
    tap("1", "2", "Delete last digit");
    expect(filled()).toBe(1);
    key("7");
    key("8");
    key("Backspace");
    expect(filled()).toBe(2);
    key("Escape");
    expect(filled()).toBe(0);
    tap("9", "Clear");
    expect(filled()).toBe(0);
  });

  it("leaves the pad alone while the focus is in a text field", () => {
    draw();
    tap("1", "2");
    const field = document.createElement("input");
    document.body.append(field);
    key("Backspace", field);
    key("5", field);
    field.remove();
    expect(filled()).toBe(2);
  });

  it("empties when the reset key changes", () => {
    draw({ reset_key: null });
    tap("1", "2");
    draw({ reset_key: "That PIN isn't right." });
    expect(filled()).toBe(0);
  });
});
