// Pieces every money report is made of: a figure over its label, and a list of counted lines.
import type { ComponentChildren } from "preact";
import { use_money } from "../../lib/venue";
import type { TakingsLine } from "./day_report";

interface StatTileProps {
  value: ComponentChildren;
  label: ComponentChildren;
  warning?: boolean;
}

export function StatTile({ value, label, warning = false }: StatTileProps) {
  return (
    <div class={warning ? "tile stat warn" : "tile stat"}>
      <strong>{value}</strong>
      <span>{label}</span>
    </div>
  );
}

interface RowsTableProps {
  rows: readonly TakingsLine[];
  wording?: (label: string) => string;
  // a word after the count: "items", "sold"
  count_word?: string;
  // the footer's figure, as the server gives it
  total?: number;
  sheet?: string;
}

export function RowsTable({ rows, wording = (l) => l, count_word, total, sheet }: RowsTableProps) {
  const money = use_money();
  if (rows.length === 0) return <p class="muted">Nothing yet.</p>;
  return (
    <table class="table rows-table" data-sheet={sheet}>
      <tbody>
        {rows.map((r) => (
          <tr key={r.label}>
            <td>{wording(r.label)}</td>
            <td>{count_word ? `${r.count} ${count_word}` : r.count}</td>
            <td class="amount">{money(r.amount)}</td>
          </tr>
        ))}
      </tbody>
      {total !== undefined && (
        <tfoot>
          <tr>
            <th>Total</th>
            <th />
            <th class="amount">{money(total)}</th>
          </tr>
        </tfoot>
      )}
    </table>
  );
}

export function Card({ title, children, class: extra }: { title: string; children: ComponentChildren; class?: string }) {
  return (
    <article class={extra ? `card report-card ${extra}` : "card report-card"}>
      <h2>{title}</h2>
      {children}
    </article>
  );
}

// A table's column headings.
export function TableHead({ names }: { names: readonly string[] }) {
  return (
    <thead>
      <tr>
        {names.map((n, i) => (
          <th key={i}>{n}</th>
        ))}
      </tr>
    </thead>
  );
}
