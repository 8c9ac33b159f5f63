// One box per bigger unit and one for the base unit; gives the quantity in base units, or null
// while every box is empty. When the screen sets it back to null, the boxes empty themselves.
import { useEffect, useRef, useState } from "preact/hooks";
import { entry_boxes, plural_unit, quantity_of, type Unit } from "../../lib/quantity";
import { value_of } from "../../ui/form";

interface QuantityEntryProps {
  item: { baseUnit: string; units: readonly Unit[] };
  value: number | null;
  on_change: (q: number | null) => void;
  label: string;
}

export function QuantityEntry({ item, value, on_change, label }: QuantityEntryProps) {
  const boxes = entry_boxes(item.baseUnit, item.units);
  const [texts, set_texts] = useState<string[]>(() => boxes.map(() => ""));

  // Only a value that goes back to null empties the boxes: the first drawing's null may land
  // after the first keystroke.
  const last = useRef(value);
  useEffect(() => {
    if (value === null && last.current !== null) set_texts(boxes.map(() => ""));
    last.current = value;
  }, [value]);

  const type = (i: number, text: string) => {
    const next = boxes.map((_, j) => (j === i ? text : texts[j] ?? ""));
    set_texts(next);
    on_change(quantity_of(next, boxes));
  };

  return (
    <div class="quantity-entry" role="group" aria-label={label}>
      {boxes.map((box, i) => {
        const base = i === boxes.length - 1;
        return (
          <label key={`${i}-${box.name}`} class="quantity-box">
            <input
              type="number"
              inputMode={base ? "decimal" : "numeric"}
              min="0"
              step={base ? "any" : "1"}
              value={texts[i] ?? ""}
              onInput={(e) => type(i, value_of(e))}
            />
            <span>{plural_unit(2, box.name)}</span>
          </label>
        );
      })}
    </div>
  );
}
