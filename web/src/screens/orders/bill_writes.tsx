// The writes of each bill the till has shown, apart: a bill's own sure write (settling,
// cancelling, the deposit), the words of its round or new bill on their way, and its refusal.
// A late answer on one bill holds and tells that bill alone, whichever bill is shown meanwhile.
import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";
import { use_sure_write, use_write_words, type OnWay, type SureWrite } from "../../lib/sure_write";

export interface BillWrites {
  write: SureWrite;
  // what its round (or, for a closed bill, its new bill) says on its way; null when none is
  words: string | null;
  start: (sending?: string) => OnWay;
  error: string | null;
  set_error: (text: string | null) => void;
}

// A bill's writes live in a component of their own, drawn for the screen's whole life.
function Writes({ id, report }: { id: number; report: (id: number, w: BillWrites) => void }) {
  const [error, set_error] = useState<string | null>(null);
  const write = use_sure_write(set_error);
  const { words, start } = use_write_words();
  useLayoutEffect(() => report(id, { write, words, start, error, set_error }), [write.busy, write.note, words, error]);
  return null;
}

export function use_bill_writes(chosen: number | null) {
  const ids = useRef(new Set<number>());
  const all = useRef(new Map<number, BillWrites>());
  const ready = useRef(new Map<number, (w: BillWrites) => void>());
  const [, redraw] = useState(0);
  const report = useCallback((id: number, w: BillWrites) => {
    all.current.set(id, w);
    ready.current.get(id)?.(w);
    ready.current.delete(id);
    redraw((n) => n + 1);
  }, []);
  if (chosen !== null) ids.current.add(chosen);
  return {
    of: (id: number | null) => (id === null ? undefined : all.current.get(id)),
    // a bill the screen hasn't shown yet (a new one) gets its writes first
    ready: (id: number): Promise<BillWrites> =>
      new Promise((done) => {
        const now = all.current.get(id);
        if (now) return done(now);
        const before = ready.current.get(id);
        ready.current.set(id, (w) => (before?.(w), done(w)));
        ids.current.add(id);
        redraw((n) => n + 1);
      }),
    drawn: [...ids.current].map((id) => <Writes key={id} id={id} report={report} />),
  };
}
