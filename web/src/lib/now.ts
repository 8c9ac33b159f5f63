import { useEffect, useState } from "preact/hooks";

// The current time, ticking every so often so shown ages move on.
export function use_now(every_ms: number): number {
  const [now, set_now] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => set_now(Date.now()), every_ms);
    return () => clearInterval(timer);
  }, [every_ms]);
  return now;
}
