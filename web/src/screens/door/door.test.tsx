import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { User } from "../../app/session";
import { DEFAULT_SETTINGS, set_settings } from "../../lib/venue";
import { changes, fake_server } from "../../test_server";
import { test_root } from "../../test_dom";
import { CHECKING_LAST, earlier_news, set_sure_person } from "../../lib/sure_write";
import { confirmed_at_made, MADE } from "../../test_clock";
import { DoorScreen } from "./DoorScreen";
import { dollars_and_rest, entry_body, entry_figures, NEW_ENTRY, type DoorNight, type EntryForm } from "./door";

const night = (change: Partial<DoorNight> = {}): DoorNight => ({
  day: "2026-03-01", people: 0, nightFee: 50, events: [], paidPeople: 0, freePeople: 0, takings: 0, usdRate: null,
  byMethod: [], entries: [], ...change,
});
const entry = (change: Partial<EntryForm>): EntryForm => ({ ...NEW_ENTRY, ...change });

describe("an entry's figures", () => {
  it("gives change on cash and sends the due amount with what was handed over", () => {
    const form = entry({ people: 5, cash: "300" });
    const f = entry_figures(night(), form);
    expect([f.due, f.change, f.has_change]).toEqual([250, 50, true]);
    expect(entry_body(form, f.due)).toMatchObject({ people: 5, method: "CASH", amount: 250, tendered: 300, free: false });
  });

  it("hints the exact dollars and warns when the dollars fall short", () => {
    const n = night({ nightFee: 100, usdRate: 22.5 });
    expect(entry_figures(n, entry({ usd: true })).exact_usd).toBe(4.45);
    const f = entry_figures(n, entry({ usd: true, dollars: "4" }));
    expect([f.worth, f.short_in_usd]).toEqual([90, true]);
    expect(entry_body(entry({ usd: true, dollars: "5", change_in_usd: true }), 100)).toMatchObject({
      method: "CASH", currency: "USD", tenderedUsd: 5, changeInUsd: true,
    });
  });

  it("tells the dollar change the entry records: dollars rounded down, the rest in leones", () => {
    const f = entry_figures(night({ nightFee: 33, usdRate: 24 }), entry({ usd: true, dollars: "2", change_in_usd: true }));
    expect([f.change, f.change_usd, f.change_usd_rest]).toEqual([15, 0.62, 0.12]);
    expect(dollars_and_rest(f, (n) => `Le${n}`)).toBe("$0.62 + Le0.12");
  });

  it("takes an event's own fee when its chip is chosen, and the night's otherwise", () => {
    const n = night({ events: [{ id: 3, name: "Karaoke", doorFee: 80 }, { id: 4, name: "Party", doorFee: null }] });
    expect(entry_figures(n, entry({ event_id: 3, people: 2 })).due).toBe(160);
    expect(entry_figures(n, entry({ event_id: 4, people: 2 })).due).toBe(100);
  });

  it("sends a free entry without any money", () => {
    expect(entry_body(entry({ free: true, reason: " owner's guests " }), 50)).toEqual({
      people: 1, eventId: null, free: true, reason: "owner's guests", approval: null, clientRef: undefined,
    });
  });
});

const server = fake_server();
const page = test_root();
const WAITER: User = { id: 5, name: "Sam", role: "WAITER", canEditPrices: false, defaultPin: false };
const MANAGER: User = { ...WAITER, id: 2, name: "Mariama", role: "MANAGER" };
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const let_in = () => page.el.querySelector<HTMLButtonElement>("button[type=submit]")!;
const submit = () => act(() => void page.el.querySelector("form")!.requestSubmit());

afterEach(() => set_settings(DEFAULT_SETTINGS));

