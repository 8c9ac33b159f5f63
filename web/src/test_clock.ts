// Writes in a test are confirmed at 21:04 (UTC, as the tests run), which the news of an earlier
// one held back names; the clock stands there, so their send time is over at once unless the test
// gives them one.
import { beforeEach } from "vitest";
import { send_time } from "./lib/device_writes";
import { confirm_clock } from "./lib/sure_write";

export const MADE = Date.UTC(2026, 11, 16, 21, 4);

export function confirmed_at_made(): void {
  beforeEach(() => {
    confirm_clock.now = () => MADE;
    send_time.ms = 0;
  });
}
