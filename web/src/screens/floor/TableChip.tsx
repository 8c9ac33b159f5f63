import { TABLE_STATUS_WORDS, word } from "../../lib/words";

// what a chip shows of a table
interface ChipTable {
  name: string;
  status: string;
  booking: { name: string; time: string } | null;
}

interface Props {
  table: ChipTable;
  // chosen, for a picker that keeps its choice
  on?: boolean;
  disabled?: boolean;
  on_pick: () => void;
}

// A table to choose, as the floor shows it: its name over its state, so a free table is told from
// a taken one at a glance.
export function TableChip({ table: t, on, disabled, on_pick }: Props) {
  return (
    <button
      type="button"
      class={`table-chip table-${t.status.toLowerCase()}${on ? " on" : ""}`}
      aria-pressed={on}
      aria-label={t.name}
      title={t.booking ? `Booked: ${t.booking.name} ${t.booking.time}` : word(TABLE_STATUS_WORDS, t.status)}
      disabled={disabled}
      onClick={on_pick}
    >
      <span class="table-chip-name">{t.name}</span>
      <span class="table-chip-status" aria-hidden="true">
        {t.booking ? `Booked ${t.booking.time}` : word(TABLE_STATUS_WORDS, t.status)}
      </span>
    </button>
  );
}
