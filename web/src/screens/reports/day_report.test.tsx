import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { format_money } from "../../lib/format";
import { browser } from "../../lib/print";
import { answer_lost, changes, fake_server } from "../../test_server";
import { test_root } from "../../test_dom";
import { bill_words, blocking_words, close_checklist, drawer_sums, staff_takings_label, type DayStatus, type OpenBill } from "./day_report";
import { day_summary, shift } from "./day_report.fixture";
import { DayReportScreen } from "./DayReportScreen";

const money = (n: number) => format_money(n, "Le");
const status = (change: Partial<DayStatus> = {}): DayStatus => ({
  day: "2026-12-05", currentDay: "2026-12-05", clockHint: null, closed: null, openShifts: [], openBills: [], openTabs: [], ...change,
});

describe("the day's figures", () => {
  it("words the close checklist from what is still open", () => {
    expect(close_checklist(status(), money)).toEqual({
      can_close: true,
      lines: [{ done: true, text: "Every drawer is cashed up." }, { done: true, text: "Every bill is settled." }],
    });
    const open = close_checklist(
      status({
        openShifts: [shift({ userName: "Sam" }), shift({ userName: "Awa" })],
        openBills: [
          { id: 1, orderNo: 12, label: "Table 4", balance: 150, action: "PAY" },
          { id: 2, orderNo: 13, label: "", balance: 20.5, action: "PAY" },
        ],
        openTabs: [{ id: 3, orderNo: 9, label: "Musa", balance: 300, action: "PAY" }],
      }),
      money,
    );
    expect(open.can_close).toBe(false);
    expect(open.lines.map((l) => l.text)).toEqual([
      "Cash up first: Sam, Awa (Money → Drawers).",
      "Settle or cancel first:",
      "1 running tab(s) carry on to the next day: Musa (Le300). Le300 is still owed on them.",
    ]);
    expect(open.lines[1].bills!.map((b) => bill_words(b, money))).toEqual(["#12 Table 4 (Le150)", "#13 (Le20.5)"]);
    expect(open.lines[2]).toMatchObject({ done: true, warn: true });
    const paid_tab = close_checklist(status({ openTabs: [{ id: 3, orderNo: 9, label: "Musa", balance: 0, action: "PAY" }] }), money);
    expect(paid_tab.lines[2]).toMatchObject({ done: true, warn: false, text: "1 running tab(s) carry on to the next day: Musa (Le0)." });
    const clock = close_checklist(
      status({ currentDay: "2026-12-16", clockHint: "this PC's clock says 2026-12-14 21:07; check the date" }),
      money,
    );
    expect(clock.can_close).toBe(true);
    expect(clock.lines[0]).toEqual({
      done: false,
      text: "The business day is 2026-12-16, but this PC's clock says 2026-12-14 21:07; check the date.",
    });
  });

  it("says why each open bill holds the close up, and offers only the step the main computer takes", () => {
    const bill = (action: OpenBill["action"], balance = 0): OpenBill => ({ id: 9, orderNo: 9, label: "", balance, action });
    expect(
      [bill("PAY", 150), bill("SETTLE"), bill("CANCEL"), bill("VOID_PAYMENT", -300)].map((b) => blocking_words(b, money)),
    ).toEqual([
      { why: "Le150 still to pay: open it to take the payment", step: null },
      { why: "its items come to nothing: settle it to close it as paid", step: "Settle #9" },
      { why: "nothing is on it", step: "Cancel #9" },
      { why: "money was paid on it but nothing is left on it: a manager voids the payment (Sales)", step: null },
    ]);
  });

  it("sums a drawer's leone lines, and counts only once it is closed", () => {
    expect(drawer_sums(shift())).toEqual({ expected: 4600, counted: 4580 });
    expect(drawer_sums(shift({ status: "OPEN" })).counted).toBeNull();
  });

  it("words the method at the end of a staff takings line", () => {
    expect(staff_takings_label("Sam · CASH_USD")).toBe("Sam · Dollars (cash)");
    expect(staff_takings_label("? · CARD")).toBe("? · Card");
  });
});

