// A report's two buttons: print it (or save it as PDF), or download its tables as a spreadsheet.
// They sit inside the report's `print-report` element, which is what the spreadsheet takes.
import { useEffect, useRef, useState } from "preact/hooks";
import { print_page } from "../lib/print";
import { xlsx_export } from "../lib/report_export";
import { use_settings } from "../lib/venue";

const NOTE_MS = 4000;

export function ReportButtons({ title }: { title: string }) {
  const { currency } = use_settings();
  const ref = useRef<HTMLDivElement>(null);
  const [note, set_note] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const export_tables = () => {
    const made = xlsx_export(ref.current?.closest(".print-report") ?? null, title, currency);
    set_note(made ? "Saved to Downloads." : "Nothing to export yet.");
    clearTimeout(timer.current);
    timer.current = setTimeout(() => set_note(null), NOTE_MS);
  };

  return (
    <div ref={ref} class="report-buttons no-print">
      <button type="button" class="button small" title="Print, or choose “Save as PDF” as the printer" onClick={print_page}>
        PDF / print
      </button>
      <button type="button" class="button small" title="Download as an Excel file" onClick={export_tables}>
        Excel
      </button>
      {note && (
        <span class="muted small" role="status">
          {note}
        </span>
      )}
    </div>
  );
}
