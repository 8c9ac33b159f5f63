// Runs before each test file. A worker's files share one page and one copy of preact, so each
// file starts from what a fresh page would hold, whatever ran before it.
import { options } from "preact";
import { vi } from "vitest";

// Effects after paint wait on a timer of their own, not on the page's animation frames: the page
// goes at the end of a worker's run, and an effect still waiting for a frame then would call
// into a page that is gone.
options.requestAnimationFrame = (done) => void setTimeout(done);

// The file before may have left asks about its writes running (an answer it never gave): they
// stop, before they wake on the real clock and call this file's fetch.
const { drop_page } = await import("./lib/write_asks");
drop_page();

// Our modules afresh: their state (stores, handlers, caches) stays with the file that changed
// it, and a file's vi.mock reaches the modules it imports even when an earlier file loaded them.
vi.resetModules();

vi.useRealTimers();
vi.unstubAllGlobals();

if (typeof document !== "undefined") {
  localStorage.clear();
  sessionStorage.clear();
  history.replaceState(null, "", "/");
  document.title = "";
  document.head.replaceChildren();
  document.body.replaceChildren();
  for (const el of [document.documentElement, document.body])
    for (const name of el.getAttributeNames()) el.removeAttribute(name);
}