const server = fake_server();
const page = test_root();
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const text = () => page.el.textContent ?? "";
let print: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  print = vi.spyOn(browser, "print").mockImplementation(() => {});
  server.routes["GET /api/dashboard"] = () => ({ businessDay: "2026-12-05" });
});
afterEach(() => vi.restoreAllMocks());

const draw = async () => {
  page.draw(<DayReportScreen />);
  await settle();
  await settle();
};
const pick_day = async (day: string) => {
  const input = page.el.querySelector<HTMLInputElement>("input[type=date]")!;
  act(() => {
    input.value = day;
    // a browser's picker sends both; the field listens for "input"
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
  await settle();
};

describe("the day report screen", () => {
  it("shows the night's cards, with no By bar card for one bar, and offers to close it", async () => {
    server.routes["GET /api/reports/day?day=2026-12-05"] = () => day_summary();
    await draw();
    expect(text()).toContain("Takings by method");
    expect(text()).toContain("voids (1)");
    expect(text()).not.toContain("By bar");
    expect(page.button("Close this day")).toBeDefined();
  });

  it("shows two bars, a drawer still open and no close button for a future day", async () => {
    server.routes["GET /api/reports/day?day=2026-12-05"] = () => day_summary();
    server.routes["GET /api/reports/day?day=2026-12-09"] = () =>
      day_summary({
        day: "2026-12-09",
        shifts: [shift({ status: "OPEN", difference: null })],
        byBar: [
          { bar: "Main bar", orders: 1, sales: 1, takings: 1, stockVariance: 0 },
          { bar: "Roof", orders: 1, sales: 1, takings: 1, stockVariance: -3 },
        ],
      });
    await draw();
    await pick_day("2026-12-09");
    expect(text()).toContain("By bar");
    expect(text()).toContain("Still open");
    expect(page.button("Close this day")).toBeUndefined();
  });

  it("closes the day: the Z report prints once and the night summary follows", async () => {
    server.routes["GET /api/reports/day?day=2026-12-05"] = () => day_summary();
    server.routes["GET /api/day?day=2026-12-05"] = () => status();
    server.routes["POST /api/day/close"] = () => ({
      ...day_summary(), closed: { zNo: 12, closedAt: "2026-12-06T03:00:00Z", closedBy: "Mariama" }, carriedTabs: [],
    });
    server.routes["GET /api/day/2026-12-05/summary"] = () => ({ day: "2026-12-05", text: "*Club 21* — night of Sat 05 Dec 2026", phone: "", link: "https://chat.example/?text=x" });
    await draw();
    await act(() => page.button("Close this day").click());
    await settle();
    await settle();
    await act(() => page.button("Close the day and print the Z-report").click());
    await settle();
    await settle();
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(changes(server.sent)).toEqual([{ method: "POST", url: "/api/day/close", body: { day: "2026-12-05" } }]);
    expect(print).toHaveBeenCalledTimes(1);
    expect(page.el.querySelector("pre")!.textContent).toBe("*Club 21* — night of Sat 05 Dec 2026");
    expect(text()).toContain("No owner's WhatsApp number in Settings: WhatsApp will ask who to send it to.");
  });

  // A comped bill (Le0 to pay, items on it) is settled, never offered a cancel the main
  // computer refuses; an empty one is cancelled; one that owes only opens.
  it("lists the bills that hold the close up with why, each opening its bill, and closes them the way the main computer takes", async () => {
    server.routes["GET /api/reports/day?day=2026-12-05"] = () => day_summary();
    let bills: OpenBill[] = [
      { id: 41, orderNo: 12, label: "Table 4", balance: 150, action: "PAY" },
      { id: 42, orderNo: 13, label: "", balance: 0, action: "CANCEL" },
      { id: 43, orderNo: 9, label: "Owner's guest", balance: 0, action: "SETTLE" },
    ];
    server.routes["GET /api/day?day=2026-12-05"] = () => status({ openBills: bills });
    const closes = (id: number) => () => {
      bills = bills.filter((b) => b.id !== id);
      return undefined;
    };
    server.routes["POST /api/orders/42/cancel"] = closes(42);
    server.routes["POST /api/orders/43/payments"] = closes(43);
    await draw();
    await act(() => page.button("Close this day").click());
    await settle();
    await settle();
    const links = [...document.querySelectorAll<HTMLAnchorElement>(".blocking-bills a")];
    expect(links.map((a) => [a.textContent, a.getAttribute("href")])).toEqual([
      ["#12 Table 4 (Le150)", "/orders?order=41"],
      ["#13 (Le0)", "/orders?order=42"],
      ["#9 Owner's guest (Le0)", "/orders?order=43"],
    ]);
    expect([...document.querySelectorAll(".blocking-bills li")].map((li) => li.textContent)).toEqual([
      "#12 Table 4 (Le150) · Le150 still to pay: open it to take the payment",
      "#13 (Le0) · nothing is on itCancel #13",
      "#9 Owner's guest (Le0) · its items come to nothing: settle it to close it as paidSettle #9",
    ]);
    expect(page.button("Cancel #12")).toBeUndefined();
    expect(page.button("Cancel #9")).toBeUndefined();
    await act(() => page.button("Cancel #13").click());
    await settle();
    await settle();
    await act(() => page.button("Settle #9").click());
    await settle();
    await settle();
    expect(changes(server.sent)).toEqual([
      expect.objectContaining({ method: "POST", url: "/api/orders/42/cancel", body: { clientRef: expect.any(String) } }),
      expect.objectContaining({ method: "POST", url: "/api/orders/43/payments", body: { method: "CASH", clientRef: expect.any(String) } }),
    ]);
    expect([...document.querySelectorAll(".blocking-bills a")].map((a) => a.textContent)).toEqual(["#12 Table 4 (Le150)"]);
  });

  it.each([
    ["a cancel", { id: 42, orderNo: 13, label: "", balance: 0, action: "CANCEL" }, "POST /api/orders/42/cancel", "Cancel #13", "Cancelling order #13 went through"],
    ["a settle", { id: 43, orderNo: 9, label: "Owner's guest", balance: 0, action: "SETTLE" }, "POST /api/orders/43/payments", "Settle #9", "Settling order #9 went through"],
  ] as const)("says %s whose answer was lost went through, in place of the failure, once the phone finds it recorded", async (_, bill, route, step, news) => {
    server.routes["GET /api/reports/day?day=2026-12-05"] = () => day_summary();
    server.routes["GET /api/day?day=2026-12-05"] = () => status({ openBills: [bill] });
    const main = answer_lost(server, route, undefined);
    await draw();
    await act(() => page.button("Close this day").click());
    await settle();
    await settle();
    await act(() => page.button(step).click());
    await settle();
    expect(page.el.querySelector("dialog p.error")!.textContent).toBe("Can't reach the main computer.");
    main.asks_answer();
    await vi.waitFor(() => expect(page.el.querySelector("dialog .write-note")?.textContent).toBe(news));
    expect(page.el.querySelector("dialog p.error")).toBeNull();
    expect(main.taken.size).toBe(1);
  });

  it("keeps the close button shut while a drawer is open", async () => {
    server.routes["GET /api/reports/day?day=2026-12-05"] = () => day_summary();
    server.routes["GET /api/day?day=2026-12-05"] = () => status({ openShifts: [shift({ status: "OPEN" })] });
    await draw();
    await act(() => page.button("Close this day").click());
    await settle();
    await settle();
    expect(page.button("Close the day and print the Z-report").disabled).toBe(true);
  });
});
