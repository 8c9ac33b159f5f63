// Small pieces the till's dialogs share.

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
