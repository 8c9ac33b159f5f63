// The stock reports as the server answers them, and the range they cover.
import { range_url, type Range } from "../../ui/RangeFields";
import type { StockItem } from "./stock";

export type { Range };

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

export const report_url = (key: ReportKey, range: Range | null) => range_url(REPORT_ROUTES[key], range);

export interface ReportProps<T> {
  report: T;
  stock: readonly StockItem[];
}
