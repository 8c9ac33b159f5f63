import { useEffect, useState } from "preact/hooks";
import { api } from "./api";

// Reads a route at once, every `every_ms` and on each `event` raised on the window. A failed
// read keeps what was there and is tried again on the next tick.
export function use_polled<T>(url: string, every_ms: number, { enabled = true, event }: { enabled?: boolean; event?: string } = {}) {
  const [data, set_data] = useState<T | null>(null);
  useEffect(() => {
    if (!enabled) {
      set_data(null);
      return;
    }
    let live = true;
    const read = () =>
      api.get<T>(url).then(
        (d) => live && set_data(d ?? null),
        () => {},
      );
    read();
    const timer = setInterval(read, every_ms);
    if (event) window.addEventListener(event, read);
    return () => {
      live = false;
      clearInterval(timer);
      if (event) window.removeEventListener(event, read);
    };
  }, [url, every_ms, enabled, event]);
  return data;
}
