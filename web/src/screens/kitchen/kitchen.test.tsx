import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { test_root } from "../../test_dom";
import {
  age_class,
  has_line_buttons,
  read_station,
  shown_station,
  should_chime,
  summary,
  tickets_url,
  type ItemStatus,
  type KitchenItem,
  type TicketView,
} from "./kitchen";
import { KitchenScreen } from "./KitchenScreen";
import { TicketCard } from "./TicketCard";

// What a ticket says when the program ended while sending it to its printer.
const CUT_OFF =
  "the program stopped while sending this ticket to the printer at 127.0.0.1:9100: it may be on paper, whole or in part, so check at the station before printing it again";

vi.mock("./chime", () => ({ play_chime: vi.fn() }));
const { play_chime } = await import("./chime");

const item = (id: number, change: Partial<KitchenItem> = {}): KitchenItem => ({
  id, name: `Dish ${id}`, status: "NEW", quantity: 1, voided: 0, modifiers: "", note: "", nowOn: null, ...change,
});

const ticket = (id: number, status: ItemStatus = "NEW", change: Partial<TicketView> = {}): TicketView => ({
  id, kind: "NEW", ticketNo: id, stationName: "Kitchen", orderNo: 7, label: "T4", covers: 0, waiter: "Sam",
  createdAt: new Date().toISOString(), printedAt: null, printError: null, hasPrinter: false, status, items: [item(id * 10, { status })],
  ...change,
});

describe("the kitchen screen's rules", () => {
  it.each([
    ["the first answer after opening or a filter change", null, [ticket(1)], true, false],
    ["a new ticket with the sound on", new Set([1]), [ticket(1), ticket(2)], true, true],
    ["a new ticket with the sound off", new Set([1]), [ticket(1), ticket(2)], false, false],
    ["a ticket that only changed status", new Set([1]), [ticket(1, "READY")], true, false],
    ["a served ticket shown by Recently served", new Set([1]), [ticket(1), ticket(5, "SERVED")], true, false],
  ])("chimes or not: %s", (_, previous, tickets, sound, chimes) => {
    expect(should_chime(previous, tickets, sound)).toBe(chimes);
  });

  it("counts the tickets waiting by status, never the served ones", () => {
    expect(summary([ticket(1, "SERVED")])).toBe("Nothing waiting.");
    expect(summary([ticket(1), ticket(2, "PREPARING"), ticket(3, "READY"), ticket(4, "READY"), ticket(5, "SERVED")])).toBe(
      "1 new · 1 preparing · 2 ready to collect",
    );
  });

  const unprinted = { hasPrinter: true, printError: "the printer at 10.0.0.9 isn't answering", printedAt: null };
  const cut_off = { ...unprinted, printError: CUT_OFF };
  it.each([
    ["a station printer's failures, served ones aside", [ticket(1, "NEW", unprinted), ticket(2, "PREPARING", unprinted), ticket(3), ticket(4, "SERVED", unprinted)], 0,
      "2 new · 1 preparing · 0 ready to collect · 2 didn't print"],
    ["no failure for a ticket printed before, or a station without a printer",
      [ticket(1, "NEW", { ...unprinted, printedAt: "2026-01-01T10:00:00Z" }), ticket(2, "NEW", { ...unprinted, hasPrinter: false })], 0,
      "2 new · 0 preparing · 0 ready to collect"],
    ["no failure for a ticket that may be on paper", [ticket(1, "NEW", cut_off), ticket(2, "NEW", unprinted)], 0,
      "2 new · 0 preparing · 0 ready to collect · 1 didn't print"],
    ["the tickets the list left out", [ticket(1)], 30,
      "1 new · 0 preparing · 0 ready to collect. 30 old tickets of bills closed over an hour ago aren't shown."],
    ["one left out beside nothing waiting", [], 1, "Nothing waiting. 1 old ticket of a bill closed over an hour ago isn't shown."],
  ])("says in the summary %s", (_, tickets, left_out, words) => {
    expect(summary(tickets, left_out)).toBe(words);
  });

  it.each([
    [9, "ticket-age"],
    [10, "ticket-age ticket-age-warn"],
    [19, "ticket-age ticket-age-warn"],
    [20, "ticket-age ticket-age-late"],
  ])("colours an age of %i minutes as %s", (minutes, cls) => expect(age_class(minutes)).toBe(cls));

  it.each([
    ["7", [7, 8], 7],
    ["9", [7, 8], null],
    ["", [7], null],
    ["-3", [7], null],
    ["7.5", [7], null],
    ["station", [7], null],
  ])("reads a stored station %j among stations %j as %j", (stored, ids, shown) => {
    localStorage.setItem("tf.kitchen.station", stored);
    expect(shown_station(read_station(), ids.map((id) => ({ id, name: `S${id}` })))).toBe(shown);
    localStorage.clear();
  });

  it("asks for the chosen station and the recently served only when chosen", () => {
    expect(tickets_url(null, false)).toBe("/api/tickets");
    expect(tickets_url(3, true)).toBe("/api/tickets?station=3&recent=true");
  });

  it("gives lines buttons of their own only when more than one is left to make", () => {
    expect(has_line_buttons(ticket(1))).toBe(false);
    expect(has_line_buttons(ticket(1, "NEW", { items: [item(1), item(2, { quantity: 0, voided: 1 })] }))).toBe(false);
    expect(has_line_buttons(ticket(1, "NEW", { items: [item(1), item(2)] }))).toBe(true);
  });
});

