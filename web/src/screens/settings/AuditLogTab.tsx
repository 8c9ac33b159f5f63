// The audit log, a page of 100 entries at a time, newest first.
import { useEffect, useState } from "preact/hooks";
import type { ErrorSetter } from "../../lib/action";
import { use_read } from "../../lib/read";
import { word, type Words } from "../../lib/words";
import { Field, value_of } from "../../ui/form";

interface AuditEntry {
  id: number;
  at: string;
  area: string;
  action: string;
  summary: string;
  entityId: number | null;
  userName: string;
}

const PAGE_SIZE = 100;

export const AREAS: [string, string][] = [
  ["", "Everything"],
  ["orders", "Orders, voids & discounts"],
  ["payments", "Payments"],
  ["menu", "Menu & prices"],
  ["staff", "Staff"],
  ["settings", "Settings"],
  ["security", "Security"],
];
const AREA_WORDS: Words = Object.fromEntries(AREAS.filter(([code]) => code));

export const audit_url = (area: string, page: number) =>
  `/api/audit-log?${area ? `area=${encodeURIComponent(area)}&` : ""}page=${page}`;

const when = (at: string) => {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : d.toLocaleString();
};

export function AuditLogTab({ set_error }: { set_error: ErrorSetter }) {
  const [area, set_area] = useState("");
  const [page, set_page] = useState(0);
  const read = use_read<AuditEntry[]>(audit_url(area, page));
  useEffect(() => {
    if (read.error) set_error(read.error);
  }, [read.error, set_error]);
  const entries = read.data ?? [];

  return (
    <div class="tab-body">
      <p class="muted">Every order, payment, void, discount and price change, with who did it and when. It cannot be edited.</p>
      <Field label="Area">
        <select
          value={area}
          onChange={(e) => {
            set_area(value_of(e));
            set_page(0);
          }}
        >
          {AREAS.map(([code, label]) => (
            <option key={code} value={code}>
              {label}
            </option>
          ))}
        </select>
      </Field>
      <table class="table">
        <thead>
          <tr>
            <th>When</th>
            <th>Area</th>
            <th>What happened</th>
            <th>By</th>
          </tr>
        </thead>
        <tbody>
          {entries.map((e) => (
            <tr key={e.id}>
              <td>{when(e.at)}</td>
              <td>{word(AREA_WORDS, e.area)}</td>
              <td>{e.summary}</td>
              <td>{e.userName}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="actions start">
        <button type="button" class="button" disabled={page === 0} onClick={() => set_page(page - 1)}>
          Newer
        </button>
        <button type="button" class="button" disabled={entries.length < PAGE_SIZE} onClick={() => set_page(page + 1)}>
          Older
        </button>
      </div>
    </div>
  );
}
