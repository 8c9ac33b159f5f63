import { describe, expect, it, vi } from "vitest";
import { line, order } from "../../lib/bill.fixture";
import type { OrderLine } from "../../lib/bill";
import type { OutboxRound } from "../../lib/outbox";
import { waiting_round } from "../../lib/outbox.fixture";
import { test_root } from "../../test_dom";
import { BillPane } from "./BillPane";

const page = test_root();

const draw = (lines: OrderLine[], waiting: OutboxRound[] = [], on_action = () => {}) =>
  page.draw(
    <BillPane
      bill={order({ lines })}
      many_bars={false}
      may_pay
      busy={false}
      me={9}
      unsent={[]}
      on_way={[]}
      sending={null}
      opening={null}
      set_unsent={() => {}}
      waiting={waiting}
      on_send={() => {}}
      on_void={() => {}}
      on_served={() => {}}
      on_action={on_action}
      others={[]}
      on_move_unsent={() => {}}
      on_new_bill={() => {}}
    />,
  );

const unprinted = "the printer at 10.0.0.9 isn't answering — is it on and on the network?";
const rows = () => [...page.el.querySelectorAll(".bill-lines > li")];
const marks = () => rows().map((li) => li.querySelector(".not-printed")?.textContent ?? "");

describe("a bill's lines", () => {
  it("say which station tickets never printed, with the printer's words at hand", () => {
    draw([
      line({ id: 1, name: "Jollof", ticketPrintError: unprinted }),
      line({ id: 2, name: "Star beer", ticketPrintError: null }),
      line({ id: 3, name: "Suya", status: "SERVED", ticketPrintError: unprinted }),
      line({ id: 4, name: "Wings", quantity: 1, voidedQuantity: 1, ticketPrintError: unprinted }),
      line({ id: 5, kind: "VOID", name: "Wings", quantity: -1, voidsItemId: 4, voidReason: "spilt", ticketPrintError: unprinted }),
    ]);
    // A served or fully voided line needs no paper any more; a void's slip that didn't print does.
    expect(marks()).toEqual(["Ticket didn't print", "", "", "", "Void slip didn't print"]);
    expect(rows()[0].querySelector(".not-printed")!.getAttribute("title")).toBe(unprinted);
    expect(rows()[0].querySelector(".line-status.status-new")!.textContent).toBe("New");
  });

  it("never call a ticket the program was sending when it ended unprinted: it may be on paper", () => {
    const cut_off = "the program stopped while sending this ticket to the printer at 10.0.0.9: it may be on paper, whole or in part, so check at the station before printing it again";
    draw([
      line({ id: 1, name: "Jollof", ticketPrintError: cut_off }),
      line({ id: 2, kind: "VOID", name: "Wings", quantity: -1, voidsItemId: 1, voidReason: "spilt", ticketPrintError: cut_off }),
    ]);
    expect(marks()).toEqual(["Ticket may be on paper", "Void slip may be on paper"]);
  });
});

// The person's own round of the bill still on this device goes first: paying now would close the
// bill short of it. Another person's goes only once they sign in here again, so it holds nothing.
describe("Pay beside a round waiting on this device", () => {
  const WENDY = { id: 4, name: "Wendy" };
  const round = (failed: string | null, by = { id: 9, name: "Sam" }, quantity = 2) =>
    waiting_round(`r${by.id}-${quantity}`, by, { orderId: 12, failed, items: [{ menuItemId: 1, quantity, modifierIds: [], note: "" }] });
  const pay = () => [...page.el.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Pay Le"))!;
  const said = () => [...page.el.querySelectorAll("[role=status]")].map((p) => p.textContent);

  it.each([
    ["waits while the person's own round waits", [round(null)], true, ["2 items are waiting to send — they go first"]],
    ["is offered once the round was refused", [round("that item is gone")], false, []],
    ["is offered with nothing waiting", [], false, []],
    ["is offered beside another person's round, which says whose it is", [round(null, WENDY, 1)], false, ["Wendy's 1 item waits until Wendy signs in on this phone"]],
    [
      "waits for the person's own round only, beside another's",
      [round(null), round(null, WENDY, 2), round(null, WENDY, 1)],
      true,
      ["Wendy's 3 items wait until Wendy signs in on this phone", "2 items are waiting to send — they go first"],
    ],
  ])("%s", (_, waiting, disabled, words) => {
    const on_action = vi.fn();
    draw([line({ id: 1, name: "Star beer" })], waiting, on_action);
    expect([pay().disabled, said()]).toEqual([disabled, words]);
    if (!disabled) return;
    page.button("Pay without them").click();
    expect(on_action).toHaveBeenCalledWith("pay");
  });
});
