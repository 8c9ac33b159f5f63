import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import type { User } from "../../app/session";
import { format_money } from "../../lib/format";
import { DEFAULT_SETTINGS, set_settings } from "../../lib/venue";
import { changes, fake_server, refused } from "../../test_server";
import { test_root } from "../../test_dom";
import { CashUpDialog, OpenDrawerDialog } from "./DrawerDialogs";
import { count_result, counts_body, first_without_drawer, lines_to_count, type MethodLine, type Shift } from "./drawers";

const money = (n: number) => format_money(n, "Le");

const line = (method: MethodLine["method"], change: Partial<MethodLine> = {}): MethodLine => ({
  method, currency: method === "CASH_USD" ? "USD" : "LE", takings: 0, payments: 0, expected: 0, counted: null, difference: null, ...change,
});

const shift = (methods: MethodLine[], change: Partial<Shift> = {}): Shift => ({
  id: 9, userId: 5, userName: "Sam", role: "WAITER", businessDay: "2026-03-01", status: "OPEN", openingFloat: 500,
  openingFloatUsd: 0, openedAt: "2026-03-01T18:00:00Z", openedBy: "Mariama", closedAt: null, closedBy: null, note: "",
  barName: null, isDoor: false, takingsTotal: 0, openBills: 0, openOwed: 0, soldBills: 0, soldTotal: 0, difference: null,
  differenceUsd: null, methods, ...change,
});

describe("a drawer's count", () => {
  it.each([
    [null, null],
    [-0.004, "Balanced"],
    [0.004, "Balanced"],
    [-0.01, "Short by Le0.01"],
    [25, "Over by Le25"],
  ])("gives a difference of %s the words %s", (d, words) => expect(count_result(d, money)?.words ?? null).toBe(words));

  it.each([
    ["only cash", [line("CASH", { payments: 3 })], ["CASH"]],
    ["cash and Orange Money", [line("CASH"), line("ORANGE_MONEY", { payments: 1 }), line("CARD")], ["CASH", "ORANGE_MONEY"]],
    ["a dollar float without dollar payments", [line("CASH_USD", { expected: 20 }), line("CASH")], ["CASH", "CASH_USD"]],
    ["no lines at all", [], ["CASH"]],
  ])("asks to count %s", (_, methods, asked) => expect(lines_to_count(shift(methods)).map((l) => l.method)).toEqual(asked));

  it("sends 0 for a count that is not a number", () => {
    expect(counts_body({ CASH: "120.5", CARD: "abc" })).toEqual({ CASH: 120.5, CARD: 0 });
  });

  it("starts the managers' opening with the first person who has no open drawer", () => {
    const staff = [{ id: 1 }, { id: 5 }, { id: 7 }];
    expect(first_without_drawer(staff, [shift([], { userId: 1 }), shift([], { userId: 5, status: "CLOSED" })], 1)).toBe(5);
    expect(first_without_drawer([{ id: 1 }], [shift([], { userId: 1 })], 2)).toBe(2);
  });
});

const server = fake_server();
const page = test_root();
const WAITER: User = { id: 5, name: "Sam", role: "WAITER", canEditPrices: false, defaultPin: false };
const MANAGER: User = { ...WAITER, id: 2, name: "Mariama", role: "MANAGER" };
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (text: string) => act(() => page.button(text).click());
const submit = () => act(() => void page.el.querySelector("form")!.requestSubmit());

afterEach(() => set_settings(DEFAULT_SETTINGS));

