import { render, type VNode } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { line, order, payment } from "../lib/bill.fixture";
import { DEFAULT_SETTINGS, set_logo, set_settings } from "../lib/venue";
import { browser, print_page, print_slip, read_paper, store_paper } from "../lib/print";
import { print_receipt_slip } from "./documents";
import { print_slip_now } from "./SlipPrinter";
import type { Shift } from "../screens/drawers/drawers";
import { BillSlip, result_words, DrawerSlip, ZSlip, type ZReport } from "./slips";

const settings = { ...DEFAULT_SETTINGS, venueName: "Bintumani Lounge", address: "12 Main Road", receiptNote: "" };

// The slip as rows of "label | amount" and lines of text, in order.
function rows(slip: VNode): string[] {
  const el = document.createElement("div");
  render(slip, el);
  return [...el.querySelectorAll(".slip-row, .slip-sub, .slip-title, .slip-venue, .slip-foot, .slip-note, .slip-strong, .slip-rule")]
    .map((n) =>
      n.classList.contains("slip-row")
        ? [...n.children].map((c) => c.textContent).join(" | ")
        : n.tagName === "HR"
          ? "---"
          : (n.textContent ?? ""),
    )
    .filter((t) => t !== "");
}

const money_rows = (slip: VNode) => rows(slip).filter((r) => r.includes(" | "));

describe("the bill and the receipt", () => {
  it("shows live lines with their options, the totals and what is still to pay", () => {
    const bill = order({
      lines: [
        line({ quantity: 3, voidedQuantity: 1 }),
        line({ id: 2, name: "Rice", quantity: 1, unitPrice: 50, modifiers: "extra sauce" }),
        line({ id: 3, kind: "VOID", name: "Star beer", quantity: 1, amount: -25 }),
      ],
      payments: [payment({ amount: 40 }), payment({ id: 2, amount: 30, voided: true })],
      totals: { ...order().totals, paid: 40, balance: 60 },
    });
    const out = rows(<BillSlip bill={bill} settings={settings} kind="bill" />);
    expect(out.slice(0, 4)).toEqual(["Bintumani Lounge", "12 Main Road", "---", "Bill"]);
    expect(out[4]).toBe("Order #31 · Table T4");
    expect(out[5]).toMatch(/ · Served by Sam$/);
    expect(out.slice(6)).toEqual([
      "---",
      "2 x Star beer | Le50",
      "1 x Rice | Le50",
      "extra sauce",
      "---",
      "Total | Le100",
      "---",
      "Cash | Le40",
      "Still to pay | Le60",
      "---",
      "Thank you",
    ]);
  });

  it.each([
    ["inclusive tax alone: no Items row, and Includes under the total", { taxRate: 15, tax: 13.04 }, ["Total | Le100", "Includes GST 15% | Le13.04"]],
    [
      "tax on top, a discount and a service charge",
      { subtotal: 100, discount: 10, serviceRate: 10, service: 9, taxInclusive: false, taxRate: 15, tax: 14.85, total: 113.85 },
      ["Items | Le100", "Discount | -Le10", "Service charge 10% | Le9", "GST 15% | Le14.85", "Total | Le113.85"],
    ],
  ])("%s", (_, totals, shown) => {
    const bill = order({ totals: { ...order().totals, ...totals, balance: 0 } });
    expect(money_rows(<BillSlip bill={bill} settings={settings} kind="bill" />).slice(2)).toEqual(shown);
  });

  it("prints a dollar payment as the dollars and their whole worth, with the change in both", () => {
    const bill = order({
      status: "PAID",
      closedAt: "2024-03-05T23:10:00Z",
      usdRate: 24,
      payments: [
        payment({ currency: "USD", amount: 100, fxTendered: 5, rate: 24, changeGiven: 20, receiptNo: 8 }),
        payment({ id: 2, method: "ORANGE_MONEY", reference: "OM-77", amount: 10, receiptNo: 9 }),
        payment({ id: 3, currency: "USD", amount: 20, fxTendered: 2, rate: 24, fxChange: 1.17, changeGiven: 0, receiptNo: 10 }),
      ],
      totals: { ...order().totals, total: 130, paid: 130, balance: 0 },
    });
    const out = rows(<BillSlip bill={bill} settings={{ ...settings, receiptNote: "See you soon" }} kind="receipt" />);
    expect(out).toContain("Receipt");
    expect(out).toContain("Dollars @ 24 | $5 = Le120");
    expect(out).toContain("Orange Money (OM-77) | Le10");
    expect(out).toContain("Dollars @ 24 | $2 = Le48.08");
    expect(out).toContain("Change | Le20");
    expect(out).toContain("Change in dollars | $1.17");
    expect(out).toContain("Receipt no. 8, 9, 10");
    expect(out.at(-1)).toBe("See you soon");
    expect(out.some((r) => r.startsWith("To pay") || r.startsWith("Still to pay"))).toBe(false);
  });

  it("prints no item rows for a bill where everything was voided, and the booking's shortfall", () => {
    const bill = order({
      lines: [line({ voidedQuantity: 2 }), line({ id: 2, kind: "VOID", quantity: 2, amount: -50 })],
      booking: { kind: "RESERVATION", id: 3, name: "Aminata", minSpend: 500, spent: 0, shortfall: 500, depositLeft: 0 },
      totals: { ...order().totals, subtotal: 0, total: 0, balance: 0 },
    });
    const out = money_rows(<BillSlip bill={bill} settings={settings} kind="bill" />);
    expect(out).toEqual(["Total | Le0", "Minimum spend Le500: short | Le500"]);
  });
});

