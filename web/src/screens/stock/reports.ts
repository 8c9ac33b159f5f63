// The stock reports as the server answers them, and the range they cover.
import { format_date } from "../../lib/format";
import type { StockItem } from "./stock";

export interface Range {
  from: string;
  to: string;
}

export interface CountSummary {
  id: number;
  countNo: number;
  location: string;
  businessDay: string;
  countedBy: string | null;
  countedAt: string;
  items: number;
  shortValue: number;
  overValue: number;
  netValue: number;
}

export interface VarianceItem {
  stockItemId: number;
  name: string;
  baseUnit: string;
  difference: number;
  value: number;
  counts: number;
}

export interface VarianceReport extends Range {
  shortValue: number;
  overValue: number;
  netValue: number;
  counts: CountSummary[];
  byItem: VarianceItem[];
}

export interface MarginRow {
  menuItemId: number;
  name: string;
  sold: number;
  sales: number;
  cost: number;
  margin: number;
  marginPct: number | null;
  hasRecipe: boolean;
}

export interface MarginReport extends Range {
  lines: MarginRow[];
  sales: number;
  cost: number;
  margin: number;
  marginPct: number | null;
  uncostedSales: number;
}

export interface ReceiptLine {
  name: string;
  quantity: number;
  baseUnit: string;
  unitCost: number;
  amount: number;
}

export interface GoodsReceipt {
  id: number;
  receiptNo: number;
  supplier: string | null;
  location: string;
  invoiceRef: string;
  note: string;
  totalCost: number;
  receivedBy: string | null;
  receivedAt: string;
  businessDay: string;
  lines: ReceiptLine[];
}

export interface ReceiptsReport extends Range {
  total: number;
  receipts: GoodsReceipt[];
  bySupplier: { supplier: string; total: number; deliveries: number }[];
}

export type ReportKey = "variance" | "margin" | "received";

export const REPORT_ROUTES: Record<ReportKey, string> = {
  variance: "/api/stock/variance",
  margin: "/api/stock/margin",
  received: "/api/stock/receipts",
};

// The range goes with the request only when both ends are set; else the server picks it.
export function report_url(key: ReportKey, range: Range | null): string {
  const route = REPORT_ROUTES[key];
  return range && range.from && range.to ? `${route}?from=${range.from}&to=${range.to}` : route;
}

export function range_text({ from, to }: Range): string {
  return from === to ? format_date(from) : `${format_date(from)} to ${format_date(to)}`;
}

export interface ReportProps<T> {
  report: T;
  stock: readonly StockItem[];
}
