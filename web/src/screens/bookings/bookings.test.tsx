import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { navigate } from "../../app/router";
import type { User } from "../../app/session";
import { DEFAULT_SETTINGS, set_settings } from "../../lib/venue";
import { changes, fake_server, refused } from "../../test_server";
import { confirmed_at_made, MADE } from "../../test_clock";
import { CHECKING_LAST, earlier_news, set_sure_person, use_outcome_notes } from "../../lib/sure_write";
import { test_root } from "../../test_dom";
import { BookingsScreen } from "./BookingsScreen";
import { deposit_body, dollar_deposit, event_takes_deposit, suggested_deposit, type BookingEvent, type Deposit, type MoneyForm, type Reservation } from "./bookings";
import { DepositChips } from "./DepositChips";
import { DepositDialog } from "./DepositDialog";

const booking = (change: Partial<Reservation> = {}): Reservation => ({
  id: 1, name: "Fatmata", phone: "", date: "2026-12-05", time: "20:00", guests: 4, tableId: null, tableName: null,
  areaId: null, areaName: null, minSpend: 0, note: "", status: "BOOKED", depositPaid: 0, deposits: [], orderId: null, orderNo: null,
  ...change,
});

const event = (change: Partial<BookingEvent> = {}): BookingEvent => ({
  id: 3, name: "Aminata's 30th", kind: "BIRTHDAY", date: "2026-12-05", startTime: "21:00", doorFee: null, packagePrice: 0,
  guests: 20, contactName: "Aminata", phone: "", note: "", status: "BOOKED", depositPaid: 0, balance: 0, orderId: null,
  orderNo: null, orderStatus: null, doorPeople: 0, doorTakings: 0, deposits: [], ...change,
});

const money_form = (change: Partial<MoneyForm>): MoneyForm => ({
  method: "CASH", usd: false, amount: "", dollars: "", cash: "", reference: "", change_in_usd: false, ...change,
});

describe("booking rules", () => {
  it("suggests half the minimum spend only while nothing is paid", () => {
    expect(suggested_deposit(booking({ minSpend: 250 }))).toBe(125);
    expect(suggested_deposit(booking({ minSpend: 250, depositPaid: 50 }))).toBeNull();
    expect(suggested_deposit(booking())).toBeNull();
  });

  it("takes event deposits while there is no package or a balance is left", () => {
    expect(event_takes_deposit(event())).toBe(true);
    expect(event_takes_deposit(event({ packagePrice: 500, depositPaid: 500, balance: 0 }))).toBe(false);
    expect(event_takes_deposit(event({ packagePrice: 500, depositPaid: 200, balance: 300 }))).toBe(true);
  });

  it("keeps dollars worth more than the amount as change, and caps an untyped deposit at the most allowed", () => {
    expect(dollar_deposit(money_form({ usd: true, dollars: "10", amount: "200" }), 24, null)).toEqual({ worth: 240, deposit: 200 });
    expect(dollar_deposit(money_form({ usd: true, dollars: "10" }), 24, 150)).toEqual({ worth: 240, deposit: 150 });
    expect(deposit_body(money_form({ usd: true, dollars: "10", change_in_usd: true }), 24, 150)).toEqual({
      method: "CASH", currency: "USD", amount: 150, tenderedUsd: 10, changeInUsd: true,
    });
    expect(deposit_body(money_form({ amount: "100", cash: "120" }), null, null)).toEqual({ method: "CASH", amount: 100, tendered: 120, reference: "" });
  });
});

const server = fake_server();
confirmed_at_made();
const page = test_root();
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const WAITER: User = { id: 5, name: "Sam", role: "WAITER", canEditPrices: false, defaultPin: false };
const MANAGER: User = { ...WAITER, id: 2, name: "Mariama", role: "MANAGER" };
const buttons = () => [...page.el.querySelectorAll("button")].map((b) => b.textContent);

afterEach(() => set_settings(DEFAULT_SETTINGS));

describe("the bookings screen", () => {
  it("offers Seat for tonight's booking and not for tomorrow's", async () => {
    server.routes["GET /api/rate"] = () => ({ rate: null, day: "2026-12-05", usdEnabled: false });
    server.routes["GET /api/reservations?from=2026-12-05"] = () => [booking(), booking({ id: 2, name: "Musa", date: "2026-12-06" })];
    page.draw(<BookingsScreen user={MANAGER} />);
    await settle();
    await settle();
    expect(page.el.querySelectorAll("h2")[0].textContent).toContain(" · tonight");
    const seats = [...page.el.querySelectorAll(".booking-row")].map((r) => [...r.querySelectorAll("button")].some((b) => b.textContent === "Seat"));
    expect(seats).toEqual([true, false]);
  });

  it("shows no Deposit for a package paid in full", async () => {
    server.routes["GET /api/rate"] = () => ({ rate: null, day: "2026-12-05", usdEnabled: false });
    server.routes["GET /api/events?from=2026-12-05"] = () => [event({ packagePrice: 500, depositPaid: 500, balance: 0 })];
    navigate("/bookings?tab=events", { replace: true });
    page.draw(<BookingsScreen user={MANAGER} />);
    await settle();
    await settle();
    navigate("/", { replace: true });
    expect(buttons()).not.toContain("Deposit");
    expect(page.el.textContent).toContain("package Le500 · paid Le500 · balance Le0");
  });
});

