// What a saved count found: everything matched, stock missing, or more than expected.
import { use_money } from "../../lib/venue";
import { Modal } from "../../ui/Modal";
import { quantity_text, value_class, type StockCount, type StockItem } from "./stock";

interface CountResultDialogProps {
  count: StockCount;
  stock: readonly StockItem[];
  on_close: () => void;
}

export function CountResultDialog({ count, stock, on_close }: CountResultDialogProps) {
  const money = use_money();
  const qty = (q: number | null, line: { stockItemId: number; baseUnit: string }) =>
    q === null ? "—" : quantity_text(stock, q, line.baseUnit, { id: line.stockItemId });
  const net = count.netValue;
  // Those who may not see stock costs get no figures back: then there is no verdict to show.
  const verdict =
    net === null
      ? null
      : Math.abs(net) < 0.005
        ? "Everything matched"
        : net < 0
          ? `${money(-net)} of stock missing`
          : `${money(net)} more than expected`;
  const local = new Date(count.countedAt);
  const when = Number.isNaN(local.getTime()) ? count.countedAt : local.toLocaleString();

  return (
    <Modal title={`Count no. ${count.countNo} · ${count.location}`} on_close={on_close}>
      {verdict && <p class={`verdict ${value_class(net) ?? "balanced"}`}>{verdict}</p>}
      <table class="table">
        <thead>
          <tr>
            <th>Item</th>
            <th>Expected</th>
            <th>Counted</th>
            <th>Difference</th>
            <th>Value</th>
          </tr>
        </thead>
        <tbody>
          {count.lines.map((l) => {
            const tone = value_class(l.value);
            return (
              <tr key={l.stockItemId}>
                <td>{l.name}</td>
                <td>{qty(l.expected, l)}</td>
                <td>{qty(l.counted, l)}</td>
                <td class={tone}>{l.difference === null || Math.abs(l.difference) < 0.0005 ? "—" : qty(l.difference, l)}</td>
                <td class={tone}>{l.value === null || Math.abs(l.value) < 0.005 ? "—" : money(l.value)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <p class="muted">
        Counted by {count.countedBy ?? "—"} · {when}
        {count.note && ` · ${count.note}`}
      </p>
      <div class="actions">
        <button type="button" class="button primary" onClick={on_close}>
          Done
        </button>
      </div>
    </Modal>
  );
}
