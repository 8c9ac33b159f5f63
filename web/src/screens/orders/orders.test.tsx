import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { line, order, payment } from "../../lib/bill.fixture";
import { DEFAULT_SETTINGS, set_settings } from "../../lib/venue";
import { test_root } from "../../test_dom";
import { changes, fake_server, refused } from "../../test_server";
import { DiscountDialog } from "./CorrectionDialogs";
import { add_line, age_text, bill_tab_words, order_title, placeholder_order, round_summary, tile_hue, type UnsentLine } from "./order_view";
import { cash_suggestions, dollar_figures, dollar_suggestions, equal_share, pay_view, payment_words } from "./pay_math";
import { PaymentDialog, type PaymentResult } from "./PaymentDialog";
import { SplitDialog } from "./SplitMergeDialogs";

const money = (n: number) => `Le${n}`;

describe("the payment arithmetic", () => {
  it.each([
    [100, 1, 100],
    [100, 3, 33.34],
    [66.66, 2, 33.33],
    [0.05, 6, 0.01],
    [0.02, 6, 0.01],
  ])("shares %s in %i as %s each", (balance, shares, share) => {
    expect(equal_share(balance, shares)).toBe(share);
  });

  it.each([
    [1250, [1250, 1260, 1300, 1500, 2000]],
    [20, [20, 50, 100, 500, 1000]],
    [33.34, [33.34, 35, 40, 50, 100]],
  ])("suggests cash for %s", (amount, suggested) => {
    expect(cash_suggestions(amount)).toEqual(suggested);
  });

  it("works out dollars at the night's rate", () => {
    expect(dollar_figures(5, 100, 24)).toEqual({ worth: 120, applied: 100, change_le: 20, change_usd: 0.83, change_usd_rest: 0.08, needed: 4.17 });
    expect(dollar_figures(2, 100, 24)).toMatchObject({ worth: 48, applied: 48, change_le: 0 });
    expect(dollar_figures(0, 100, 23.5).needed).toBe(4.26);
    expect(dollar_figures(5, 100, null)).toMatchObject({ worth: 0, needed: 0 });
    expect(dollar_suggestions(4.17)).toEqual([4.17, 5, 10, 20, 50]);
    expect(dollar_suggestions(60)).toEqual([60, 100]);
  });

  it.each([
    ["an open bill that owes", "form", "OPEN", 100, "ours", true],
    ["a bill paid off by this device's unanswered payment", "paid here", "PAID", 0, "ours", true],
    ["a bill paid off after this dialog's payment was answered", "paid with ours", "PAID", 0, "ours", false],
    ["a bill paid off by another device after this dialog's earlier payment", "paid with ours", "PAID", 0, "earlier", true],
    ["a bill paid off by another device", "paid elsewhere", "PAID", 0, "theirs", true],
    ["an open bill that owes nothing", "nothing to pay", "OPEN", 0, "ours", true],
    ["a cancelled bill", "nothing to pay", "CANCELLED", 0, "ours", true],
  ])("shows %s as %s", (_, view, status, balance, whose, unanswered) => {
    const bill = order({ status, payments: [payment({ clientRef: whose })], totals: { ...order().totals, balance } });
    expect(pay_view(bill, ["earlier", "ours"], unanswered)).toBe(view);
  });

  it("names what was paid already", () => {
    const paid = [
      payment({ depositId: 3, amount: 50 }),
      payment({ currency: "USD", fxTendered: 2, amount: 48 }),
      payment({ method: "AFRIMONEY", amount: 10 }),
      payment({ amount: 99, voided: true }),
    ];
    expect(payment_words(paid, money)).toBe("Deposit Le50, Dollars $2 (Le48), Afrimoney Le10");
  });
});

