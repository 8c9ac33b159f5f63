import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import type { User } from "../../app/session";
import type { AgentStatus, HubStatus, UpdateStatus } from "../../frame/hub";
import { test_root } from "../../test_dom";
import { changes, fake_server, refused } from "../../test_server";
import {
  asked_words,
  check_in_wait_words,
  download_percent,
  help_sent_words,
  outcome_words,
  short_time,
  status_words,
  waiting_words,
} from "./maker_connection";
import { MakerConnectionScreen } from "./MakerConnectionScreen";
import { UpdatePanel } from "./UpdatePanel";

const page = test_root();
const server = fake_server();
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const text = () => page.el.textContent ?? "";
const NO_AGENT = "the Zelwyn connection didn't start on this PC; restart Tapfold";

const OWNER: User = { id: 1, name: "Owner", role: "ADMIN", canEditPrices: true, defaultPin: false };
const MANAGER: User = { id: 2, name: "Mariama", role: "MANAGER", canEditPrices: false, defaultPin: false };

const agent = (a: Partial<AgentStatus> = {}): AgentStatus => ({
  state: "connected", install_id: "inst-42", last_checkin: "2026-12-14T09:30:00Z", last_error: null, waiting: 0,
  check_in_now_in: 0, update: { stage: "none" }, fast_until: null, ...a,
});
const hub = (s: Partial<HubStatus> = {}): HubStatus => ({
  enabled: true, agent: agent(), customUrl: null, defaultUrl: "post.zelwyn.example", notices: [], ...s,
});

describe("the connection's words", () => {
  it.each([
    ["switched off", hub({ enabled: false }), "Switched off: this PC makes no calls to Zelwyn."],
    ["no agent", hub({ agent: null }), "Didn't start on this PC. Restart Tapfold."],
    ["connected", hub(), "Connected"],
    ["never connected", hub({ agent: agent({ state: "never_connected" }) }), "Not connected yet: the first check-in is 30 seconds after Tapfold starts."],
    ["disconnected", hub({ agent: agent({ state: "disconnected", reason: "install revoked" }) }), "Zelwyn stopped accepting this PC (install revoked). Press Reconnect."],
    ["an unknown state", hub({ agent: agent({ state: "off" }) }), "Switched off"],
  ])("reads %s", (_, status, words) => expect(status_words(status)).toBe(words));

  it("says since when it is offline", () => {
    expect(status_words(hub({ agent: agent({ state: "offline", since: "not a time" }) }))).toBe(
      "Offline since not a time. Tapfold works as normal; anything waiting goes when the PC is next online.",
    );
  });

  it.each([
    ["one item", hub({ agent: agent({ waiting: 1 }) }), "1 item"],
    ["three items", hub({ agent: agent({ waiting: 3 }) }), "3 items"],
    ["an outbox that can't count", hub({ agent: agent({ waiting: null }) }), "—"],
    ["no agent", hub({ agent: null }), "—"],
  ])("counts what waits to send: %s", (_, status, words) => expect(waiting_words(status)).toBe(words));

  it.each([
    [61, "Check in now is ready again in 2 minutes (at most one check-in every 5 minutes)."],
    [5, "Check in now is ready again in 1 minute (at most one check-in every 5 minutes)."],
    [0, null],
  ])("counts a wait of %i seconds in minutes", (seconds, words) => expect(check_in_wait_words(seconds)).toBe(words));

  it.each([
    ["now", "Sending to Zelwyn now. They'll be in touch."],
    ["next", "Kept on this PC: it goes to Zelwyn with the next check-in, within 15 minutes."],
    ["online", "Kept on this PC: it goes to Zelwyn when the PC is next online."],
    ["off", "Kept on this PC: it goes to Zelwyn once Connect to Zelwyn is switched on."],
  ])("tells where help that goes %s is", (goes, words) => expect(help_sent_words(goes)).toBe(words));

  it("words the help log's outcomes and consent, and times", () => {
    expect(outcome_words("something_new")).toBe("something_new");
    expect(asked_words({ at: 0, what: "x", outcome: "done" })).toBe("No");
    expect(asked_words({ at: 0, kind: "fix.tidy_db", what: "x", outcome: "done", fix_id: "f1" })).toBe("Yes");
    expect(asked_words({ at: 0, kind: "fix.tidy_db", what: "x", outcome: "allowed", fix_id: "f1", by: "Owner" })).toBe("Yes, Owner");
    // A backup runs without asking anyone.
    expect(asked_words({ at: 0, kind: "fix.backup_now", what: "x", outcome: "done", fix_id: "f1" })).toBe("No");
    expect(short_time(null)).toBe("never");
    expect(short_time("garbled")).toBe("garbled");
  });

  // A fix this PC refused is headed by its true reason, and nobody was asked about it, though
  // the maker signed it and it carries its id.
  it.each([
    ["rejected", "Refused: not signed by Zelwyn"],
    ["replayed", "Refused: already used once"],
    ["out_of_date", "Refused: out of date"],
    ["other_install", "Refused: for another install"],
    ["wrong_kind", "Refused: the wrong kind of fix"],
    ["damaged", "Refused: damaged"],
    ["newer", "Refused: needs a newer Tapfold"],
    ["other_request", "Refused: no matching request on this PC"],
    ["not_supported", "Not possible here"],
  ])("heads a refusal for %s with its reason", (outcome, headline) => {
    expect(outcome_words(outcome)).toBe(headline);
    expect(asked_words({ at: 0, kind: "fix.admin_recovery", what: "x", outcome, fix_id: "f1" })).toBe("No");
  });

  it.each([
    [{ stage: "downloading", done: 50, total: 200 }, 25],
    [{ stage: "downloading", done: 199, total: 200 }, 99],
    [{ stage: "downloading", done: 50, total: 0 }, 0],
    [{ stage: "downloading", done: 50 }, 0],
  ] as [UpdateStatus, number][])("shows a download of %o as %i%", (u, percent) => expect(download_percent(u)).toBe(percent));
});

