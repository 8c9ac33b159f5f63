// A cook's second tap lands where the first one did. Buttons that just changed under the finger
// (this screen's own tap, a reload, another screen's change, a card moved up into the place of
// one that went) take no tap for a moment, so a double tap moves a ticket one step at most.
import { useEffect, useReducer, useRef } from "preact/hooks";

export const SETTLE_MS = 1000;

// Whether the buttons drawn for `shape` have stayed as they are for SETTLE_MS. It is false from
// the very drawing that changed them, so no frame offers a new button to a tap meant for the old.
export function use_settled(shape: string): boolean {
  const seen = useRef<{ shape: string; settled: boolean } | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  if (seen.current?.shape !== shape) seen.current = { shape, settled: false };
  const mark = seen.current;
  useEffect(() => {
    if (mark.settled) return;
    const timer = setTimeout(() => {
      mark.settled = true;
      redraw(0);
    }, SETTLE_MS);
    return () => clearTimeout(timer);
  }, [mark]);
  return mark.settled;
}
