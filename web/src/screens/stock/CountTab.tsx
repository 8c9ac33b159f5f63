// The count sheet: what is on the shelf at one place. Only what is filled in is counted, and the
// result shows what the system expected only once the count is in.
import { WriteNote } from "../../ui/WriteNote";
import { useState } from "preact/hooks";
import { use_action } from "../../lib/action";
import { post_once, SAVE_AGAIN, use_intent } from "../../lib/sure_write";
import { Confirm } from "../../ui/Confirm";
import { Check, ErrorLine, Field, value_of } from "../../ui/form";
import { CountResultDialog } from "./CountResultDialog";
import { QuantityEntry } from "./QuantityEntry";
import { active, count_items, first_of_kind, type StockCount, type StockOverview } from "./stock";

type Entries = Record<number, number | null>;

const COUNTS = "/api/stock/counts";

export function CountTab({ stock, reload }: { stock: StockOverview; reload: () => void }) {
  const places = active(stock.locations);
  const [place, set_place] = useState<number | null>(() => first_of_kind(places, "BAR")?.id ?? null);
  const [every_item, set_every_item] = useState(false);
  const [entries, set_entries] = useState<Entries>({});
  const [note, set_note] = useState("");
  const [asking, set_asking] = useState<"save" | number | null>(null);
  const [result, set_result] = useState<StockCount | null>(null);
  const [error, set_error] = useState<string | null>(null);
  const { busy, run } = use_action(set_error);

  const items = active(stock.items);
  const kept = items.filter((i) => place !== null && i.keptAt.includes(place));
  const sheet = kept.length === 0 || every_item ? items : kept;
  const filled = sheet.filter((i) => entries[i.id] != null);
  const typed_any = Object.values(entries).some((v) => v != null);
  const place_name = places.find((p) => p.id === place)?.name ?? "";

  const move_to = (id: number) => {
    set_place(id);
    set_entries({});
    set_asking(null);
  };
  const choose_place = (id: number) => {
    if (id === place) return;
    if (typed_any) set_asking(id);
    else move_to(id);
  };

  const ask_to_save = () => {
    set_error(null);
    if (filled.length === 0) set_error("Count at least one item.");
    else set_asking("save");
  };

  // One reference per count: saving it again after a lost answer counts nothing twice, and the
  // sheet empties only once its own count went through.
  const body = {
    locationId: place,
    note,
    lines: filled.map((i) => ({ stockItemId: i.id, counted: entries[i.id] })),
  };
  const counted = (answer: StockCount) => {
    set_error(null);
    set_entries({});
    set_note("");
    set_result(answer);
    reload();
  };
  const intent = use_intent(counted, [COUNTS, body], set_error);
  const [saying, say] = useState<string | null>(null);
  const save = async () => {
    set_asking(null);
    const where = place_name;
    let answer: StockCount;
    const words = () => `The ${where} count went through`;
    const ok = await run(async () => (answer = await post_once<StockCount>(COUNTS, body, intent, { words, again: SAVE_AGAIN, same: { locationId: body.locationId, lines: body.lines }, say })));
    if (ok) counted(answer!);
    else reload();
  };

  return (
    <div class="tab-body">
      <div class="chips" role="group" aria-label="Where">
        {places.map((p) => (
          <button
            key={p.id}
            type="button"
            class={p.id === place ? "chip on" : "chip"}
            aria-pressed={p.id === place}
            onClick={() => choose_place(p.id)}
          >
            {p.name}
          </button>
        ))}
      </div>
      {kept.length > 0 && (
        <Check label="Every item, not just what's kept here" checked={every_item} on_change={set_every_item} />
      )}
      <p class="muted">
        Count full crates and bottles, then what's left over. Leave an item empty to skip it — only what you fill in is
        counted.
      </p>
      <ul class="count-sheet">
        {sheet.map((i) => (
          <li key={i.id} class={entries[i.id] != null ? "count-row done-row" : "count-row"}>
            <div>
              <strong>{i.name}</strong>
              <div class="muted small">{i.category}</div>
            </div>
            <QuantityEntry
              item={i}
              label={i.name}
              value={entries[i.id] ?? null}
              on_change={(q) => set_entries((e) => ({ ...e, [i.id]: q }))}
            />
          </li>
        ))}
      </ul>
      <Field label="Note (optional)">
        <input placeholder="e.g. end of Friday shift" value={note} onInput={(e) => set_note(value_of(e))} />
      </Field>
      <WriteNote text={saying} />
      <ErrorLine text={error} />
      <div class="actions start">
        <button type="button" class="button primary" disabled={busy || filled.length === 0} onClick={ask_to_save}>
          Save the count ({filled.length})
        </button>
      </div>
      {asking === "save" && (
        <Confirm
          question={`Save the count of ${count_items(filled.length)} at the ${place_name}? A count can't be changed afterwards.`}
          yes="Save the count"
          on_yes={save}
          on_no={() => set_asking(null)}
        />
      )}
      {typeof asking === "number" && (
        <Confirm
          question="Leave the counts you've typed?"
          yes="Leave them"
          on_yes={() => move_to(asking)}
          on_no={() => set_asking(null)}
        />
      )}
      {result && <CountResultDialog count={result} stock={stock.items} on_close={() => set_result(null)} />}
    </div>
  );
}