const page = test_root();

describe("a ticket card", () => {
  const draw = (t: TicketView) =>
    page.draw(
      <TicketCard ticket={t} now={Date.now()} show_station place={0} held={false} on_status={() => {}} on_item={() => {}} on_reprint={() => {}} on_print_here={() => {}} />,
    );

  it("disables a ready line's button and strikes out a line voided in full, without a button", () => {
    draw(ticket(1, "PREPARING", { items: [item(1, { status: "READY" }), item(2, { status: "PREPARING" }), item(3, { quantity: 0, voided: 2 })] }));
    const lines = [...page.el.querySelectorAll(".ticket-item")];
    expect(lines[0].querySelector("button")!.disabled).toBe(true);
    expect(lines[1].querySelector("button")!.title).toBe("Mark Dish 2 ready");
    expect(lines[2].className).toContain("ticket-item-gone");
    expect(lines[2].textContent).toBe("2Dish 3 voided — don't make");
    expect(lines[2].querySelector("button")).toBeNull();
    expect(page.el.textContent).toContain("Kitchen · Ticket 1 · bill #7 · Sam");
  });

  it("shows a station printer's failure and offers a reprint once printed", () => {
    draw(ticket(1, "NEW", { hasPrinter: true, printError: "no answer from 127.0.0.1:9100", printedAt: "2026-01-01T10:00:00Z" }));
    expect(page.el.textContent).toContain("Didn't print: no answer from 127.0.0.1:9100");
    expect(page.button("Reprint").title).toMatch(/^Printed \d\d:\d\d$/);
  });

  it("never calls a ticket cut off mid-send unprinted: it may be on paper", () => {
    draw(ticket(1, "NEW", { hasPrinter: true, printError: CUT_OFF, printedAt: null }));
    expect(page.el.textContent).toContain(`Check before printing: ${CUT_OFF}`);
    expect(page.el.textContent).not.toContain("Didn't print");
  });
});

describe("a ticket card's buttons after they change under a finger", () => {
  let taps: string[];
  const draw = ([t, place, held]: Drawing) =>
    page.draw(
      <TicketCard
        ticket={t}
        now={Date.now()}
        show_station={false}
        place={place}
        held={held}
        on_status={(status) => taps.push(status)}
        on_item={(i, status) => taps.push(`${i.name} ${status}`)}
        on_reprint={() => taps.push("reprint")}
        on_print_here={() => taps.push("print here")}
      />,
    );
  const pass = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const find = (name: string) => [...page.el.querySelectorAll("button")].find((b) => b.textContent === name || b.title === name)!;

  beforeEach(() => {
    vi.useFakeTimers();
    taps = [];
  });
  afterEach(() => vi.useRealTimers());

  type Drawing = [TicketView, number, boolean];
  const two_lines = (first: ItemStatus) => ticket(1, "NEW", { items: [item(1, { status: first }), item(2)] });
  it.each<[string, Drawing, Drawing, string, number, string[]]>([
    ["nothing (a reload of the same ticket)", [ticket(1), 0, false], [ticket(1), 0, false], "Ready", 0, ["READY"]],
    ["its status, by a reload: Back is where Ready was", [ticket(1), 0, false], [ticket(1, "READY"), 0, false], "Back", 0, []],
    ["its status, by a reload, most of a second ago", [ticket(1), 0, false], [ticket(1, "READY"), 0, false], "Back", 900, []],
    ["its status, by a reload, a second ago", [ticket(1), 0, false], [ticket(1, "READY"), 0, false], "Back", 1000, ["PREPARING"]],
    ["its status: Collected is where Ready was", [ticket(1, "PREPARING"), 0, false], [ticket(1, "READY"), 0, false], "Collected", 500, []],
    ["its own tap, just answered", [ticket(1), 0, true], [ticket(1), 0, false], "Ready", 500, []],
    ["a line's status", [two_lines("NEW"), 0, false], [two_lines("PREPARING"), 0, false], "Mark Dish 1 ready", 0, []],
    ["its place, the card before it gone", [ticket(1), 1, false], [ticket(1), 0, false], "Ready", 0, []],
    ["its place, a second ago", [ticket(1), 1, false], [ticket(1), 0, false], "Print", 1000, ["print here"]],
  ])("take a tap or not after a change of %s", async (_, before, after, button, wait, taken) => {
    draw(before);
    await pass(1000);
    draw(after);
    await pass(wait);
    expect(find(button).disabled).toBe(taken.length === 0);
    act(() => find(button).click());
    expect(taps).toEqual(taken);
  });

  it("takes no tap while one of its own is on its way", async () => {
    draw([two_lines("NEW"), 0, true]);
    await pass(5000);
    for (const b of page.el.querySelectorAll("button")) act(() => b.click());
    expect(taps).toEqual([]);
  });
});

