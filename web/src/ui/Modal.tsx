import type { ComponentChildren } from "preact";
import { useEffect, useId, useRef } from "preact/hooks";

interface ModalProps {
  title?: string;
  narrow?: boolean;
  // false for a dialog that only its own buttons may close
  dismissible?: boolean;
  on_close?: () => void;
  children: ComponentChildren;
}

// The browser's own modal dialog: the page behind it is inert, so Tab stays inside. Escape, or
// pressing on the dimmed area, closes it unless it is not dismissible; when it goes, the focus
// returns to where it was.
export function Modal({ title, narrow, dismissible = true, on_close, children }: ModalProps) {
  const title_id = useId();
  const ref = useRef<HTMLDialogElement>(null);
  const props = useRef({ dismissible, on_close });
  props.current = { dismissible, on_close };

  useEffect(() => {
    const dialog = ref.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    let leaving = false;
    const open = () => {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
      dialog.focus();
    };
    const dismiss = () => {
      const { dismissible, on_close } = props.current;
      if (dismissible && on_close) on_close();
    };
    const on_cancel = (e: Event) => {
      // The screen decides when the dialog goes: it unmounts it.
      e.preventDefault();
      dismiss();
    };
    // Browsers close a dialog on a repeated Escape even when its cancel is refused.
    const on_native_close = () => {
      if (leaving) return;
      if (props.current.dismissible && props.current.on_close) props.current.on_close();
      else open();
    };
    const on_press = (e: MouseEvent) => {
      // Only the backdrop hits the dialog element itself; the panel fills the dialog.
      if (e.target === dialog) dismiss();
    };
    dialog.addEventListener("cancel", on_cancel);
    dialog.addEventListener("close", on_native_close);
    dialog.addEventListener("mousedown", on_press);
    open();
    return () => {
      leaving = true;
      dialog.removeEventListener("cancel", on_cancel);
      dialog.removeEventListener("close", on_native_close);
      dialog.removeEventListener("mousedown", on_press);
      if (dialog.open && typeof dialog.close === "function") dialog.close();
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  return (
    <dialog
      ref={ref}
      class={narrow ? "modal narrow" : "modal"}
      aria-labelledby={title ? title_id : undefined}
      tabIndex={-1}
    >
      <div class="modal-panel">
        {title && (
          <h2 id={title_id} class="modal-title">
            {title}
          </h2>
        )}
        {children}
      </div>
    </dialog>
  );
}
