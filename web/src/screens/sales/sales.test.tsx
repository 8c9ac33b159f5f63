import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import type { User } from "../../app/session";
import { changes, fake_server } from "../../test_server";
import { test_root } from "../../test_dom";
import { OrderRecordDialog } from "./OrderRecordDialog";
import type { OrderDetail } from "../../lib/bill";
import { SalesScreen } from "./SalesScreen";

const totals = { subtotal: 100, discount: 0, serviceRate: 0, service: 0, taxRate: 0, taxInclusive: true, tax: 0, total: 100, paid: 100, balance: 0 };
const bill = (change: Partial<OrderDetail> = {}): OrderDetail => ({
  id: 7, orderNo: 17, kind: "TABLE", label: "T4", status: "PAID", openedBy: "Sam", openedAt: "2026-12-05T20:00:00Z",
  closedAt: "2026-12-05T22:00:00Z", businessDay: "2026-12-05", mergedIntoId: null, mergedIntoOrderNo: null, covers: 2, note: "",
  barId: null, barName: null, openedById: 5, tableId: null, billRequestedAt: null, usdRate: null, booking: null,
  discount: { amount: 0, reason: "", approvedBy: null, at: null }, totals,
  lines: [{
    id: 1, kind: "ITEM", menuItemId: 4, name: "Star beer", stationId: null, quantity: 2, unitPrice: 50, amount: 100, modifiers: "",
    status: "SERVED", note: "", voidReason: "", approvedBy: null, voidsItemId: null, addedBy: "Sam", addedAt: "2026-12-05T20:01:00Z",
    voidedQuantity: 0, movedQuantity: 0, movedToOrderId: null, movedToOrderNo: null, movedFromOrderNo: null,
  }],
  payments: [{
    id: 3, receiptNo: 44, method: "CASH", amount: 100, tendered: null, changeGiven: 0, reference: "", currency: "LE", fxTendered: null,
    fxChange: 0, rate: null, depositId: null, takenBy: "Sam", takenAt: "2026-12-05T22:00:00Z", voided: false, voidReason: "", voidedBy: null,
  }],
  ...change,
});

const server = fake_server();
const page = test_root();
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const person = (role: User["role"]): User => ({ id: 2, name: "Mariama", role, canEditPrices: false, defaultPin: false });
const has_void = () => [...page.el.querySelectorAll("button")].some((b) => b.textContent === "Void");

describe("a bill's record", () => {
  it.each([
    ["a cashier on a paid bill", "CASHIER", "PAID", false],
    ["a manager on a cancelled bill", "MANAGER", "CANCELLED", false],
    ["a manager on a paid bill", "MANAGER", "PAID", true],
  ] as const)("offers a payment void to %s: %s", async (_, role, status, offered) => {
    server.routes["GET /api/orders/7"] = () => bill({ status });
    page.draw(<OrderRecordDialog order_id={7} user={person(role)} on_close={() => {}} on_changed={() => {}} />);
    await settle();
    expect(has_void()).toBe(offered);
  });

  it("shows a merged bill's lines as moves", async () => {
    server.routes["GET /api/orders/7"] = () =>
      bill({ status: "CANCELLED", mergedIntoOrderNo: 21, lines: [{ ...bill().lines[0], kind: "MOVE", movedToOrderNo: 21 }] });
    page.draw(<OrderRecordDialog order_id={7} user={person("MANAGER")} on_close={() => {}} on_changed={() => {}} />);
    await settle();
    expect(page.el.textContent).toContain("Merged into bill #21.");
    expect(page.el.textContent).toContain("Star beer — moved to bill #21");
  });

  it("voids a payment with its reason and shows the reopened bill", async () => {
    server.routes["GET /api/orders/7"] = () => bill();
    server.routes["POST /api/payments/3/void"] = () =>
      bill({ status: "OPEN", payments: [{ ...bill().payments[0], voided: true, voidReason: "was Orange Money", voidedBy: "Mariama" }] });
    let changed = 0;
    page.draw(<OrderRecordDialog order_id={7} user={person("MANAGER")} on_close={() => {}} on_changed={() => changed++} />);
    await settle();
    await act(() => page.button("Void").click());
    expect(page.el.textContent).toContain("Void receipt 44 (Cash Le100)? The bill reopens for the money to be taken again.");
    page.fill("Reason", "was Orange Money");
    await act(() => void page.el.querySelector("form")!.requestSubmit());
    await settle();
    expect(changes(server.sent)[0].body).toEqual({ reason: "was Orange Money", clientRef: expect.any(String) });
    expect(page.el.textContent).toContain("Void: was Orange Money (Mariama)");
    expect(page.button("Print bill")).toBeDefined();
    expect(changed).toBe(1);
  });
});

describe("the sales list", () => {
  it("reads the business day's paid bills and sums their totals", async () => {
    server.routes["GET /api/dashboard"] = () => ({ businessDay: "2026-12-05" });
    server.routes["GET /api/orders?status=PAID&day=2026-12-05"] = () => [bill(), { ...bill(), id: 8, orderNo: 18 }].map((b) => ({ ...b, itemCount: 2 }));
    page.draw(<SalesScreen user={person("CASHIER")} />);
    await settle();
    await settle();
    expect(page.el.textContent).toContain("2 order(s) · Le200");
    expect(page.el.querySelectorAll("tbody tr")).toHaveLength(2);
  });
});