const drawer = (change: Partial<Shift> = {}): Shift => ({
  id: 3,
  userId: 7,
  userName: "Sam",
  role: "WAITER",
  businessDay: "2024-03-05",
  status: "CLOSED",
  openingFloat: 200,
  openingFloatUsd: 10,
  openedAt: "2024-03-05T18:00:00Z",
  openedBy: "Mariama",
  closedAt: "2024-03-06T01:00:00Z",
  closedBy: "Mariama",
  note: "a torn note",
  barName: "Main bar",
  isDoor: false,
  takingsTotal: 900,
  soldBills: 4,
  soldTotal: 900,
  openBills: 1,
  openOwed: 120,
  difference: -0.01,
  differenceUsd: 0.004,
  methods: [
    { method: "CASH", currency: "LE", takings: 700, payments: 3, expected: 900, counted: 899.99, difference: -0.01 },
    { method: "CARD", currency: "LE", takings: 0, payments: 0, expected: 0, counted: 0, difference: 0 },
    { method: "CASH_USD", currency: "USD", takings: 0, payments: 0, expected: 10, counted: 10.004, difference: 0.004 },
    { method: "ORANGE_MONEY", currency: "LE", takings: 200, payments: 1, expected: 200, counted: 210, difference: 10 },
  ],
  ...change,
});

describe("the drawer slip", () => {
  it.each([
    [null, ""],
    [0.004, "Balanced"],
    [-0.004, "Balanced"],
    [-0.01, "Short by Le0.01"],
    [12.5, "Over by Le12.5"],
  ])("words a difference of %s as %j", (d, words) => {
    expect(result_words(d, (n) => `Le${n}`)).toBe(words);
  });

  it("shows the cash line and lines with payments, each counted, and the result", () => {
    const out = rows(<DrawerSlip drawer={drawer()} settings={settings} />);
    expect(out.slice(0, 4)).toEqual(["Bintumani Lounge", "---", "Cash-up", "Main bar"]);
    expect(out).toContain("Sam · Waiter");
    expect(out).toContain("Night of 2024-03-05");
    expect(out.find((r) => r.startsWith("Closed"))).toMatch(/, checked by Mariama$/);
    expect(out.filter((r) => r.includes(" | "))).toEqual([
      "Float | Le200",
      "Dollar float | $10",
      "Taken (3) | Le700",
      "Expected | Le900",
      "Counted | Le899.99",
      "Difference | Short by Le0.01",
      "Taken (0) | $0",
      "Expected | $10",
      "Counted | $10",
      "Difference | Balanced",
      "Taken (1) | Le200",
      "Expected | Le200",
      "Counted | Le210",
      "Difference | Over by Le10",
      "Bills sold (4) | Le900",
      "Bills still open (1) | Le120",
      "Result | Short by Le0.01",
    ]);
    expect(out.at(-1)).toBe("Signed: ____________ ____________");
  });

  it("says a drawer is still open, and gives the gate and a dollar difference", () => {
    const out = rows(<DrawerSlip drawer={drawer({ status: "OPEN", isDoor: true, closedAt: null, difference: null, differenceUsd: -2 })} settings={settings} />);
    expect(out.slice(2, 4)).toEqual(["Drawer (still open)", "Gate"]);
    expect(out.some((r) => r.startsWith("Closed"))).toBe(false);
    expect(out).toContain("Dollars | Short by $2");
    expect(out.some((r) => r.startsWith("Result"))).toBe(false);
  });
});