describe("the door screen", () => {
  const draw = async (user: User, drawer: unknown) => {
    server.routes["GET /api/door"] = () => night();
    server.routes["GET /api/shifts/current"] = () => drawer;
    server.routes["GET /auth/staff"] = () => [{ id: 2, name: "Mariama", role: "MANAGER" }];
    server.routes["POST /api/door/entries"] = () => night({ people: 1, freePeople: 1 });
    page.draw(<DoorScreen user={user} />);
    await settle();
  };

  it("keeps the button shut while no drawer is open", async () => {
    await draw(WAITER, undefined);
    expect(page.el.textContent).toContain("Your gate drawer isn't open, so the fee can't be taken yet.");
    expect(let_in().disabled).toBe(true);
    expect(let_in().textContent).toBe("Let 1 in · Le50");
  });

  it.each([
    ["a waiter is asked for a manager's PIN", WAITER, true],
    ["a manager lets them in at once", MANAGER, false],
  ])("for a free entry %s", async (_, user, asked) => {
    await draw(user, { id: 1, isDoor: true, barName: null });
    act(() => page.el.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
    page.fill("Why", "DJ");
    await submit();
    expect(page.el.querySelector("p.error")!.textContent).toBe("Say why they come in free.");
    page.fill("Why", "the DJ's crew");
    await submit();
    await settle();
    expect(page.el.textContent!.includes("A manager must approve this")).toBe(asked);
    expect(changes(server.sent).length).toBe(asked ? 0 : 1);
    if (!asked) expect(page.el.textContent).toContain("Done: 1 in free");
  });
});

// The same party let in again after the answer to the first was lost and the screen left: the
// cash handed over never makes it another party; the number of people does.
describe("a party let in again after a lost answer", () => {
  confirmed_at_made();
  const AGAIN = "Nothing was recorded for this party: tap Let in again if it is another party.";
  it.each([
    ["with the same cash handed over", { cash: "100" }, true],
    ["without the cash handed over", { cash: "" }, true],
    ["with another cash figure", { cash: "60" }, true],
    ["with one more person", { cash: "100", more: true }, false],
  ])("%s is held with the first one's news, or sent when it is another party", async (_, next, held) => {
    set_sure_person(9000 + Math.floor(Math.random() * 1e6));
    const recorded = new Set<string>();
    let lose = true;
    server.routes["GET /api/door"] = () => night();
    server.routes["GET /api/shifts/current"] = () => ({ id: 1, isDoor: true, barName: null });
    server.routes["POST /api/door/entries"] = (body) => {
      recorded.add((body as { clientRef: string }).clientRef);
      if (lose) throw new TypeError("Failed to fetch");
      return night();
    };
    let release!: () => void;
    const answered = new Promise<void>((r) => (release = r));
    const CHECK = "GET /api/client-refs/";
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) =>
        key.startsWith(CHECK) ? async () => (await answered, { recorded: recorded.has(key.slice(CHECK.length)) }) : routes[key],
    });
    const checks = () => server.sent.filter((s) => s.url.startsWith("/api/client-refs/")).length;
    page.draw(<DoorScreen user={MANAGER} />);
    await settle();
    page.fill("Cash handed over (optional)", "100");
    await submit();
    await vi.waitFor(() => expect(checks()).toBe(1));
    // to Orders and back
    page.draw(<div />);
    lose = false;
    page.draw(<DoorScreen user={MANAGER} />);
    await settle();
    if ("more" in next) act(() => page.el.querySelector<HTMLButtonElement>("button[aria-label='One more']")!.click());
    page.fill("Cash handed over (optional)", next.cash);
    await submit();
    if (held) expect(page.el.textContent).toContain(CHECKING_LAST);
    release();
    await vi.waitFor(() => expect(page.el.textContent).toContain(held ? AGAIN : "Done: 2 in"));
    // the change still owed for the first party is named with it
    if (held) expect(page.el.textContent).toContain(earlier_news("The entry of 1 in · Le50 at the door went through. Change to give: Le50", AGAIN, MADE));
    expect(recorded.size).toBe(held ? 1 : 2);
  });
});
