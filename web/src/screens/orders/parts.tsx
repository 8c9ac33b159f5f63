// Small pieces the till's dialogs share.
import { ErrorLine } from "../../ui/form";

// One fewer and one more, between its bounds.
export function Stepper({ value, min, max, on_change, of }: { value: number; min: number; max: number; on_change: (n: number) => void; of?: number }) {
  return (
    <div class="stepper">
      <button type="button" class="icon-button" aria-label="One fewer" disabled={value <= min} onClick={() => on_change(value - 1)}>
        −
      </button>
      <span class="stepper-value">{value}</span>
      <button type="button" class="icon-button" aria-label="One more" disabled={value >= max} onClick={() => on_change(value + 1)}>
        +
      </button>
      {of !== undefined && <span class="muted">of {of}</span>}
    </div>
  );
}

// A dialog form's foot: the refusal, if any, then "Close" and the submit button.
export function FormFoot({ error, on_close, label, disabled }: { error: string | null; on_close: () => void; label: string; disabled: boolean }) {
  return (
    <>
      <ErrorLine text={error} />
      <div class="actions">
        <button type="button" class="button" onClick={on_close}>
          Close
        </button>
        <button type="submit" class="button primary" disabled={disabled}>
          {label}
        </button>
      </div>
    </>
  );
}