describe("the Z report", () => {
  const report: ZReport = {
    day: "2024-03-05",
    takings: [
      { label: "CASH", count: 12, amount: 2400 },
      { label: "CASH_USD", count: 2, amount: 480 },
    ],
    takingsTotal: 2880,
    sales: { orders: 14, covers: 30, subtotal: 3000, discount: 100, service: 0, tax: 0, total: 2900 },
    byWaiter: [
      { name: "Sam", total: 1900, taken: 1500 },
      { name: "Nobody", total: 0, taken: 0 },
    ],
    stillOpen: 0,
    stillOwed: 0,
    voids: [{}, {}],
    voidsTotal: 75,
    discounts: [{}],
    voidedPayments: [],
    shifts: [
      { userName: "Sam", status: "CLOSED", difference: 0 },
      { userName: "Gate", status: "OPEN", difference: null },
    ],
    closed: { zNo: 41, closedAt: "2024-03-06T02:00:00Z", closedBy: "Mariama" },
    carriedTabs: [
      { id: 5, label: "Musa", balance: 60 },
      { id: 6, label: "Fatu", balance: 40.5 },
    ],
  };

  it("prints the takings, sales, voids, drawers, staff and tabs carried on", () => {
    const out = rows(<ZSlip report={report} settings={settings} />);
    expect(out.slice(2, 3)).toEqual(["Z-report 41"]);
    expect(out[3]).toMatch(/^Night of Tue,? (5 Mar|Mar 5),? 2024$/);
    expect(out.filter((r) => r.includes(" | "))).toEqual([
      "Cash (12) | Le2,400",
      "Dollars (cash) (2) | Le480",
      "Total taken | Le2,880",
      "Items | Le3,000",
      "Discounts (1) | -Le100",
      "Total sales | Le2,900",
      "Voids (2) | Le75",
      "Sam | Balanced",
      "Gate | open",
      "Sam | Le1,900 / Le1,500",
      "Tabs carried on (2) | Le100.5",
      "Musa | Le60",
      "Fatu | Le40.5",
    ]);
    expect(out).toContain("Sales (14 bills, 30 guests)");
    expect(out.at(-1)).toBe("Manager: ____________");
  });

  it("prints the same figures when reprinted from the stored report", () => {
    const again = JSON.parse(JSON.stringify(report));
    expect(rows(<ZSlip report={again} settings={settings} />)).toEqual(rows(<ZSlip report={report} settings={settings} />));
  });
});

describe("printing", () => {
  afterEach(() => {
    localStorage.clear();
    document.body.className = "";
    document.getElementById("print-page-style")?.remove();
    vi.restoreAllMocks();
  });

  it.each([
    [null, "thermal80"],
    ["a4", "thermal80"],
    ["thermal58", "thermal58"],
    ["normal", "normal"],
  ])("reads a stored paper of %j as %s", (stored, paper) => {
    if (stored) localStorage.setItem("receiptPaper", stored);
    expect(read_paper()).toBe(paper);
  });

  it("prints a slip alone with the paper's margin, and clears the marks once printing ends", () => {
    const marks: string[] = [];
    vi.spyOn(browser, "print").mockImplementation(() =>
      marks.push(`${document.body.className} ${document.getElementById("print-page-style")?.textContent}`),
    );
    document.body.classList.add("print-normal");
    print_slip("thermal58");
    expect(marks).toEqual(["print-slip print-thermal58 @page { margin: 1.5mm; }"]);
    window.dispatchEvent(new Event("afterprint"));
    expect(document.body.className).toBe("");
    expect(document.getElementById("print-page-style")).toBeNull();

    print_page();
    expect(marks[1]).toBe(" @page { margin: 10mm; }");
  });

  it("draws the slip into the area outside the app and prints it on the next frame, the newest one only", async () => {
    store_paper("normal");
    const printed: string[] = [];
    vi.spyOn(browser, "print").mockImplementation(() => {
      printed.push(`${document.body.className}: ${document.querySelector(".slip-area")?.textContent}`);
    });
    print_slip_now(<p>first</p>);
    print_slip_now(<p>second</p>);
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    expect(printed).toEqual(["print-slip print-normal: second"]);
    expect(document.body.lastElementChild?.className).toBe("slip-area");
  });

  it("prints a receipt with the venue's settings and logo as they are now", async () => {
    set_settings({ ...settings, venueName: "Lumley Beach Bar" });
    set_logo("data:image/png;base64,AAAA");
    let printed = "";
    vi.spyOn(browser, "print").mockImplementation(() => {
      printed = document.querySelector(".slip-area")!.innerHTML;
    });
    print_receipt_slip(order({ status: "PAID" }));
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    expect(printed).toContain("Lumley Beach Bar");
    expect(printed).toContain("Receipt");
    expect(printed).toContain('src="data:image/png;base64,AAAA"');
    set_settings(DEFAULT_SETTINGS);
    set_logo(null);
  });
});