describe("the update panel", () => {
  it.each([
    [{ stage: "none" }, ""],
    [{ stage: "failed", version: "0.6.0", reason: "the file was cut short" }, "Update 0.6.0 didn't download: the file was cut short. Zelwyn has been told."],
    [{ stage: "downloading", version: "0.6.0", rollback: true, done: 10, total: 40, waiting: "Waiting for Wi-Fi." }, "Going back to 0.6.0 is downloading in the background: 25%.Waiting for Wi-Fi."],
  ] as [UpdateStatus, string][])("shows %o", (update, words) => {
    page.draw(<UpdatePanel update={update} offer_install on_error={() => {}} />);
    expect(text()).toBe(words);
  });

  it("tells the owner an install that didn't finish, beside the offer to try again", () => {
    const last_try = "the installer didn't finish: still on 0.5.0 (was the Windows prompt answered No?)";
    page.draw(<UpdatePanel update={{ stage: "ready", version: "0.6.0", last_try }} offer_install on_error={() => {}} />);
    expect(text()).toContain(`Last try: ${last_try}.`);
    expect(page.button("Install update now")).toBeDefined();
  });

  it("installs a ready update after the question, and a refusal goes to the page", async () => {
    const errors: string[] = [];
    page.draw(<UpdatePanel update={{ stage: "ready", version: "0.6.0", changes_database: true, notes: "Faster reports." }} offer_install on_error={(m) => errors.push(m)} />);
    expect(text()).toContain("Update 0.6.0 is ready — install at close of day.");
    expect(text()).toContain("This version changes how Tapfold keeps its records; a backup is made first.");
    expect(text()).not.toContain("Last try");
    const confirm = async () => {
      await act(() => page.button("Install update now").click());
      const yes = [...document.querySelectorAll("dialog button")].find((b) => b.textContent === "Install")!;
      expect(document.querySelector("dialog p")!.textContent).toMatch(/^Ready to install Tapfold 0.6.0\?\nTapfold makes a backup first./);
      await act(() => void yes.dispatchEvent(new MouseEvent("click", { bubbles: true })));
      await settle();
    };
    server.routes["POST /api/hub/update/install"] = () => refused("bad request: settle or cancel the open bills first: Table 4");
    await confirm();
    await vi.waitFor(() => expect(errors).toEqual(["settle or cancel the open bills first: Table 4"]));
    server.routes["POST /api/hub/update/install"] = () => ({ backup: "tapfold-2026.db", version: "0.6.0" });
    await confirm();
    await vi.waitFor(() => expect(text()).toContain("Backup made (tapfold-2026.db). Installing 0.6.0: answer Yes on the Windows prompt. Tapfold will close and open again."));
    expect(page.button("Install update now")).toBeUndefined();
  });
});