describe("the bill's words and the lines not sent yet", () => {
  it("names a bill by its label, else its number, and a bill opened offline by its kind", () => {
    expect(order_title({ kind: "TABLE", label: "T4", orderNo: 3 })).toBe("Table T4");
    expect(order_title({ kind: "TAB", label: "", orderNo: 12 })).toBe("Tab #12");
    const offline = placeholder_order({ kind: "COUNTER", barId: null, clientRef: "dev-x" }, "2024-03-05T21:00:00Z", { id: 9, name: "Sam" });
    expect(order_title(offline)).toBe("Bar counter");
    expect(offline).toMatchObject({ orderNo: 0, status: "OPEN", openedBy: "Sam", openedById: 9, label: "", covers: 0 });
    expect(offline.id).toBeLessThan(0);
  });

  it("starts a bill's tab with its number, once, and leaves a bill opened offline its kind", () => {
    expect(bill_tab_words({ kind: "TAB", label: "Office party from the bank (upstairs)", orderNo: 7 })).toBe(
      "#7 Tab Office party from the bank (upstairs)",
    );
    expect(bill_tab_words({ kind: "TAB", label: "", orderNo: 12 })).toBe("Tab #12");
    expect(bill_tab_words({ kind: "TAB", label: "Sam", orderNo: 0 })).toBe("Tab Sam");
  });

  it.each([
    [-5, "0 min"],
    [45, "45 min"],
    [125, "2 h 5 min"],
  ])("gives a bill opened %i minutes ago an age of %s", (minutes, text) => {
    const now = Date.parse("2024-03-05T22:00:00Z");
    expect(age_text(new Date(now - minutes * 60_000).toISOString(), now)).toBe(text);
  });

  it("colours a letter tile by its name", () => {
    expect(tile_hue("Beer")).toBe((((66 * 31 + 101) * 31 + 101) * 31 + 114) % 360);
    expect(tile_hue("")).toBe(0);
  });

  it("joins plain taps of an item, and keeps a line with a note apart", () => {
    const beer = { menuItemId: 1, name: "Beer", unitPrice: 25, modifierIds: [], modifierNames: [], quantity: 1 };
    let lines: UnsentLine[] = [];
    lines = add_line(lines, { ...beer, note: "" });
    lines = add_line(lines, { ...beer, note: "no ice" });
    lines = add_line(lines, { ...beer, note: "" });
    expect(lines.map((l) => [l.quantity, l.note])).toEqual([
      [2, ""],
      [1, "no ice"],
    ]);
    expect(new Set(lines.map((l) => l.key)).size).toBe(2);
    expect(round_summary(lines)).toBe("2 Beer, 1 Beer");
  });
});

