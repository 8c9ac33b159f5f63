// The add-or-edit form of the set-up screens: "Edit" on a row fills it and makes it
// "Edit {name}" with "Save" and "Cancel"; otherwise it adds.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { handle_submit } from "./form";

export interface Editing {
  id: number;
  name: string;
}

export interface EditState<T> {
  editing: Editing | null;
  form: T;
  set: (patch: Partial<T>) => void;
  edit: (row: Editing, values: T) => void;
  reset: () => void;
}

export function use_edit<T>(blank: () => T): EditState<T> {
  const [editing, set_editing] = useState<Editing | null>(null);
  const [form, set_form] = useState<T>(blank);
  return {
    editing,
    form,
    set: (patch: Partial<T>) => set_form((f) => ({ ...f, ...patch })),
    edit: (row: Editing, values: T) => {
      set_editing({ id: row.id, name: row.name });
      set_form(values);
    },
    reset: () => {
      set_editing(null);
      set_form(blank());
    },
  };
}

interface EditFormProps {
  title: string;
  editing: Editing | null;
  busy: boolean;
  add_label?: string;
  on_submit: () => void;
  on_cancel: () => void;
  children: ComponentChildren;
}

export function EditForm({ title, editing, busy, add_label = "Add", on_submit, on_cancel, children }: EditFormProps) {
  const ref = useRef<HTMLFormElement>(null);
  // The form sits below a list that may be long: bring it up when a row is chosen.
  useEffect(() => {
    if (editing) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [editing]);
  return (
    <form ref={ref} class="card form" onSubmit={handle_submit(on_submit)}>
      <h2>{editing ? `Edit ${editing.name}` : title}</h2>
      {children}
      <div class="actions">
        {editing && (
          <button type="button" class="button" onClick={on_cancel}>
            Cancel
          </button>
        )}
        <button type="submit" class="button primary" disabled={busy}>
          {editing ? "Save" : add_label}
        </button>
      </div>
    </form>
  );
}
