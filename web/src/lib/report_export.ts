// A report screen's tables as a spreadsheet, just as they stand on the screen: every table
// inside the report element becomes a sheet, less what is marked not to print or export.
import { build_xlsx, parse_cell, XLSX_TYPE, type Cell, type Sheet } from "./xlsx";

const SKIPPED = ".no-print, .no-export";

const heading_level = (el: Element) => {
  const m = /^H([1-6])$/.exec(el.tagName);
  return m ? Number(m[1]) : 0;
};

const text_of = (el: Element) => (el.textContent ?? "").replace(/\s+/g, " ").trim();

// The nearest heading before the table, looking up towards the report element.
function sheet_name(table: HTMLTableElement, report: Element, title: string): string {
  const named = table.getAttribute("data-sheet");
  if (named) return named;
  for (let level: Element | null = table; level && level !== report; level = level.parentElement) {
    for (let sib = level.previousElementSibling; sib; sib = sib.previousElementSibling) {
      const h = heading_level(sib);
      if (h >= 1 && h <= 4) return text_of(sib);
      if (!sib.querySelector("table")) {
        const inner = sib.querySelector("h2, h3, h4");
        if (inner) return text_of(inner);
      }
    }
  }
  return title;
}

function rows_of(table: HTMLTableElement, currency?: string): Cell[][] {
  const rows: Cell[][] = [];
  for (const tr of Array.from(table.rows)) {
    const row: Cell[] = [];
    for (const cell of Array.from(tr.cells)) {
      if (cell.matches(SKIPPED)) continue;
      const text = cell.getAttribute("data-value") ?? cell.textContent ?? "";
      if (cell.tagName === "TH") {
        const t = text.trim();
        row.push(t === "" ? null : t);
      } else row.push(parse_cell(text, currency));
    }
    if (row.some((c) => c !== null)) rows.push(row);
  }
  return rows;
}

// `currency`, the venue's, keeps other marks of letters from reading as money.
export function harvest_tables(report: Element, title: string, currency?: string): Sheet[] {
  const sheets: Sheet[] = [];
  for (const table of Array.from(report.querySelectorAll("table"))) {
    const marked = table.closest(SKIPPED);
    if (marked && report.contains(marked)) continue;
    const rows = rows_of(table, currency);
    if (rows.length > 0) sheets.push({ name: sheet_name(table, report, title), rows });
  }
  return sheets;
}

export function export_file_name(title: string, now: Date = new Date()): string {
  return `${title.replace(/[\\/:*?"<>|]/g, "")} ${now.toISOString().slice(0, 10)}.xlsx`;
}

// Downloads the report's tables as a workbook; false when there was nothing to put in one.
export function xlsx_export(report: Element | null, title: string, currency?: string): boolean {
  if (!report) return false;
  const sheets = harvest_tables(report, title, currency);
  if (sheets.length === 0) return false;
  const blob = new Blob([build_xlsx(sheets)], { type: XLSX_TYPE });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = export_file_name(title);
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  return true;
}
