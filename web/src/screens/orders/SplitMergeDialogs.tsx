// Moving some lines of a bill onto another (split), or the whole bill (merge).
import { useState } from "preact/hooks";
import { use_sure_write } from "../../lib/sure_write";
import { live_lines, live_quantity, type OrderDetail, type OrderSummary } from "../../lib/bill";
import { use_money } from "../../lib/venue";
import { ErrorLine } from "../../ui/form";
import { Modal } from "../../ui/Modal";
import { WriteNote } from "../../ui/WriteNote";
import { Stepper } from "./parts";
import { order_title } from "./order_view";
import { cents } from "./pay_math";

interface Props {
  bill: OrderDetail;
  others: OrderSummary[];
  on_done: (bill: OrderDetail) => void;
  on_close: () => void;
}

export function SplitDialog({ bill, others, on_done, on_close }: Props) {
  const money = use_money();
  const lines = live_lines(bill);
  const [moving, set_moving] = useState<Record<number, number>>({});
  const [target, set_target] = useState<number | null>(null);
  const [error, set_error] = useState<string | null>(null);
  const write = use_sure_write(set_error);
  const busy = write.busy;
  const chosen = lines.filter((l) => (moving[l.id] ?? 0) > 0);
  const count = chosen.reduce((n, l) => n + moving[l.id], 0);
  const sum = cents(chosen.reduce((s, l) => s + moving[l.id] * l.unitPrice, 0));
  const submit = () => {
    const items = chosen.map((l) => ({ itemId: l.id, quantity: moving[l.id] }));
    return write.post<{ from: OrderDetail }>(`/api/orders/${bill.id}/split`, { items, toOrderId: target }, (a) => on_done(a.from), {
      sending: `Moving ${count} ${count === 1 ? "item" : "items"}…`,
    });
  };
  return (
    <Modal title={`Split bill #${bill.orderNo}`} on_close={on_close}>
      <p class="muted">Choose what goes on the other bill. Each bill is then paid on its own.</p>
      <ul class="move-rows">
        {lines.map((l) => (
          <li key={l.id} class={(moving[l.id] ?? 0) > 0 ? "on" : ""}>
            <span>
              {l.name}
              {l.modifiers && <small class="muted"> {l.modifiers}</small>}
            </span>
            <Stepper
              value={moving[l.id] ?? 0}
              min={0}
              max={live_quantity(l)}
              of={live_quantity(l)}
              on_change={(n) => set_moving((m) => ({ ...m, [l.id]: n }))}
            />
          </li>
        ))}
      </ul>
      <div class="field">
        <span class="field-label">Put them on</span>
        <div class="chips">
          <button type="button" class={target === null ? "chip on" : "chip"} aria-pressed={target === null} onClick={() => set_target(null)}>
            {bill.label ? `A new bill (${bill.label})` : "A new bill"}
          </button>
          {others.map((o) => (
            <button key={o.id} type="button" class={target === o.id ? "chip on" : "chip"} aria-pressed={target === o.id} onClick={() => set_target(o.id)}>
              {`Bill #${o.orderNo} · ${order_title(o)}`}
            </button>
          ))}
        </div>
      </div>
      <WriteNote text={write.note} />
      <ErrorLine text={error} />
      <div class="actions">
        <button type="button" class="button" onClick={on_close}>
          Close
        </button>
        <button type="button" class="button primary" disabled={busy || count === 0} onClick={() => void submit()}>
          {`Move ${count} ${count === 1 ? "item" : "items"} · ${money(sum)}`}
        </button>
      </div>
    </Modal>
  );
}

export function MergeDialog({ bill, others, on_done, on_close }: Props) {
  const money = use_money();
  const [into, set_into] = useState<number | null>(others[0]?.id ?? null);
  const [error, set_error] = useState<string | null>(null);
  const write = use_sure_write(set_error);
  const busy = write.busy;
  const submit = () => write.post<OrderDetail>(`/api/orders/${bill.id}/merge`, { intoOrderId: into }, on_done, { sending: "Merging…" });
  return (
    <Modal title={`Merge bill #${bill.orderNo}`} on_close={on_close}>
      {others.length === 0 ? (
        <p>There is no other open bill to merge it into.</p>
      ) : (
        <>
          <p class="muted">{`Everything on this bill (${money(bill.totals.subtotal)} of items) moves to the bill you choose, and this one closes.`}</p>
          <div class="bill-rows" role="listbox" aria-label="Bills">
            {others.map((o) => (
              <button
                key={o.id}
                type="button"
                role="option"
                aria-selected={into === o.id}
                class={into === o.id ? "bill-row on" : "bill-row"}
                onClick={() => set_into(o.id)}
              >
                <span class="bill-row-title">{order_title(o)}</span>
                <span class="bill-row-amount">{money(o.totals.balance)}</span>
                <small class="muted">{`#${o.orderNo} · ${o.openedBy ?? "?"}`}</small>
              </button>
            ))}
          </div>
        </>
      )}
      <WriteNote text={write.note} />
      <ErrorLine text={error} />
      <div class="actions">
        <button type="button" class="button" onClick={on_close}>
          Close
        </button>
        {others.length > 0 && (
          <button type="button" class="button primary" disabled={busy || into === null} onClick={() => void submit()}>
            Merge
          </button>
        )}
      </div>
    </Modal>
  );
}
