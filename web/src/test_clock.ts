// Writes in a test are confirmed at 21:04 (UTC, as the tests run), which the news of an earlier
// one held back names.
import { beforeEach } from "vitest";
import { confirm_clock } from "./lib/sure_write";

export const MADE = Date.UTC(2026, 11, 16, 21, 4);

export function confirmed_at_made(): void {
  beforeEach(() => void (confirm_clock.now = () => MADE));
}
