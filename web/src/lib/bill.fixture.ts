// For the tests: a bill as the server answers it, with two beers and one plate of rice.
import type { OrderDetail, OrderLine, PaymentLine } from "./bill";

export function line(change: Partial<OrderLine> = {}): OrderLine {
  return {
    id: 1,
    kind: "ITEM",
    menuItemId: 1,
    name: "Star beer",
    stationId: 2,
    modifiers: "",
    status: "NEW",
    quantity: 2,
    unitPrice: 25,
    amount: 50,
    note: "",
    voidReason: "",
    approvedBy: null,
    voidedQuantity: 0,
    movedQuantity: 0,
    voidsItemId: null,
    addedBy: "Sam",
    addedAt: "2024-03-05T21:00:00Z",
    movedToOrderId: null,
    movedToOrderNo: null,
    movedFromOrderNo: null,
    ...change,
  };
}

export function payment(change: Partial<PaymentLine> = {}): PaymentLine {
  return {
    id: 1,
    receiptNo: 7,
    method: "CASH",
    amount: 100,
    tendered: null,
    changeGiven: 0,
    reference: "",
    currency: "LE",
    fxTendered: null,
    fxChange: 0,
    rate: null,
    depositId: null,
    takenBy: "Sam",
    takenAt: "2024-03-05T22:00:00Z",
    voided: false,
    voidReason: "",
    voidedBy: null,
    ...change,
  };
}

export function order(change: Partial<OrderDetail> = {}): OrderDetail {
  return {
    id: 12,
    orderNo: 31,
    kind: "TABLE",
    label: "T4",
    status: "OPEN",
    covers: 2,
    note: "",
    businessDay: "2024-03-05",
    barId: null,
    barName: null,
    openedBy: "Sam",
    openedById: 9,
    openedAt: "2024-03-05T20:00:00Z",
    closedAt: null,
    tableId: 4,
    billRequestedAt: null,
    mergedIntoId: null,
    mergedIntoOrderNo: null,
    usdRate: null,
    lines: [line(), line({ id: 2, name: "Rice", quantity: 1, unitPrice: 50, amount: 50, stationId: 1, modifiers: "extra sauce" })],
    payments: [],
    discount: { amount: 0, reason: "", approvedBy: null, at: null },
    booking: null,
    totals: { subtotal: 100, discount: 0, serviceRate: 0, service: 0, taxRate: 0, taxInclusive: true, tax: 0, total: 100, paid: 0, balance: 100 },
    ...change,
  };
}
