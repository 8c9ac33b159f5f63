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

// A dialog over a dimmed page. Escape, or pressing on the dimmed area, closes it.
export function Modal({ title, narrow, dismissible = true, on_close, children }: ModalProps) {
  const title_id = useId();
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!dismissible || !on_close) return;
    const on_key = (e: KeyboardEvent) => {
      if (e.key === "Escape") on_close();
    };
    document.addEventListener("keydown", on_key);
    return () => document.removeEventListener("keydown", on_key);
  }, [dismissible, on_close]);
  useEffect(() => panel.current?.focus(), []);
  return (
    <div
      class="modal-backdrop"
      onMouseDown={(e) => {
        if (dismissible && on_close && e.target === e.currentTarget) on_close();
      }}
    >
      <div
        ref={panel}
        class={narrow ? "modal narrow" : "modal"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? title_id : undefined}
        tabIndex={-1}
      >
        {title && (
          <h2 id={title_id} class="modal-title">
            {title}
          </h2>
        )}
        {children}
      </div>
    </div>
  );
}
