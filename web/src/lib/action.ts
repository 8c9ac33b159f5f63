// A change sent to the server from a screen: busy while it runs, and a refusal goes to the
// screen's error line, so what the person typed stays where it is.
import { useCallback, useState } from "preact/hooks";
import { error_text, is_aborted } from "./api";

export type ErrorSetter = (message: string | null) => void;

export function use_action(set_error: ErrorSetter) {
  const [busy, set_busy] = useState(false);
  // true once the work went through
  const run = useCallback(
    async (work: () => Promise<unknown>): Promise<boolean> => {
      set_busy(true);
      set_error(null);
      try {
        await work();
        return true;
      } catch (e) {
        if (!is_aborted(e)) set_error(error_text(e));
        return false;
      } finally {
        set_busy(false);
      }
    },
    [set_error],
  );
  return { busy, run };
}