describe("the kitchen screen", () => {
  let reads: number;
  let in_flight: number;
  let most_in_flight: number;
  let tickets_answer: () => Promise<Response>;
  let writes: { url: string; body: any }[];
  let write_answer: (url: string, body: any) => Promise<Response>;

  const json = (body: unknown, status = 200, headers: Record<string, string> = {}) =>
    new Response(JSON.stringify(body), { status, headers });
  // in steps, so each answer's drawing and effects run before the next timer
  const pass = async (ms: number) => {
    for (let left = ms; left >= 0; left -= 250) await act(async () => void (await vi.advanceTimersByTimeAsync(Math.min(250, left))));
  };
  const text = () => page.el.textContent ?? "";

  beforeEach(() => {
    vi.useFakeTimers();
    vi.mocked(play_chime).mockClear();
    reads = in_flight = most_in_flight = 0;
    tickets_answer = async () => json([ticket(1)]);
    writes = [];
    write_answer = async () => new Response(null, { status: 204 });
    vi.stubGlobal(
      "fetch",
      vi.fn((url: string, init: RequestInit = {}) => {
        if (url === "/api/stations") return Promise.resolve(json([{ id: 1, name: "Kitchen" }]));
        if (init.method === "POST") {
          const body = typeof init.body === "string" ? JSON.parse(init.body) : undefined;
          writes.push({ url, body });
          return new Promise<Response>((done, fail) => {
            init.signal?.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError")));
            write_answer(url, body).then(done, fail);
          });
        }
        if (!url.startsWith("/api/tickets")) return Promise.resolve(json({ error: "not here" }, 404));
        reads++;
        most_in_flight = Math.max(most_in_flight, ++in_flight);
        return new Promise<Response>((done, fail) => {
          init.signal?.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError")));
          tickets_answer().then(done, fail);
        }).finally(() => in_flight--);
      }),
    );
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
    localStorage.clear();
  });

  it("shows the server's reason for a refused reading, not the lost-connection warning, and keeps the tickets", async () => {
    page.draw(<KitchenScreen />);
    await pass(250);
    expect(text()).toContain("1 new · 0 preparing · 0 ready to collect");
    tickets_answer = async () => json({ error: "not allowed from this device" }, 403);
    await pass(4000);
    expect(page.el.querySelector("p.error")!.textContent).toBe("not allowed from this device");
    expect(text()).not.toContain("Can't reach the main computer");
    expect(page.el.querySelectorAll("article.ticket-card")).toHaveLength(1);

    tickets_answer = async () => Promise.reject(new TypeError("Failed to fetch"));
    await pass(4000);
    expect(text()).toContain("Can't reach the main computer — retrying. Tickets on screen may be out of date.");
    expect(page.el.querySelector("p.error")).toBeNull();
    expect(page.el.querySelectorAll("article.ticket-card")).toHaveLength(1);

    tickets_answer = async () => json([ticket(1)]);
    await pass(4000);
    expect(text()).not.toContain("Can't reach");
  });

  it("says how many tickets the list left out, from the answer's header", async () => {
    tickets_answer = async () => json([ticket(1)], 200, { "x-tickets-left-out": "12" });
    page.draw(<KitchenScreen />);
    await pass(250);
    expect(page.el.querySelector(".kitchen-summary")!.textContent).toBe(
      "1 new · 0 preparing · 0 ready to collect. 12 old tickets of bills closed over an hour ago aren't shown.",
    );
    tickets_answer = async () => json([ticket(1)], 200, { "x-tickets-left-out": "0" });
    await pass(4000);
    expect(page.el.querySelector(".kitchen-summary")!.textContent).toBe("1 new · 0 preparing · 0 ready to collect");
  });

  it("waits for each reading before the next, so hanging readings never pile up", async () => {
    tickets_answer = () => new Promise(() => {});
    page.draw(<KitchenScreen />);
    await pass(40_000);
    // at 0, then 4 s after each 8-second time-out: 12, 24 and 36
    expect(reads).toBe(4);
    expect(most_in_flight).toBe(1);
  });

  it("chimes once for a new ticket after the first reading, with the sound on", async () => {
    localStorage.setItem("tf.kitchen.sound", "on");
    page.draw(<KitchenScreen />);
    await pass(250);
    expect(play_chime).not.toHaveBeenCalled();
    tickets_answer = async () => json([ticket(1), ticket(2)]);
    await pass(4000);
    await pass(4000);
    expect(play_chime).toHaveBeenCalledTimes(1);
  });

  const card = (no: number) => page.el.querySelector<HTMLElement>(`article[aria-label$="icket ${no}"]`)!;
  const in_card = (no: number, name: string) =>
    [...card(no).querySelectorAll("button")].find((b) => b.textContent === name || b.title === name)!;
  const enabled = (no: number) => [...card(no).querySelectorAll("button")].map((b) => !b.disabled);
  const never = () => new Promise<Response>(() => {});

  const void_slip = (id: number): TicketView => ({ ...ticket(id), kind: "VOID", status: "NEW" });
  it.each<[string, TicketView, string]>([
    ["Ready", ticket(1), "Ready"],
    ["a line's button", ticket(1, "NEW", { items: [item(1), item(2)] }), "Mark Dish 1 preparing"],
    ["Reprint", ticket(1, "NEW", { hasPrinter: true, printedAt: "2026-01-01T10:00:00Z" }), "Reprint"],
    ["Got it on a void slip", void_slip(1), "Got it"],
  ])("holds only the tapped ticket while its answer is slow, then lost: %s", async (_, first, button) => {
    tickets_answer = async () => json([first, ticket(2)]);
    page.draw(<KitchenScreen />);
    await pass(2000);
    write_answer = (_url, body) => (body?.ticketId === 2 ? Promise.resolve(new Response(null, { status: 204 })) : never());
    act(() => in_card(1, button).click());
    await pass(250);
    expect(enabled(1).every((on) => !on)).toBe(true);
    expect(enabled(2)).toEqual([true, true, true]);

    act(() => in_card(2, "Ready").click());
    await pass(250);
    expect(writes.map((w) => w.body?.ticketId)).toContain(2);
    expect(enabled(1).every((on) => !on)).toBe(true);

    // the first answer never comes: once the write gives up, that ticket is free again
    await pass(15_000);
    expect(page.el.querySelector("p.error")!.textContent).toBe("Can't reach the main computer.");
    expect(enabled(2)).toEqual([true, true, true]);
    await pass(1000);
    expect(in_card(1, button).disabled).toBe(false);
  });

  const lost = () => Promise.reject(new TypeError("Failed to fetch"));
  it.each<[string, TicketView, string, TicketView[], boolean]>([
    ["Ready, read as ready", ticket(1), "Ready", [ticket(1, "READY")], true],
    ["Ready, read as still new", ticket(1), "Ready", [ticket(1)], false],
    ["Collected, no longer listed", ticket(1, "READY"), "Collected", [], true],
    ["Collected, read as still ready", ticket(1, "READY"), "Collected", [ticket(1, "READY")], false],
    ["a line's button, read with the line preparing", ticket(1, "NEW", { items: [item(1), item(2)] }), "Mark Dish 1 preparing",
      [ticket(1, "NEW", { items: [item(1, { status: "PREPARING" }), item(2)] })], true],
  ])("after a lost answer, takes the error line away once a read shows the change: %s", async (_, first, button, next, gone) => {
    tickets_answer = async () => json([first]);
    page.draw(<KitchenScreen />);
    await pass(2000);
    write_answer = lost;
    act(() => in_card(1, button).click());
    await pass(250);
    expect(page.el.querySelector("p.error")!.textContent).toBe("Can't reach the main computer.");

    tickets_answer = async () => json(next);
    await pass(4000);
    expect(page.el.querySelector("p.error") === null).toBe(gone);
  });
});