describe("the deposit dialog", () => {
  it("shows the rest of the dollars as change and offers it in dollars", async () => {
    set_settings({ ...DEFAULT_SETTINGS, usdEnabled: true });
    server.routes["GET /api/rate"] = () => ({ rate: 24, day: "2026-12-05", usdEnabled: true });
    page.draw(<DepositDialog title="Deposit for Fatmata" url="/api/reservations/1/deposits" target="Fatmata's booking" suggested={125} max={null} note="" on_close={() => {}} on_done={() => {}} />);
    await settle();
    await act(() => page.button("Dollars").click());
    page.fill("Dollars handed over · Le24 to the dollar", "10");
    expect(page.el.textContent).toContain("$10 = Le240 · Le125 as the deposit, the rest is change");
    expect(page.el.textContent).toContain("Give the change in dollars");
    expect(page.el.querySelector<HTMLButtonElement>("button[type=submit]")!.textContent).toBe("Take $10");
  });
});

describe("a deposit whose answer was lost", () => {
  it("is settled once the bookings show it under its reference, named with its receipt and the change owed, without waiting for the asks", async () => {
    server.routes["GET /api/rate"] = () => ({ rate: null, day: "2026-12-05", usdEnabled: false });
    let ref = "";
    server.routes["POST /api/reservations/1/deposits"] = (body) => {
      ref = (body as { clientRef: string }).clientRef;
      throw new TypeError("Failed to fetch");
    };
    // the asks about it get no answer
    const CHECK = "GET /api/client-refs/";
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) => (key.startsWith(CHECK) ? () => new Promise(() => {}) : routes[key]),
    });
    let notes: string[] = [];
    function Notes() {
      notes = use_outcome_notes().map((n) => n.text);
      return null;
    }
    page.draw(<><DepositDialog title="Deposit for Fatmata" url="/api/reservations/1/deposits" target="Fatmata's booking" suggested={125} max={null} note="" on_close={() => {}} on_done={() => {}} /><Notes /></>);
    await settle();
    page.fill("Cash handed over (optional)", "200");
    await act(() => void page.el.querySelector("form")!.requestSubmit());
    await vi.waitFor(() => expect(ref).not.toBe(""));
    // the host closes the dialog while it checks
    page.draw(<Notes />);
    expect(notes).toEqual([]);

    const taken: Deposit = { id: 8, receiptNo: 4, method: "CASH", currency: "LE", amount: 125, fxTendered: null, takenBy: "Sam", voided: false, voidReason: "", used: 0, clientRef: ref };
    server.routes["GET /api/reservations?from=2026-12-05"] = () => [booking({ depositPaid: 125, deposits: [taken] })];
    page.draw(<><BookingsScreen user={MANAGER} /><Notes /></>);
    // with the change still owed to the guest
    await vi.waitFor(() => expect(notes).toEqual(["The Le125 deposit on Fatmata's booking went through — receipt no. 4. Change to give: Le75"]));
  });
});

// The same deposit taken again after the answer to the first was lost and the dialog closed:
// the cash handed over never makes it another deposit; the amount does.
describe("a deposit taken again after a lost answer", () => {
  const AGAIN = "Nothing was taken for this one: tap Take again if it is another deposit.";
  it.each([
    ["with the same cash handed over", "125", "200", true],
    ["without the cash handed over", "125", "", true],
    ["with another amount", "100", "200", false],
  ])("%s is held with the first one's news, or taken when it is another", async (_, amount, cash, held) => {
    set_sure_person(7000 + Math.floor(Math.random() * 1e6));
    server.routes["GET /api/rate"] = () => ({ rate: null, day: "2026-12-05", usdEnabled: false });
    const recorded = new Set<string>();
    let lose = true;
    server.routes["POST /api/reservations/1/deposits"] = (body) => {
      recorded.add((body as { clientRef: string }).clientRef);
      if (lose) throw new TypeError("Failed to fetch");
      return { receiptNo: recorded.size, change: 0, changeUsd: 0 };
    };
    let release!: () => void;
    const answered = new Promise<void>((r) => (release = r));
    const CHECK = "GET /api/client-refs/";
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) => (key.startsWith(CHECK) ? async () => (await answered, { recorded: recorded.has(key.slice(CHECK.length)) }) : routes[key]),
    });
    const dialog = () => (
      <DepositDialog title="Deposit for Fatmata" url="/api/reservations/1/deposits" target="Fatmata's booking" suggested={125} max={null} note="" on_close={() => {}} on_done={() => {}} />
    );
    const take = async (a: string, c: string) => {
      page.draw(dialog());
      await act(() => new Promise((r) => setTimeout(r, 0)));
      page.fill("Amount", a);
      page.fill("Cash handed over (optional)", c);
      await act(() => void page.el.querySelector("form")!.requestSubmit());
    };
    await take("125", "200");
    await vi.waitFor(() => expect(server.sent.some((x) => x.url.startsWith("/api/client-refs/"))).toBe(true));
    page.draw(<div />);
    lose = false;
    await take(amount, cash);
    if (held) expect(page.el.textContent).toContain(CHECKING_LAST);
    release();
    await vi.waitFor(() => expect(page.el.textContent).toContain(held ? AGAIN : "Deposit taken"));
    if (held) expect(page.el.textContent).toContain(earlier_news("The Le125 deposit on Fatmata's booking went through — receipt no. 1", AGAIN, MADE));
    expect(recorded.size).toBe(held ? 1 : 2);
  });
});

