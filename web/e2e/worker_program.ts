// Runs before each test file: `inject("base_url")` gives the address of this worker's own
// program, which the files this worker runs share one after the other. Files running at the
// same time on other workers have programs of their own.
import { afterAll, inject } from "vitest";
import { close_other_programs_tabs } from "./browser";

// The worker's slot: a number no other worker running at the same time has.
const worker = process.env.VITEST_POOL_ID ?? "1";
const answer = await fetch(`${inject("program_desk")}/${worker}`);
if (!answer.ok) throw new Error(`the program of worker ${worker} did not start: ${await answer.text()}`);
const base_url = await answer.text();

// What the set-up provides is the same for every worker; this worker's own address goes where
// `inject` reads it.
(globalThis as any).__vitest_worker__.providedContext.base_url = base_url;
if (inject("base_url") !== base_url) throw new Error("this version of Vitest keeps what it provides elsewhere: worker_program.ts needs a change");

// The worker's browsers and the tabs of its own program serve the files it runs next.
afterAll(() => close_other_programs_tabs(base_url));
