import { Field, value_of } from "../../../ui/form";

interface SecretFieldProps {
  label: string;
  value: string;
  on_change: (value: string) => void;
  // a new publisher PIN: 6 to 20 characters (the server checks the rest of the rule)
  new_pin?: boolean;
  autoFocus?: boolean;
}

// A publisher PIN or recovery secret, never offered for saving by the browser.
export function SecretField({ label, value, on_change, new_pin = false, autoFocus }: SecretFieldProps) {
  return (
    <Field label={label}>
      <input
        type="password"
        autoComplete="off"
        required
        autoFocus={autoFocus}
        minLength={new_pin ? 6 : undefined}
        maxLength={new_pin ? 20 : undefined}
        value={value}
        onInput={(e) => on_change(value_of(e))}
      />
    </Field>
  );
}
