import type { ComponentChildren } from "preact";

// A row's last cell, for those who may change the menu: its own buttons, then "Edit".
export function EditCell({ editable, on_edit, children }: { editable: boolean; on_edit: () => void; children?: ComponentChildren }) {
  if (!editable) return null;
  return (
    <td class="row-buttons">
      {children}
      <button type="button" class="button small" onClick={on_edit}>
        Edit
      </button>
    </td>
  );
}
