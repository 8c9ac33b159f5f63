// A screen whose code comes in a file of its own, fetched when it is first shown. While it comes
// the screen reads "Loading…"; when it can't be fetched, the reason and "Try again".
import type { FunctionComponent } from "preact";
import { useEffect, useState } from "preact/hooks";
import { UnreachableError } from "../lib/api";
import { ReadFailed } from "../ui/ReadFailed";
import type { User } from "./session";

export type Screen = FunctionComponent<{ user: User }>;

export function later(load: () => Promise<Screen>): Screen {
  let loaded: Screen | null = null;
  let pending: Promise<Screen> | null = null;
  const fetch_once = () =>
    (pending ??= load().then(
      (screen) => (loaded = screen),
      (e) => {
        pending = null; // the next try fetches afresh
        throw e;
      },
    ));
  return function Later(props) {
    const [screen, set_screen] = useState<Screen | null>(() => loaded);
    const [failed, set_failed] = useState(false);
    const [tries, set_tries] = useState(0);
    useEffect(() => {
      if (screen) return;
      let live = true;
      fetch_once().then(
        (s) => live && set_screen(() => s),
        () => live && set_failed(true),
      );
      return () => {
        live = false;
      };
    }, [tries]);
    if (screen) {
      const Shown = screen;
      return <Shown {...props} />;
    }
    if (failed)
      return (
        <ReadFailed
          message={new UnreachableError().message}
          on_retry={() => {
            set_failed(false);
            set_tries((n) => n + 1);
          }}
        />
      );
    return <p class="muted">Loading…</p>;
  };
}
