// Printing through the browser's print dialog (which also saves as PDF): a slip (bill,
// receipt, cash-up, Z report) drawn into its own area and printed alone on this device's
// paper, or the screen as a page, where the side menu, the top bar and everything marked
// `no-print` stay off the paper.
import { read_local, write_local } from "./storage";

export type Paper = "thermal80" | "thermal58" | "normal";

export const PAPERS: readonly { value: Paper; label: string; margin: string }[] = [
  { value: "thermal80", label: "80mm receipt printer", margin: "2mm" },
  { value: "thermal58", label: "58mm receipt printer", margin: "1.5mm" },
  { value: "normal", label: "Normal paper (A4/Letter)", margin: "12mm" },
];

const PAPER_KEY = "receiptPaper";
const STYLE_ID = "print-page-style";

export function read_paper(): Paper {
  const stored = read_local(PAPER_KEY);
  return PAPERS.find((p) => p.value === stored)?.value ?? "thermal80";
}

export function store_paper(paper: Paper): void {
  write_local(PAPER_KEY, paper);
}

// The browser's print dialog, replaceable in tests.
export const browser = { print: () => window.print() };

function clear_print_marks(): void {
  document.getElementById(STYLE_ID)?.remove();
  for (const c of Array.from(document.body.classList)) if (c.startsWith("print-")) document.body.classList.remove(c);
}

function print_with(margin: string, classes: string[]): void {
  clear_print_marks();
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = `@page { margin: ${margin}; }`;
  document.head.append(style);
  document.body.classList.add(...classes);
  window.addEventListener("afterprint", clear_print_marks, { once: true });
  browser.print();
}

export function print_slip(paper: Paper): void {
  const margin = PAPERS.find((p) => p.value === paper)?.margin ?? "2mm";
  print_with(margin, ["print-slip", `print-${paper}`]);
}

export function print_page(): void {
  print_with("10mm", []);
}