describe("voiding a deposit", () => {
  const deposit: Deposit = { id: 8, receiptNo: 31, method: "CASH", currency: "LE", amount: 100, fxTendered: null, takenBy: "Sam", voided: false, voidReason: "", used: 0 };
  it.each([
    ["asks a waiter for a manager's PIN", WAITER, true],
    ["lets a manager void at once", MANAGER, false],
  ])("%s", async (_, user, asked) => {
    server.routes["GET /auth/staff"] = () => [{ id: 2, name: "Mariama", role: "MANAGER" }];
    server.routes["POST /api/deposits/8/void"] = () => ({ eventId: null, ok: true, reservationId: 1 });
    page.draw(<DepositChips deposits={[deposit]} user={user} on_changed={() => {}} />);
    await act(() => page.button("Void this deposit").click());
    page.fill("Reason", "refunded");
    await act(() => void page.el.querySelector("form")!.requestSubmit());
    await settle();
    expect(page.el.textContent!.includes("A manager must approve this")).toBe(asked);
    expect(changes(server.sent).length).toBe(asked ? 0 : 1);
  });

  it("reads the booking again when the deposit is already void, and shows it void without the dialog", async () => {
    server.routes["POST /api/deposits/8/void"] = () => refused("that deposit is already void");
    let reads = 0;
    const draw = (deposits: Deposit[]) => page.draw(<DepositChips deposits={deposits} user={MANAGER} on_changed={() => reads++} />);
    draw([deposit]);
    await act(() => page.button("Void this deposit").click());
    page.fill("Reason", "refunded");
    await act(() => void page.el.querySelector("form")!.requestSubmit());
    await settle();
    expect(reads).toBe(1);
    // the booking as it is now: the deposit void, no × and no dialog left asking to void it
    draw([{ ...deposit, voided: true, voidReason: "refunded" }]);
    await settle();
    expect(page.el.querySelector("dialog")).toBeNull();
    expect(page.el.querySelector(".deposit-chip.voided")).not.toBeNull();
    expect(buttons()).not.toContain("×");
  });

  it("tapped again after a void whose answer was lost, says the first went through even as the booking shows it void", async () => {
    const voided = new Set<string>();
    let lose = true;
    server.routes["POST /api/deposits/8/void"] = (body) => {
      voided.add((body as { clientRef: string }).clientRef);
      if (!lose) return { eventId: null, ok: true, reservationId: 1 };
      lose = false;
      throw new TypeError("Failed to fetch");
    };
    let asks = false;
    const CHECK = "GET /api/client-refs/";
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) =>
        key.startsWith(CHECK) ? () => (asks ? { recorded: voided.has(key.slice(CHECK.length)) } : Promise.reject(new TypeError("Failed to fetch"))) : routes[key],
    });
    const draw = (deposits: Deposit[]) => page.draw(<DepositChips deposits={deposits} user={MANAGER} on_changed={() => draw([{ ...deposit, voided: true }])} />);
    draw([deposit]);
    const void_it = async () => {
      await act(() => page.button("Void this deposit").click());
      page.fill("Reason", "refunded");
      await act(() => void page.el.querySelector("form")!.requestSubmit());
      await settle();
    };
    await void_it();
    await act(() => page.button("Cancel").click());
    await void_it();
    asks = true;
    await vi.waitFor(() => expect(page.el.querySelector("dialog .write-note")?.textContent).toBe(earlier_news("Voiding Le100 went through", "The deposit is void.", MADE)), { timeout: 10_000 });
    expect(voided.size).toBe(1);
    await act(() => page.button("Close").click());
    expect(page.el.querySelector("dialog")).toBeNull();
  }, 30_000);
});
