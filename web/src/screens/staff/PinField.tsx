import { Field } from "../../ui/form";

interface PinFieldProps {
  label: string;
  value: string;
  on_change: (pin: string) => void;
  required?: boolean;
}

// A staff PIN: four digits on the numeric keypad. Anything else is dropped as it is typed.
export function PinField({ label, value, on_change, required = true }: PinFieldProps) {
  return (
    <Field label={label}>
      <input
        type="password"
        inputMode="numeric"
        autoComplete="off"
        maxLength={4}
        pattern="[0-9]{4}"
        title="Four digits"
        required={required}
        value={value}
        onInput={(e) => {
          const input = e.target as HTMLInputElement;
          const digits = input.value.replace(/[^0-9]/g, "").slice(0, 4);
          // The same state would not redraw the field: put the digits back by hand.
          input.value = digits;
          on_change(digits);
        }}
      />
    </Field>
  );
}
