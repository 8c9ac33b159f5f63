// The pieces every set-up form is made of.
import type { ComponentChildren } from "preact";

// A labelled control with an optional line of help below it.
export function Field({ label, help, children }: { label: string; help?: string; children: ComponentChildren }) {
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      {children}
      {help && <small class="muted">{help}</small>}
    </label>
  );
}

interface CheckProps {
  label: string;
  checked: boolean;
  on_change: (checked: boolean) => void;
  disabled?: boolean;
}

export function Check({ label, checked, on_change, disabled }: CheckProps) {
  return (
    <label class="check">
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => on_change((e.target as HTMLInputElement).checked)}
      />
      <span>{label}</span>
    </label>
  );
}

// A notice that a change went through, read out when it appears.
export function Done({ text }: { text: string | null }) {
  return text ? (
    <p class="done" role="status">
      {text}
    </p>
  ) : null;
}

// The error line: a refusal or failure, as the server worded it.
export function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p class="error" role="alert">
      {text}
    </p>
  ) : null;
}

// The value of the input an event came from.
export const value_of = (e: Event) => (e.target as HTMLInputElement).value;