describe("the dialogs", () => {
  const page = test_root();
  const server = fake_server();
  const text = () => page.el.ownerDocument.querySelector("dialog")!.textContent!;
  const in_dialog = (label: string) => [...document.querySelectorAll("dialog button")].find((b) => b.textContent === label) as HTMLButtonElement;
  const fill = (label: string, value: string) => {
    const labelled = [...document.querySelectorAll("dialog label")].find((l) => l.textContent === label)!;
    const input = document.getElementById(labelled.getAttribute("for")!) as HTMLInputElement;
    act(() => {
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const amount_field = () => document.querySelector<HTMLInputElement>("dialog input[type=number]")!;

  beforeEach(() => set_settings({ ...DEFAULT_SETTINGS, usdEnabled: true }));
  const LEAVE = { on_done: () => {}, reread: async () => {} };

  it("shares the balance, and after a part payment offers the next share of what is left", () => {
    const bill = order();
    page.draw(<PaymentDialog bill={bill} on_paid={() => {}} on_close={() => {}} {...LEAVE} />);
    act(() => in_dialog("÷ 3").click());
    expect(amount_field().value).toBe("33.34");
    expect(text()).toContain("Le33.34 each");
    expect(text()).toContain("(part payment)");
    fill("Cash handed over (optional)", "50");
    expect(text()).toContain("Change: Le16.66");
    expect(in_dialog("Take Le33.34 by Cash")).toBeTruthy();

    const after = order({ payments: [payment({ amount: 33.34 })], totals: { ...bill.totals, paid: 33.34, balance: 66.66 } });
    page.draw(<PaymentDialog bill={after} on_paid={() => {}} on_close={() => {}} {...LEAVE} />);
    expect(amount_field().value).toBe("33.33");
    expect(text()).toContain("Le33.33 each");
    expect(text()).toContain("Already paid: Cash Le33.34");
  });

  // What the waiter typed as handed over goes with the dialog's own payment, and only with it:
  // typed for the next guest, it stays when a reading changes the balance, its change worked out
  // against the new share.
  it.each([
    // how the first share was paid; typed for the next guest meanwhile; the field and change after
    ["by this dialog", null, "", "Change to give for receipt 7: Le16.66"],
    ["by this dialog, the next guest's cash typed while its answer came", "60", "60", "Change: Le26.67"],
    ["on another device, as a reading shows", null, "50", "Change: Le16.67"],
  ])("after the first share paid %s, the cash handed over reads as it should", async (how, typed, left, change) => {
    const bill = order();
    const here = how.startsWith("by this dialog");
    let answer = () => {};
    server.routes["POST /api/orders/12/payments"] = () => new Promise((done) => (answer = () => done({ paymentId: 1, receiptNo: 7, change: 16.66, changeUsd: 0, order: bill })));
    const draw = (b: typeof bill) => page.draw(<PaymentDialog bill={b} on_paid={() => {}} on_close={() => {}} {...LEAVE} />);
    draw(bill);
    act(() => in_dialog("÷ 3").click());
    fill("Cash handed over (optional)", "50");
    let ref = "other-till";
    if (here) {
      await act(async () => in_dialog("Take Le33.34 by Cash").click());
      ref = (changes(server.sent)[0].body as { clientRef: string }).clientRef;
      if (typed) fill("Cash handed over (optional)", typed);
      await act(async () => answer());
      await act(() => new Promise((r) => setTimeout(r, 0)));
    }
    const first = payment({ amount: 33.34, tendered: 50, changeGiven: 16.66, clientRef: ref });
    draw(order({ payments: [first], totals: { ...bill.totals, paid: 33.34, balance: 66.66 } }));
    expect(amount_field().value).toBe("33.33");
    expect(document.querySelector<HTMLInputElement>('dialog input[placeholder="33.33"]')!.value).toBe(left);
    expect(text()).toContain(change);
  });

  it("pays in dollars at the bill's rate, with the change in leones or dollars", async () => {
    const bill = order({ usdRate: 24 });
    let paid: unknown = null;
    server.routes["POST /api/orders/12/payments"] = () => ({ paymentId: 1, receiptNo: 1, change: 0, changeUsd: 0.83, order: bill });
    page.draw(<PaymentDialog bill={bill} on_paid={(r) => (paid = r)} on_close={() => {}} {...LEAVE} />);
    act(() => in_dialog("Dollars").click());
    fill("Dollars handed over · 24 to the dollar", "2");
    expect(text()).toContain("$2 = Le48 · pays Le48, Le52 still to pay");
    fill("Dollars handed over · 24 to the dollar", "5");
    expect(text()).toContain("Change: Le20");
    act(() => (document.querySelector("dialog input[type=checkbox]") as HTMLInputElement).click());
    expect(text()).toContain("Change: $0.83 + Le0.08");
    await act(async () => in_dialog("Take $5 (Le100)").click());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(changes(server.sent)).toEqual([
      { method: "POST", url: "/api/orders/12/payments", body: { method: "CASH", currency: "USD", amount: 100, tenderedUsd: 5, changeInUsd: true, clientRef: expect.any(String) } },
    ]);
    expect(paid).not.toBeNull();
  });

  it("says at once that a payment went through when a reading of the bill holds it, though its answer was lost", async () => {
    const bill = order();
    server.routes["POST /api/orders/12/payments"] = () => {
      throw new TypeError("Failed to fetch");
    };
    // the check of the reference gets no answer while the test runs
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) => (key.startsWith("GET /api/client-refs/") ? () => new Promise(() => {}) : routes[key]),
    });
    page.draw(<PaymentDialog bill={bill} on_paid={() => {}} on_close={() => {}} {...LEAVE} />);
    await act(async () => in_dialog("Take Le100 by Cash").click());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(text()).toContain("Checking whether it went through…");
    const ref = (changes(server.sent)[0].body as { clientRef: string }).clientRef;

    // another till's payment is not this one
    const other = payment({ id: 1, receiptNo: 6, amount: 20, clientRef: "other-till" });
    page.draw(<PaymentDialog bill={order({ payments: [other] })} on_paid={() => {}} on_close={() => {}} {...LEAVE} />);
    expect(text()).toContain("Checking whether it went through…");
    const ours = payment({ id: 2, receiptNo: 7, amount: 100, clientRef: ref });
    page.draw(<PaymentDialog bill={order({ payments: [other, ours] })} on_paid={() => {}} on_close={() => {}} {...LEAVE} />);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(text()).toContain("It went through: receipt 7.");
    expect(text()).not.toContain("Checking whether it went through…");
  });

  it("says what it takes while the answer is on its way, and ends on paid when a reading shows its payment paid the bill", async () => {
    const bill = order();
    server.routes["POST /api/orders/12/payments"] = () => new Promise(() => {});
    let paid: PaymentResult | null = null;
    page.draw(<PaymentDialog bill={bill} on_paid={(r) => (paid = r)} on_close={() => {}} {...LEAVE} />);
    fill("Cash handed over (optional)", "150");
    await act(async () => in_dialog("Take Le100 by Cash").click());
    expect(text()).toContain("Taking Le100…");
    expect(in_dialog("Take Le100 by Cash").disabled).toBe(true);
    const ref = (changes(server.sent)[0].body as { clientRef: string }).clientRef;

    // the bill read meanwhile holds the payment and nothing is left to pay: never a form for Le0
    const ours = payment({ id: 2, receiptNo: 8, amount: 100, tendered: 150, changeGiven: 50, clientRef: ref });
    const settled = order({ status: "PAID", payments: [ours], totals: { ...bill.totals, paid: 100, balance: 0 } });
    page.draw(<PaymentDialog bill={settled} on_paid={(r) => (paid = r)} on_close={() => {}} {...LEAVE} />);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(paid).toEqual({ paymentId: 2, receiptNo: 8, change: 50, changeUsd: 0, order: settled });
    expect(in_dialog("Take Le0 by Cash")).toBeUndefined();
  });

  it("keeps saying its own part payment went through, with the change to give, when another device pays the rest", async () => {
    const bill = order();
    server.routes["POST /api/orders/12/payments"] = () => {
      throw new TypeError("Failed to fetch");
    };
    server.routes = new Proxy(server.routes, {
      get: (routes, key: string) => (key.startsWith("GET /api/client-refs/") ? () => new Promise(() => {}) : routes[key]),
    });
    let done = 0;
    const draw = (b: typeof bill) => page.draw(<PaymentDialog bill={b} on_paid={() => {}} on_close={() => {}} on_done={() => done++} reread={async () => {}} />);
    draw(bill);
    fill("Amount for this payment", "40");
    fill("Cash handed over (optional)", "60");
    await act(async () => in_dialog("Take Le40 by Cash").click());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    const ref = (changes(server.sent)[0].body as { clientRef: string }).clientRef;
    const ours = payment({ id: 2, receiptNo: 15, amount: 40, tendered: 60, changeGiven: 20, clientRef: ref });
    draw(order({ payments: [ours], totals: { ...bill.totals, paid: 40, balance: 60 } }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(text()).toContain("It went through: receipt 15.");
    // a second waiter takes the rest on another phone
    const theirs = payment({ id: 3, receiptNo: 16, amount: 60, clientRef: "other-till" });
    draw(order({ status: "PAID", payments: [ours, theirs], totals: { ...bill.totals, paid: 100, balance: 0 } }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(text()).toContain("It went through: receipt 15.");
    expect(text()).toContain("Change to give: Le20");
    expect(text()).not.toContain("Paid on another device");
    act(() => in_dialog("Done").click());
    expect(done).toBe(1);
  });

  it("says a bill paid on another device is paid, with Done, even when this device's payment was refused for it", async () => {
    const bill = order();
    const elsewhere = order({
      status: "PAID",
      payments: [payment({ amount: 100, clientRef: "other-till" })],
      totals: { ...bill.totals, paid: 100, balance: 0 },
    });
    server.routes["POST /api/orders/12/payments"] = () => refused("bad request: order #31 is already closed");
    let done = 0;
    const draw = (b: typeof bill) =>
      page.draw(<PaymentDialog bill={b} on_paid={() => {}} on_close={() => {}} on_done={() => done++} reread={async () => draw(elsewhere)} />);
    draw(bill);
    await act(async () => in_dialog("Take Le100 by Cash").click());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(text()).toContain("Paid on another device.");
    expect(text()).not.toContain("already closed");
    expect(in_dialog("Take Le0 by Cash")).toBeUndefined();
    act(() => in_dialog("Done").click());
    expect(done).toBe(1);
  });

  it("won't take mobile money without its transaction ID, and takes a card without a slip number", () => {
    page.draw(<PaymentDialog bill={order()} on_paid={() => {}} on_close={() => {}} {...LEAVE} />);
    act(() => in_dialog("Orange Money").click());
    const id_field = () =>
      document.getElementById([...document.querySelectorAll("dialog label")].find((l) => l.textContent === "Transaction ID")!.getAttribute("for")!) as HTMLInputElement;
    expect(id_field().required).toBe(true);
    expect(document.querySelector<HTMLFormElement>("dialog form")!.checkValidity()).toBe(false);
    act(() => in_dialog("Card").click());
    expect(document.querySelector<HTMLFormElement>("dialog form")!.checkValidity()).toBe(true);
    expect(in_dialog("Take Le100 by Card")).toBeTruthy();
  });

  it("offers dollars only with a rate for the night", () => {
    page.draw(<PaymentDialog bill={order({ usdRate: null })} on_paid={() => {}} on_close={() => {}} {...LEAVE} />);
    expect(in_dialog("Dollars").disabled).toBe(true);
    expect(in_dialog("Dollars").title).toBe("A manager sets tonight's dollar rate first");
    expect(text()).toContain("Dollars: a manager sets tonight's rate first (Drawers).");
  });

  it("moves the chosen quantities to a new bill, and shows the server's refusal", async () => {
    server.routes["POST /api/orders/12/split"] = () =>
      refused("bad request: this bill has a discount bigger than what would be left — change the discount first");
    const bill = order({ lines: [line({ quantity: 3, voidedQuantity: 1 }), line({ id: 2, name: "Rice", quantity: 1, unitPrice: 50 })] });
    page.draw(<SplitDialog bill={bill} others={[]} on_done={() => {}} on_close={() => {}} />);
    expect(text()).toContain("of 2");
    const more = () => [...document.querySelectorAll<HTMLButtonElement>('dialog button[aria-label="One more"]')];
    act(() => more()[0].click());
    act(() => more()[0].click());
    expect(more()[0].disabled).toBe(true);
    act(() => more()[1].click());
    await act(async () => in_dialog("Move 3 items · Le100").click());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(changes(server.sent)[0].body).toEqual({
      items: [
        { itemId: 1, quantity: 2 },
        { itemId: 2, quantity: 1 },
      ],
      toOrderId: null,
      clientRef: expect.any(String),
    });
    expect(text()).toContain("this bill has a discount bigger than what would be left — change the discount first");
  });

  it("previews a percentage discount from the bill's items, and asks a waiter for a manager", () => {
    page.draw(<DiscountDialog role="WAITER" bill={order({ totals: { ...order().totals, subtotal: 240 } })} on_done={() => {}} on_close={() => {}} />);
    fill("Percent off the items", "12.5");
    expect(text()).toContain("Le30 off Le240 of items. Enter 0 to remove a discount.");
    fill("Reason", "ok");
    act(() => (document.querySelector("dialog form") as HTMLFormElement).requestSubmit());
    expect(text()).toContain("Give a reason.");
    fill("Reason", "regular customer");
    act(() => (document.querySelector("dialog form") as HTMLFormElement).requestSubmit());
    expect(text()).toContain("Le30 off — regular customer");
    expect(text()).toContain("A manager must approve this");
  });
});
