// The pieces every set-up form is made of.
import { cloneElement, type VNode } from "preact";
import { useId } from "preact/hooks";
import { WriteNote } from "./WriteNote";

// One control with its label, and an optional line of help below it that describes it.
export function Field({ label, help, children }: { label: string; help?: string; children: VNode<any> }) {
  const id = useId();
  const help_id = `${id}-help`;
  return (
    <div class="field">
      <label class="field-label" for={id}>
        {label}
      </label>
      {cloneElement(children, { id, "aria-describedby": help ? help_id : undefined })}
      {help && (
        <small id={help_id} class="muted">
          {help}
        </small>
      )}
    </div>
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

// A form's submit handler: the page stays, and the work runs.
export const handle_submit = (work: () => unknown) => (e: Event) => {
  e.preventDefault();
  void work();
};

// The value of the input an event came from.
export const value_of = (e: Event) => (e.target as HTMLInputElement).value;

interface Row {
  id: number;
  name: string;
}

interface IdSelectProps<R extends Row> {
  value: number | null;
  rows: readonly R[];
  on_change: (id: number | null) => void;
  // the first choice, standing for none; without it one of the rows must be chosen
  none?: string;
  label_of?: (row: R) => string;
  id?: string;
  "aria-label"?: string;
}

// A choice among rows by id, with an optional first choice for none.
export function IdSelect<R extends Row>({ value, rows, on_change, none, label_of = (r) => r.name, ...rest }: IdSelectProps<R>) {
  return (
    <select
      {...rest}
      value={value === null ? "" : String(value)}
      onChange={(e) => {
        const v = value_of(e);
        on_change(v === "" ? null : Number(v));
      }}
    >
      {none !== undefined && <option value="">{none}</option>}
      {rows.map((r) => (
        <option key={r.id} value={r.id}>
          {label_of(r)}
        </option>
      ))}
    </select>
  );
}

interface SubmitRowProps {
  error: string | null;
  // what its save is doing meanwhile ("Saving…")
  note?: string | null;
  busy: boolean;
  submit: string;
  on_cancel: () => void;
  cancel?: string;
}

// A dialog form's foot: its error line, "Cancel" (or the given word) and the submit button.
export function SubmitRow({ error, note = null, busy, submit, on_cancel, cancel = "Cancel" }: SubmitRowProps) {
  return (
    <>
      <WriteNote text={note} />
      <ErrorLine text={error} />
      <div class="actions">
        <button type="button" class="button" onClick={on_cancel}>
          {cancel}
        </button>
        <button type="submit" class="button primary" disabled={busy}>
          {submit}
        </button>
      </div>
    </>
  );
}
