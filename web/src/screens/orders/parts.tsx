// Small pieces the till's dialogs share.

// One fewer and one more, between its bounds. With a name, the buttons say what they change and
// the new quantity is announced.
export function Stepper({
  value,
  min,
  max,
  on_change,
  of,
  name,
}: {
  value: number;
  min: number;
  max: number;
  on_change: (n: number) => void;
  of?: number;
  name?: string;
}) {
  const named = (words: string) => (name ? `${words} ${name}` : words);
  return (
    <div class="stepper">
      <button type="button" class="icon-button" aria-label={named("One fewer")} disabled={value <= min} onClick={() => on_change(value - 1)}>
        −
      </button>
      <span class="stepper-value" aria-hidden={name ? "true" : undefined}>
        {value}
      </span>
      {name && (
        <span class="visually-hidden" aria-live="polite">
          {`${name}: ${value}`}
        </span>
      )}
      <button type="button" class="icon-button" aria-label={named("One more")} disabled={value >= max} onClick={() => on_change(value + 1)}>
        +
      </button>
      {of !== undefined && <span class="muted">of {of}</span>}
    </div>
  );
}