describe("opening a drawer", () => {
  const draw = (user: User) => {
    server.routes["GET /api/bars"] = () => [{ id: 2, name: "Bar" }];
    server.routes["POST /api/shifts"] = () => shift([]);
    page.draw(<OpenDrawerDialog user={user} on_close={() => {}} on_opened={() => {}} />);
  };

  it("takes a waiter's own drawer through a manager's approval", async () => {
    server.routes["GET /auth/staff"] = () => [{ id: 2, name: "Mariama", role: "MANAGER" }];
    draw(WAITER);
    await settle();
    page.fill("Float: the cash in the drawer to start with", "300");
    await submit();
    expect(page.el.textContent).toContain("Open your drawer with a float of Le300.");
    expect(changes(server.sent)).toEqual([]);
    await settle();
    for (const d of "1357") await click(d);
    await settle();
    expect(changes(server.sent)[0].body).toEqual({
      userId: 5, openingFloat: 300, approval: { userId: 2, pin: "1357" }, barId: null, isDoor: false, openingFloatUsd: 0,
      clientRef: expect.any(String),
    });
  });

  it("opens a manager's drawer at once", async () => {
    draw(MANAGER);
    await settle();
    expect(page.button("Open with Le0")).toBeDefined();
    await submit();
    await settle();
    expect(changes(server.sent)[0].body).toMatchObject({ userId: 2, openingFloat: 0, approval: null });
  });

  it.each([
    ["a manager while tonight has no rate", MANAGER, null, true],
    ["a manager once tonight has a rate", MANAGER, 24, false],
    ["a waiter", WAITER, null, false],
  ])("asks tonight's dollar rate of %s", async (_, user, rate, asked) => {
    set_settings({ ...DEFAULT_SETTINGS, usdEnabled: true });
    server.routes["GET /api/rate"] = () => ({ rate, day: "2026-03-01", usdEnabled: true });
    draw(user);
    await settle();
    expect(page.field("Tonight's dollar rate: leones to $1") !== null).toBe(asked);
  });
});

describe("cashing up", () => {
  it("asks for every count, with the mobile-money hint when there is more than cash", async () => {
    const s = shift([line("CASH", { payments: 2 }), line("ORANGE_MONEY", { payments: 1 })]);
    server.routes["POST /api/shifts/9/close"] = () => ({ ...s, status: "CLOSED" });
    page.draw(<CashUpDialog user={MANAGER} shift={s} on_close={() => {}} on_closed={() => {}} />);
    expect(page.el.querySelector(".modal-title")!.textContent).toBe("Cash up Sam's drawer");
    expect(page.el.textContent).toContain("For mobile money and card, add up the phone's messages and the card slips.");
    page.fill("Leone cash in the drawer, float included", "700");
    await submit();
    expect(page.el.querySelector("p.error")!.textContent).toBe("Enter every count, even if it is 0.");
    page.fill("Orange Money received", "0");
    await submit();
    await settle();
    expect(changes(server.sent)[0].body).toEqual({ counts: { CASH: 700, ORANGE_MONEY: 0 }, note: "", approval: null, clientRef: expect.any(String) });
  });
});

describe("a drawer another device already changed", () => {
  it("shows the drawer opened meanwhile instead of the refusal", async () => {
    const open_now = shift([], { userId: 2 });
    server.routes["GET /api/bars"] = () => [];
    server.routes["POST /api/shifts"] = () => refused("Mariama already has a drawer open");
    server.routes["GET /api/shifts/current"] = () => open_now;
    const opened: Shift[] = [];
    page.draw(<OpenDrawerDialog user={MANAGER} on_close={() => {}} on_opened={(s) => opened.push(s)} />);
    await settle();
    await submit();
    await settle();
    await settle();
    expect(opened).toEqual([open_now]);
  });

  it("shows the verdict of a cash-up done meanwhile instead of the refusal", async () => {
    const s = shift([line("CASH")]);
    const closed = { ...s, status: "CLOSED" as const, difference: -50 };
    server.routes["POST /api/shifts/9/close"] = () => refused("that drawer has already been cashed up");
    server.routes["GET /api/shifts/9"] = () => closed;
    const shown: Shift[] = [];
    page.draw(<CashUpDialog user={MANAGER} shift={s} on_close={() => {}} on_closed={(c) => shown.push(c)} />);
    page.fill("Leone cash in the drawer, float included", "450");
    await submit();
    await settle();
    await settle();
    expect(shown).toEqual([closed]);
  });

  it("keeps the refusal when the drawer is still open", async () => {
    const s = shift([line("CASH")]);
    server.routes["POST /api/shifts/9/close"] = () => refused("a count can't be negative");
    server.routes["GET /api/shifts/9"] = () => s;
    const shown: Shift[] = [];
    page.draw(<CashUpDialog user={MANAGER} shift={s} on_close={() => {}} on_closed={(c) => shown.push(c)} />);
    page.fill("Leone cash in the drawer, float included", "450");
    await submit();
    await settle();
    await settle();
    expect(shown).toEqual([]);
    expect(page.el.querySelector("p.error")!.textContent).toBe("a count can't be negative");
  });
});