describe("the Zelwyn connection page", () => {
  const draw = async (user: User, status: HubStatus, help_log: unknown[] = []) => {
    server.routes["GET /api/hub/status"] = () => status;
    server.routes["GET /api/hub/help-log"] = () => help_log;
    page.draw(<MakerConnectionScreen user={user} />);
    await vi.waitFor(() => expect(text()).toContain("Connection"));
    await settle();
  };
  const switch_ = () => page.el.querySelector<HTMLInputElement>("[role=switch]");

  it("shows the owner everything, with the help log and the advanced section", async () => {
    await draw(OWNER, hub({ notices: [{ id: 7, text: "We'll update tonight.", receivedAt: "2026-12-14T08:00:00Z", dismissed: false }] }), [
      { at: 1_765_700_000, kind: "fix.tidy_db", what: "Tidy the database", fix_id: "f1", outcome: "done", by: "Admin", detail: "Backup made and test restore passed · 3 GB free" },
    ]);
    expect(text()).toContain("Connected");
    expect(text()).toContain("We'll update tonight.");
    expect(text()).toContain("Hide the banner");
    expect(text()).toContain("Yes, Admin");
    expect(text()).toContain("Backup made and test restore passed · 3 GB free");
    expect(page.el.querySelector("details summary")!.textContent).toBe("Advanced");
    expect(text()).toContain("This PC's install id: inst-42");
    expect(switch_()!.checked).toBe(true);

    let changed = 0;
    const on_changed = () => changed++;
    window.addEventListener("hub-changed", on_changed);
    server.routes["POST /api/hub/notices/7/dismiss"] = () => undefined;
    await act(() => page.button("Hide the banner").click());
    await vi.waitFor(() => expect(changed).toBe(1));
    window.removeEventListener("hub-changed", on_changed);
  });

  it("shows a manager the connection, messages and help form, but no switch, log, hide links or advanced section", async () => {
    await draw(MANAGER, hub({ enabled: false, notices: [{ id: 7, text: "Hello", receivedAt: "x", dismissed: false }] }));
    expect(text()).toContain("Connect to Zelwyn is off. Only the owner can change it.");
    expect(switch_()).toBeNull();
    expect(text()).not.toContain("Help from Zelwyn");
    expect(text()).not.toContain("Hide the banner");
    expect(page.el.querySelector("details")).toBeNull();
    expect(server.sent.some((s) => s.url === "/api/hub/help-log")).toBe(false);
    expect(page.button("Check in now").disabled).toBe(true);
    expect(page.button("Reconnect").disabled).toBe(true);
  });

  it("without an agent, shows the state, the dash and the server's refusal of help", async () => {
    await draw(OWNER, hub({ agent: null }));
    expect(text()).toContain("Didn't start on this PC. Restart Tapfold.");
    expect(text()).toContain("Waiting to send—");
    expect(page.button("Check in now").disabled).toBe(true);
    expect(page.button("Send").disabled).toBe(true);
    page.fill("What went wrong?", "The printer is silent");
    server.routes["POST /api/hub/help"] = () => refused(NO_AGENT);
    await act(() => page.button("Send").click());
    await vi.waitFor(() => expect(page.el.querySelector(".error")!.textContent).toBe(NO_AGENT));
    expect(page.field("What went wrong?")!.value).toBe("The printer is silent");
  });

  it("sends help with the last screen, clears it and says where it goes", async () => {
    await draw(MANAGER, hub({ agent: agent({ check_in_now_in: 61, state: "offline", since: "garbled", last_error: "no route to host" }) }));
    expect(text()).toContain("Check in now is ready again in 2 minutes");
    expect(text()).toContain("Last problemno route to host");
    expect(page.el.querySelector("dd.error")!.textContent).toMatch(/^Offline since garbled/);
    server.routes["POST /api/hub/help"] = () => ({ goes: "online" });
    page.fill("What went wrong?", "The printer is silent");
    await act(() => page.button("Send").click());
    await vi.waitFor(() => expect(text()).toContain("Kept on this PC: it goes to Zelwyn when the PC is next online."));
    expect(changes(server.sent)[0].body).toEqual({ message: "The printer is silent", screen: "/" });
    expect(page.field("What went wrong?")!.value).toBe("");
  });

  it("saves the address, an empty one meaning the built-in, and sends test reports", async () => {
    await draw(OWNER, hub({ customUrl: "https://relay.example" }));
    // The saved address fills the field once the status is in, on a render of its own.
    await vi.waitFor(() => expect(page.field("Post office address")!.value).toBe("https://relay.example"));
    server.routes["PUT /api/hub/url"] = () => undefined;
    page.fill("Post office address", "");
    await act(() => page.button("Save address").click());
    await vi.waitFor(() => expect(text()).toContain("Back to the built-in address."));
    expect(changes(server.sent).at(-1)!.body).toEqual({ url: "" });
    // the next reading does not put the old address back under the person's typing
    expect(page.field("Post office address")!.value).toBe("");
    server.routes["POST /api/hub/test"] = () => undefined;
    await act(() => page.button("Send a test crash").click());
    await vi.waitFor(() => expect(text()).toContain("A test crash is waiting to send."));
    expect(changes(server.sent).at(-1)!.body).toEqual({ kind: "crash" });
  });
});
