export interface LineQuantities {
  kind: string; // ITEM, VOID or MOVE
  quantity: number;
  voidedQuantity?: number | null;
  movedQuantity?: number | null;
}

// What is still on the bill of one line; VOID and MOVE lines only record changes.
export function live_quantity(line: LineQuantities): number {
  if (line.kind !== "ITEM") return 0;
  return line.quantity - (line.voidedQuantity ?? 0) - (line.movedQuantity ?? 0);
}

// A bill as the server answers it (every change to a bill answers the whole bill).
export interface OrderLine extends LineQuantities {
  id: number;
  menuItemId: number | null;
  name: string;
  stationId: number | null;
  modifiers: string;
  status: string;
  unitPrice: number;
  amount: number;
  note: string;
  voidReason: string;
  approvedBy: string | null;
  voidsItemId: number | null;
  addedBy: string | null;
  addedAt: string;
  movedToOrderId: number | null;
  movedToOrderNo: number | null;
  movedFromOrderNo: number | null;
  // Why the station ticket of this line (a void's slip for a VOID line) never printed; null when
  // it printed, hasn't been tried, or its station has no printer.
  ticketPrintError?: string | null;
  // a VOID row's reference, that of the device that sent it
  clientRef?: string | null;
}

// A station ticket the program was sending when it ended (killed, or the PC lost power) carries
// words that say it may be on paper: it is never called unprinted, so nobody prints it again
// without looking at the station first.
export const may_be_on_paper = (print_error: string | null | undefined) => !!print_error?.includes("it may be on paper");

export interface BillTotals {
  subtotal: number;
  discount: number;
  serviceRate: number;
  service: number;
  taxRate: number;
  taxInclusive: boolean;
  tax: number;
  total: number;
  paid: number;
  balance: number;
}

export interface PaymentLine {
  id: number;
  receiptNo: number;
  method: string;
  amount: number;
  tendered: number | null;
  changeGiven: number;
  reference: string;
  currency: string;
  fxTendered: number | null;
  fxChange: number;
  rate: number | null;
  depositId: number | null;
  takenBy: string | null;
  takenAt: string;
  voided: boolean;
  voidReason: string;
  voidedBy: string | null;
  // the reference it was taken under (absent from older answers)
  clientRef?: string | null;
}

export interface DiscountInfo {
  amount: number;
  reason: string;
  approvedBy: string | null;
  at: string | null;
}

export interface BillBooking {
  kind: string;
  id: number;
  name: string;
  minSpend: number;
  spent: number;
  shortfall: number;
  depositLeft: number;
}

export interface OrderDetail {
  id: number;
  orderNo: number;
  kind: string;
  label: string;
  status: string;
  covers: number;
  note: string;
  businessDay: string;
  barId: number | null;
  barName: string | null;
  openedBy: string | null;
  openedById: number | null;
  openedAt: string;
  closedAt: string | null;
  tableId: number | null;
  billRequestedAt: string | null;
  mergedIntoId: number | null;
  mergedIntoOrderNo: number | null;
  usdRate: number | null;
  lines: OrderLine[];
  totals: BillTotals;
  payments: PaymentLine[];
  // the references of the splits, merges and table moves that changed the bill (absent from
  // older answers)
  moveRefs?: string[];
  discount: DiscountInfo;
  booking: BillBooking | null;
}

export type OrderSummary = Pick<
  OrderDetail,
  | "id"
  | "orderNo"
  | "kind"
  | "label"
  | "status"
  | "covers"
  | "openedBy"
  | "openedById"
  | "openedAt"
  | "closedAt"
  | "businessDay"
  | "tableId"
  | "billRequestedAt"
  | "totals"
> & { itemCount: number };

export const live_count = (bill: Pick<OrderDetail, "lines">) =>
  bill.lines.reduce((n, l) => n + Math.max(0, live_quantity(l)), 0);

export const live_lines = (bill: Pick<OrderDetail, "lines">) => bill.lines.filter((l) => live_quantity(l) > 0);

export const paid_payments = (bill: Pick<OrderDetail, "payments">) => bill.payments.filter((p) => !p.voided);

// "Items" shows only when something stands between the items and the total.
export const shows_items_row = (t: BillTotals) => t.discount > 0 || t.service > 0 || (!t.taxInclusive && t.tax > 0);

// A difference below half a cent either way counts as none.
export const owes = (balance: number) => balance > 0.004;

// The writes a bill shows by their references (its payments, with their receipt numbers, its
// voids, splits, merges and table moves), by which a device finds a write whose answer was lost;
// a payment with its change, which its news names.
export function written_refs(bill: OrderDetail): { ref?: string | null; answer?: { receiptNo: number; change?: number; changeUsd?: number } }[] {
  return [
    ...bill.payments.map((p) => ({ ref: p.clientRef, answer: { receiptNo: p.receiptNo, change: p.changeGiven, changeUsd: p.fxChange } })),
    ...bill.lines.filter((l) => l.kind === "VOID").map((l) => ({ ref: l.clientRef })),
    ...(bill.moveRefs ?? []).map((ref) => ({ ref })),
  ];
}
