// A night as the server reports it, for the report screens' tests.
import type { Shift } from "../drawers/drawers";
import type { DaySummary } from "./day_report";

export const shift = (change: Partial<Shift> = {}): Shift => ({
  id: 4, userId: 5, userName: "Sam", role: "CASHIER", businessDay: "2026-12-05", status: "CLOSED", openingFloat: 500,
  openingFloatUsd: 0, openedAt: "2026-12-05T18:00:00Z", openedBy: "Mariama", closedAt: "2026-12-06T02:00:00Z",
  closedBy: "Mariama", note: "", barName: "Main bar", isDoor: false, takingsTotal: 4100, openBills: 0, openOwed: 0,
  soldBills: 3, soldTotal: 4250, difference: -20, differenceUsd: null,
  methods: [
    { method: "CASH", currency: "LE", takings: 2500, payments: 2, expected: 3000, counted: 2980, difference: -20 },
    { method: "ORANGE_MONEY", currency: "LE", takings: 1600, payments: 1, expected: 1600, counted: 1600, difference: 0 },
  ],
  ...change,
});

export const day_summary = (change: Partial<DaySummary> = {}): DaySummary => ({
  day: "2026-12-05",
  takings: [{ label: "CASH", count: 2, amount: 2500 }, { label: "ORANGE_MONEY", count: 1, amount: 1600 }],
  takingsTotal: 4100,
  takingsByStaff: [{ label: "Sam · CASH", count: 2, amount: 2500 }, { label: "Sam · ORANGE_MONEY", count: 1, amount: 1600 }],
  sales: { orders: 38, covers: 95, subtotal: 4250, discount: 0, service: 0, tax: 0, total: 4250 },
  byWaiter: [{ name: "Sam", orders: 3, total: 4250, openBills: 0, openOwed: 0, taken: 4100 }],
  byStation: [{ label: "Bar", count: 12, amount: 4250 }],
  topItems: [{ label: "Star beer", count: 12, amount: 4250 }],
  stillOpen: 0,
  stillOwed: 0,
  voids: [{ orderId: 7, orderNo: 17, name: "Star beer", quantity: 3, amount: 45, reason: "spilt", approvedBy: "Mariama", by: "Sam", at: "2026-12-05T21:00:00Z" }],
  voidsTotal: 45,
  discounts: [],
  discountsTotal: 0,
  voidedPayments: [],
  shifts: [shift()],
  openTabs: [],
  openTabsOwed: 0,
  closed: null,
  byBar: [{ bar: "Main bar", orders: 38, sales: 4250, takings: 4100, stockVariance: 0 }],
  door: { people: 0, paidPeople: 0, freePeople: 0, takings: 0, byMethod: [] },
  depositsTaken: [],
  depositsTakenTotal: 0,
  depositsUsedTotal: 0,
  usd: null,
  stockVariance: 0,
  stockCounts: 0,
  ...change,
});
