// The one way screens read from the server: at once, then, when polling, `every_ms` after the
// last read settled (never two at a time), again on each `event` raised on the window, and
// whenever `reload` is called. A newer read replaces one under way, so an older answer never
// lands over a newer one. Reads stop when the component goes, and polling waits while the page
// is hidden. A failed read keeps what was there and shows its message until the next success.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { api, error_text, is_aborted } from "./api";

export interface ReadOptions<T> {
  every_ms?: number;
  event?: string;
  // false for reads that must show their failure at once (the sign-in screen's)
  retry_503?: boolean;
  // reads through something other than the API layer's GET
  load?: (url: string, signal: AbortSignal) => Promise<T | undefined>;
}

export interface Read<T> {
  data: T | null;
  error: string | null;
  reload: () => void;
}

const page_hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

// `url` null reads nothing (and forgets what was read).
export function use_read<T>(url: string | null, options: ReadOptions<T> = {}): Read<T> {
  const { every_ms, event } = options;
  const [state, set_state] = useState<{ data: T | null; error: string | null }>({ data: null, error: null });
  const latest = useRef(options);
  latest.current = options;
  const run_now = useRef<() => void>(() => {});

  useEffect(() => {
    set_state((s) => (s.data === null && s.error === null ? s : { data: null, error: null }));
    if (url === null) return;
    let live = true;
    let serial = 0;
    let under_way: AbortController | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;

    const stop_timer = () => {
      clearTimeout(timer);
      timer = undefined;
    };
    const schedule = () => {
      stop_timer();
      if (every_ms && !page_hidden()) timer = setTimeout(run, every_ms);
    };
    const run = () => {
      stop_timer();
      under_way?.abort();
      const mine = ++serial;
      const controller = (under_way = new AbortController());
      const { load, retry_503 } = latest.current;
      const reading = load ? load(url, controller.signal) : api.get<T>(url, { signal: controller.signal, retry_503 });
      const current = () => live && mine === serial;
      reading
        .then(
          (data) => current() && set_state({ data: data ?? null, error: null }),
          (e) => current() && !is_aborted(e) && set_state((s) => ({ data: s.data, error: error_text(e) })),
        )
        .finally(() => {
          if (!current()) return;
          under_way = null;
          schedule();
        });
    };
    const on_visibility = () => {
      if (!every_ms) return;
      if (page_hidden()) stop_timer();
      else if (!under_way && timer === undefined) run();
    };

    run_now.current = run;
    run();
    document.addEventListener("visibilitychange", on_visibility);
    if (event) window.addEventListener(event, run);
    return () => {
      live = false;
      stop_timer();
      under_way?.abort();
      run_now.current = () => {};
      document.removeEventListener("visibilitychange", on_visibility);
      if (event) window.removeEventListener(event, run);
    };
  }, [url, every_ms, event]);

  const reload = useCallback(() => run_now.current(), []);
  return { ...state, reload };
}
