import { useEffect, useRef, useState } from "preact/hooks";
import { Icon } from "./icons";

const PIN_LENGTH = 4;
const EMPTY_AFTER_MS = 250;

interface PinPadProps {
  on_complete: (pin: string) => void;
  disabled?: boolean;
  // any change empties the pad (screens pass their last error)
  reset_key?: unknown;
}

function in_text_field(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    target.isContentEditable
  );
}

export function PinPad({ on_complete, disabled = false, reset_key }: PinPadProps) {
  const [digits, set_digits] = useState("");
  // Key presses can arrive faster than redraws; the ref always holds the true entry.
  const entry = useRef("");
  const props = useRef({ on_complete, disabled });
  props.current = { on_complete, disabled };

  const show = (next: string) => {
    entry.current = next;
    set_digits(next);
  };

  const press = (digit: string) => {
    if (props.current.disabled || entry.current.length >= PIN_LENGTH) return;
    const next = entry.current + digit;
    show(next);
    if (next.length === PIN_LENGTH) {
      props.current.on_complete(next);
      setTimeout(() => {
        if (entry.current === next) show("");
      }, EMPTY_AFTER_MS);
    }
  };
  const delete_last = () => show(entry.current.slice(0, -1));
  const clear = () => show("");

  useEffect(() => clear(), [reset_key]);

  useEffect(() => {
    const on_key = (e: KeyboardEvent) => {
      if (props.current.disabled || in_text_field(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
      if (/^[0-9]$/.test(e.key)) press(e.key);
      else if (e.key === "Backspace") delete_last();
      else if (e.key === "Escape") clear();
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, []);

  const key = (label: string) => (
    <button type="button" class="pin-key" disabled={disabled} onClick={() => press(label)}>
      {label}
    </button>
  );

  return (
    <div class="pin-pad">
      <div class="pin-dots" aria-hidden="true">
        {Array.from({ length: PIN_LENGTH }, (_, i) => (
          <span key={i} class={i < digits.length ? "pin-dot filled" : "pin-dot"} />
        ))}
      </div>
      {/* Screen readers announce a live region's words, not a change of its label. */}
      <p class="visually-hidden pin-status" role="status" aria-live="polite" aria-atomic="true">
        {`${digits.length} of ${PIN_LENGTH} digits entered`}
      </p>
      <div class="pin-keys">
        {["1", "2", "3", "4", "5", "6", "7", "8", "9"].map(key)}
        <button type="button" class="pin-key small" disabled={disabled} onClick={clear}>
          Clear
        </button>
        {key("0")}
        <button type="button" class="pin-key" disabled={disabled} onClick={delete_last} aria-label="Delete last digit">
          <Icon name="back" size={22} />
        </button>
      </div>
    </div>
  );
}
