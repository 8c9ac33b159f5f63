import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { test_root } from "../test_dom";
import { ApprovalPanel } from "./ApprovalPanel";
import { Modal } from "./Modal";

const page = test_root();
const dialog = () => page.el.querySelector("dialog")!;
const fire = (target: EventTarget, event: Event) => act(() => void target.dispatchEvent(event));
const escape = () => new Event("cancel", { cancelable: true });

describe("Modal", () => {
  it("opens as a dialog that takes the focus, and gives it back to where it was when it goes", () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    page.draw(
      <Modal title="Pay">
        <button type="button">Cash</button>
      </Modal>,
    );
    expect(dialog().open).toBe(true);
    expect(document.activeElement).toBe(dialog());
    expect(dialog().getAttribute("aria-labelledby")).toBe(page.el.querySelector("h2")!.id);
    page.draw(null);
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it("closes on Escape and on the backdrop, not on a press inside the panel", () => {
    const on_close = vi.fn();
    page.draw(
      <Modal on_close={on_close}>
        <p>Body</p>
      </Modal>,
    );
    fire(page.el.querySelector("p")!, new MouseEvent("mousedown", { bubbles: true }));
    expect(on_close).not.toHaveBeenCalled();
    const cancel = escape();
    fire(dialog(), cancel);
    // the screen unmounts it; the browser must not close it on its own
    expect(cancel.defaultPrevented).toBe(true);
    fire(dialog(), new MouseEvent("mousedown", { bubbles: true }));
    expect(on_close).toHaveBeenCalledTimes(2);
  });

  it("stays open, whatever the browser does, when it must not be dismissed", () => {
    const on_close = vi.fn();
    page.draw(
      <Modal dismissible={false} on_close={on_close}>
        <p>Body</p>
      </Modal>,
    );
    const cancel = escape();
    fire(dialog(), cancel);
    expect(cancel.defaultPrevented).toBe(true);
    fire(dialog(), new MouseEvent("mousedown", { bubbles: true }));
    // a browser that closes it anyway on a second Escape gets it opened again
    act(() => dialog().removeAttribute("open"));
    fire(dialog(), new Event("close"));
    expect(dialog().open).toBe(true);
    expect(on_close).not.toHaveBeenCalled();
  });
});

describe("ApprovalPanel", () => {
  let staff: () => Promise<Response>;
  beforeEach(() => {
    vi.stubGlobal("fetch", vi.fn(() => staff()));
  });
  afterEach(() => vi.unstubAllGlobals());

  it("shows why the managers are missing with 'Try again', and chooses the only one once read", async () => {
    staff = () => Promise.reject(new TypeError("Failed to fetch"));
    page.draw(<ApprovalPanel on_approve={() => {}} />);
    await vi.waitFor(() => expect(page.el.textContent).toContain("Can't reach the main computer."));

    staff = async () =>
      new Response(
        JSON.stringify([
          { id: 1, name: "Owner", role: "WAITER" },
          { id: 2, name: "Mariama", role: "MANAGER" },
        ]),
      );
    act(() => page.button("Try again").click());
    await vi.waitFor(() => expect(page.el.textContent).toContain("Mariama, enter your PIN."));
    expect(page.el.querySelector("[role=alert]")).toBeNull();
  });
});
