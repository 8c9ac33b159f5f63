import { useEffect, useState } from "preact/hooks";

// Whether a CSS media query matches now; redraws when that changes. False where the browser
// can't tell (tests).
export function use_media(query: string): boolean {
  const list = () => (typeof window.matchMedia === "function" ? window.matchMedia(query) : null);
  const [matches, set_matches] = useState(() => list()?.matches ?? false);
  useEffect(() => {
    const l = list();
    if (!l) return;
    const update = () => set_matches(l.matches);
    update();
    l.addEventListener("change", update);
    return () => l.removeEventListener("change", update);
  }, [query]);
  return matches;
}
