// The four sales reports as the server answers them; every figure is the server's.
import type { Range } from "../../ui/RangeFields";

export interface ItemsReport extends Range {
  total: number;
  split: { name: "FOOD" | "DRINKS" | "OTHER"; quantity: number; sales: number; share: number }[];
  categories: { name: string; quantity: number; sales: number; share: number }[];
  items: { name: string; category: string; quantity: number; sales: number; share: number }[];
  slowMovers: { name: string; category: string; price: number; quantity: number }[];
}

export interface WaitersReport extends Range {
  waiters: {
    name: string;
    bills: number;
    guests: number;
    sales: number;
    averageBill: number;
    voids: number;
    voidsAmount: number;
    discounts: number;
    discountsAmount: number;
    taken: number;
  }[];
}

export interface VoidsReport extends Range {
  voids: { at: string; orderNo: number; item: string; quantity: number; amount: number; reason: string; askedBy: string | null; approvedBy: string | null }[];
  voidsTotal: number;
  discounts: { day: string; orderNo: number; amount: number; reason: string; waiter: string | null; approvedBy: string | null }[];
  discountsTotal: number;
}

export interface OpenTabsReport {
  tabs: {
    id: number;
    orderNo: number;
    kind: string;
    label: string;
    openedAt: string;
    openedBy: string | null;
    nights: number;
    total: number;
    paid: number;
    balance: number;
  }[];
  owed: number;
}

export type SalesTab = "items" | "waiters" | "voids" | "tabs";

export const SALES_TABS: readonly { key: SalesTab; label: string; title: string; route: string }[] = [
  { key: "items", label: "Items & categories", title: "Sales by item", route: "/api/reports/items" },
  { key: "waiters", label: "By waiter", title: "Sales by waiter", route: "/api/reports/waiters" },
  { key: "voids", label: "Voids & discounts", title: "Voids and discounts", route: "/api/reports/voids" },
  { key: "tabs", label: "Open tabs", title: "Open tabs", route: "/api/reports/open-tabs" },
];

export const GROUP_WORDS: Readonly<Record<string, string>> = { FOOD: "Food", DRINKS: "Drinks", OTHER: "Other" };
export const KIND_WORDS: Readonly<Record<string, string>> = { TABLE: "Table", COUNTER: "Counter", TAKEAWAY: "Takeaway", TAB: "Tab" };

export const percent = (share: number) => `${share.toLocaleString(undefined, { maximumFractionDigits: 1 })}%`;

export const day_month_time = (iso: string) =>
  new Date(iso).toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

export const or_dash = (text: string | null | undefined) => (text ? text : "—");
