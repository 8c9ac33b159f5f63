import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { User } from "../../app/session";
import { navigate } from "../../app/router";
import { api, page as api_page } from "../../lib/api";
import { keep_lines, kept_count } from "../../lib/kept_lines";
import { line, order } from "../../lib/bill.fixture";
import type { OrderDetail } from "../../lib/bill";
import { set_outbox_person } from "../../lib/outbox";
import { waiting_round } from "../../lib/outbox.fixture";
import { DEFAULT_SETTINGS, set_settings } from "../../lib/venue";
import { test_root } from "../../test_dom";
import { changes, fake_server, json, refused } from "../../test_server";
import { OrdersScreen } from "./OrdersScreen";

const screen = test_root();
const server = fake_server();
const SAM: User = { id: 9, name: "Sam", role: "WAITER", canEditPrices: false, defaultPin: false };
const MENU = {
  categories: [{ id: 1, name: "Drinks" }],
  items: [
    { id: 1, name: "Beer", price: 25, priceUsd: null, photo: null, categoryId: 1, modifierIds: [] },
    { id: 2, name: "Wine", price: 40, priceUsd: null, photo: null, categoryId: 1, modifierIds: [5] },
  ],
  modifiers: [{ id: 5, name: "Large", priceDelta: 10 }],
};

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const text = () => document.body.textContent ?? "";
const button = (words: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === words || b.getAttribute("aria-label") === words)!;
const tap = async (words: string) => {
  act(() => button(words).click());
  await settle();
};
const tile = (name: string) => [...document.querySelectorAll<HTMLButtonElement>(".menu-tile")].find((t) => t.textContent?.includes(name))!;

async function open(bill = order(), user: User = SAM, others: OrderDetail[] = []) {
  server.routes["GET /api/menu"] = () => MENU;
  server.routes["GET /api/bars"] = () => [];
  server.routes["GET /api/orders?status=OPEN"] = () =>
    [...(bill.status === "OPEN" ? [bill] : []), ...others].map((o) => ({ ...o, itemCount: 3 }));
  for (const o of [bill, ...others]) server.routes[`GET /api/orders/${o.id}`] = () => o;
  server.routes["GET /api/floor"] = () => ({ areas: [{ id: 1, name: "Inside" }], tables: [{ id: 7, areaId: 1, name: "T7", status: "FREE", active: true, booking: null }] });
  screen.draw(<OrdersScreen user={user} />);
  await settle();
  await settle();
}

// A bill of items discounted to nothing, and the main computer's answer settling a bill.
const COMPED = order({ totals: { ...order().totals, discount: 50, total: 0, balance: 0 } });
const settled = (b: OrderDetail) => ({ order: { ...b, status: "PAID" }, paymentId: null, receiptNo: null, change: 0, changeUsd: 0 });

// The route's answer reaches the screen only when the test lets it go.
function held(route: string, answer: unknown): () => void {
  let release = () => {};
  server.routes[route] = () => new Promise((done) => (release = () => done(answer)));
  return () => release();
}

async function choose_bill(title = "Table T4") {
  act(() => [...document.querySelectorAll<HTMLButtonElement>(".bill-row")].find((b) => b.textContent?.includes(title))!.click());
  await settle();
  await settle();
}

beforeEach(() => {
  set_settings({ ...DEFAULT_SETTINGS, usdEnabled: true });
  set_outbox_person({ id: SAM.id, name: SAM.name });
  navigate("/orders", { replace: true });
});

afterEach(() => {
  set_outbox_person(null);
  localStorage.clear();
  sessionStorage.clear();
});

// A write on one bill holds that bill's buttons alone, and its late answer changes nothing while
// another bill is shown.
describe("a bill's late answer while another bill is shown", () => {
  const nothing = { ...order().totals, subtotal: 0, total: 0, balance: 0 };
  const other = order({ id: 13, orderNo: 32, label: "T5", lines: [], totals: nothing });
  const in_dialog = (words: string) => [...document.querySelectorAll<HTMLButtonElement>("dialog button")].find((b) => b.textContent === words)!;

  it.each([
    ["settling", COMPED, "payments", async () => tap("Settle · nothing to pay"), settled],
    [
      "cancelling",
      order({ lines: [], totals: nothing }),
      "cancel",
      async () => {
        await tap("Cancel order");
        act(() => in_dialog("Cancel order").click());
        await settle();
      },
      (a: OrderDetail) => ({ ...a, status: "CANCELLED" }),
    ],
    [
      "sending a round",
      order(),
      "items",
      async () => {
        act(() => tile("Beer").click());
        await tap("Send 1 item · Le25");
      },
      (a: OrderDetail) => a,
    ],
  ])("%s", async (_, first, action, write, answered) => {
    const answer = held(`POST /api/orders/12/${action}`, answered(first));
    server.routes["POST /api/orders/13/items"] = () => ({ ...other, lines: [line({ id: 9, name: "Beer", quantity: 1 })] });
    await open(first, { ...SAM, role: "CASHIER" }, [other]);
    await choose_bill("Table T4");
    await write();
    await choose_bill("Table T5");
    act(() => tile("Beer").click());
    expect(button("Send 1 item · Le25").disabled).toBe(false);

    act(() => answer());
    await settle();
    expect(document.querySelector(".bill-pane h2")!.textContent).toBe("Table T5");
    expect(text()).not.toContain("Paid in full");
    await tap("Send 1 item · Le25");
    expect(changes(server.sent).map((s) => [s.url, s.body])).toEqual([
      [`/api/orders/12/${action}`, expect.anything()],
      ["/api/orders/13/items", { items: [{ menuItemId: 1, quantity: 1, modifierIds: [], note: "" }], clientRef: expect.any(String) }],
    ]);
  });
});

// A round is unsent until it goes: once on its way it ends on its own bill, once, whatever the
// person says to the question about the lines still unsent when she goes on to another bill.
describe("going on to another bill while a round is on its way", () => {
  const other = order({ id: 13, orderNo: 32, label: "T5", lines: [] });
  const two_beers = line({ id: 9, menuItemId: 1, name: "Beer", quantity: 2, unitPrice: 25 });
  const rounds_to = (id: number) => changes(server.sent).filter((s) => s.url === `/api/orders/${id}/items`);
  const shown = () => document.querySelector(".bill-pane h2")!.textContent;
  const ASKED = "You have items that haven't been sent. Leave them?";

  it.each([
    // on the bill: a round sent, a beer tapped and not sent; the person's answer; where she ends
    ["a round on its way", true, false, null, "Table T5"],
    ["a beer not sent", false, true, "Leave them", "Table T5"],
    ["a beer not sent", false, true, "Cancel", "Table T4"],
    ["both", true, true, "Leave them", "Table T5"],
    ["both", true, true, "Cancel", "Table T4"],
  ] as const)("with %s, asks only about what is not sent (%#)", async (_, sent, tapped, answer, ends) => {
    const answer_round = held("POST /api/orders/12/items", order({ lines: [...order().lines, two_beers] }));
    await open(order(), SAM, [other]);
    await choose_bill("Table T4");
    if (sent) {
      act(() => tile("Beer").click());
      act(() => tile("Beer").click());
      await tap("Send 2 items · Le50");
    }
    if (tapped) act(() => tile("Beer").click());
    // what a sign-out would keep to send again: never the round on its way
    expect(kept_count(SAM.id)).toBe(tapped ? 1 : 0);

    await choose_bill("Table T5");
    expect(text().includes(ASKED)).toBe(tapped);
    if (answer) await tap(answer);
    expect(shown()).toBe(ends);
    // the round shows on its way on its own bill alone
    expect(text().includes("On their way2 Beer")).toBe(sent && ends === "Table T4");
    act(() => answer_round());
    await settle();
    await settle();

    expect(shown()).toBe(ends);
    expect(rounds_to(12).map((s) => (s.body as { items: unknown }).items)).toEqual(
      sent ? [[{ menuItemId: 1, quantity: 2, modifierIds: [], note: "" }]] : [],
    );
    expect(rounds_to(13)).toEqual([]);
    // on the bill she stayed on, only the beer not sent is left to send
    expect(text()).not.toContain("On their way");
    expect(button("Send 1 item · Le25") !== undefined).toBe(ends === "Table T4" && tapped);
    expect(button("Send 2 items · Le50")).toBeUndefined();
  });

  it.each([
    ["still on its bill", false],
    ["gone on to another bill", true],
  ])("tells a round refused by the main computer to the person %s", async (_, leaves) => {
    const refuse = held("POST /api/orders/12/items", refused("one of those items is no longer on the menu"));
    await open(order(), SAM, [other]);
    await choose_bill("Table T4");
    act(() => tile("Beer").click());
    act(() => tile("Beer").click());
    await tap("Send 2 items · Le50");
    if (leaves) await choose_bill("Table T5");
    act(() => refuse());
    await settle();
    await settle();

    const kept = JSON.parse(localStorage.getItem("tapfold.outbox") ?? "[]");
    if (!leaves) {
      // its lines are unsent again, with the main computer's words
      expect(text()).toContain("one of those items is no longer on the menu");
      expect(button("Send 2 items · Le50")).toBeTruthy();
      expect(kept).toEqual([]);
    } else {
      // told as a refused round of its own bill; the bill shown is untouched
      expect(shown()).toBe("Table T5");
      expect(kept).toEqual([
        expect.objectContaining({ orderId: 12, summary: "2 Beer", failed: "one of those items is no longer on the menu" }),
      ]);
      expect(text()).not.toContain("Send 2 items");
    }
  });
});

describe("the orders screen", () => {
  it("joins plain taps of an item into one unsent line, and one fewer at 1 removes it", async () => {
    await open();
    expect(text()).toContain("Open an order on the left, or start a new one, then tap items to add them.");
    await choose_bill();
    act(() => tile("Beer").click());
    act(() => tile("Beer").click());
    expect(text()).toContain("Not sent yet");
    expect(button("Send 2 items · Le50")).toBeTruthy();
    act(() => tile("Wine").click());
    const options = document.querySelector("dialog")!;
    expect(options.textContent).toContain("Large +Le10");
    act(() => (options.querySelector("input[type=checkbox]") as HTMLInputElement).click());
    await tap("Add · Le50");
    expect(button("Send 3 items · Le100")).toBeTruthy();
    const fewer = () => [...document.querySelectorAll<HTMLButtonElement>(".unsent button[aria-label^='One fewer']")];
    expect(fewer().map((b) => b.getAttribute("aria-label"))).toEqual(["One fewer Beer", "One fewer Wine"]);
    act(() => button("One more Beer").click());
    // the new quantity is announced
    expect(document.querySelector(".unsent [aria-live]")!.textContent).toBe("Beer: 3");
    act(() => fewer()[1].click());
    expect(button("Send 3 items · Le75")).toBeTruthy();
  });

  it("keeps a tapped line on the device as soon as it is drawn, before a sign-out can come", async () => {
    await open();
    await choose_bill();
    act(() => tile("Beer").click());
    expect(kept_count(SAM.id)).toBe(1);
    // outside act: the screen draws the tap on its own, and nothing after the paint has run yet
    tile("Beer").click();
    while (!button("Send 2 items · Le50")) await Promise.resolve();
    expect(kept_count(SAM.id)).toBe(2);
  });

  it("holds a new version's reload while unsent lines wait, and asks before they are left", async () => {
    const reload = vi.fn();
    api_page.reload = reload;
    await open();
    await choose_bill();
    act(() => tile("Beer").click());
    server.routes["GET /api/orders/12"] = () => {
      const r = json(order());
      r.headers.set("x-app-version", "9.9.9");
      return r;
    };
    await tap("Close this order");
    expect(text()).toContain("You have items that haven't been sent. Leave them?");
    await tap("Cancel");
    expect(reload).not.toHaveBeenCalled();
    await act(() => api.get("/api/orders/12")); // any answer from a server of another version
    expect(reload).not.toHaveBeenCalled();
    await tap("Close this order");
    await tap("Leave them");
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it.each([
    [100, 23.5, "In dollars at 23.5$4.26"],
    [82_500, 24, "In dollars at 24$3,437.50"],
  ])("shows a balance of %s in dollars at %s, rounded up, with its cents in full", async (balance, rate, shown) => {
    await open(order({ usdRate: rate, totals: { ...order().totals, total: balance, balance } }));
    await choose_bill();
    expect(text()).toContain(shown);
  });

  it("offers Cancel order for a bill with everything voided only while nothing was paid", async () => {
    const voided = [line({ voidedQuantity: 2 }), line({ id: 2, kind: "VOID", quantity: 2, amount: -50 })];
    const empty = { ...order().totals, subtotal: 0, total: 0, balance: 0 };
    await open(order({ lines: voided, totals: empty }));
    await choose_bill();
    expect(button("Cancel order")).toBeTruthy();
    expect(button("Print bill").disabled).toBe(true);
    screen.draw(null);
    await open(order({ lines: voided, totals: { ...empty, paid: 10, balance: -10 } }));
    await choose_bill();
    expect(button("Cancel order")).toBeUndefined();
  });

  // A comp: items on it, discounted to nothing. It can't be paid (nothing to pay) nor cancelled
  // (items on it): it is settled as paid with no money.
  it("settles a bill that comes to nothing, with no payment dialog", async () => {
    server.routes["POST /api/orders/12/payments"] = () => settled(COMPED);
    await open(COMPED, { ...SAM, role: "CASHIER" });
    await choose_bill();
    expect(button("Cancel order")).toBeUndefined();
    expect([...document.querySelectorAll("button")].some((b) => b.textContent?.startsWith("Pay"))).toBe(false);
    await tap("Settle · nothing to pay");
    await settle();
    expect(changes(server.sent)).toEqual([
      expect.objectContaining({ method: "POST", url: "/api/orders/12/payments", body: { method: "CASH", clientRef: expect.any(String) } }),
    ]);
    expect(text()).toContain("Order #31 is paid.");
  });

  it("asks before leaving items tapped on a bill while it was settled", async () => {
    const answer = held("POST /api/orders/12/payments", settled(COMPED));
    await open(COMPED, { ...SAM, role: "CASHIER" });
    await choose_bill();
    await tap("Settle · nothing to pay");
    act(() => tile("Beer").click());
    expect(button("Send 1 item · Le25").disabled).toBe(true);
    act(() => answer());
    await settle();
    await tap("Done");
    expect(text()).toContain("You have items that haven't been sent. Leave them?");
    await tap("Cancel");
    expect(text()).toContain("Order #31 is already closed, so these 1 item can't be sent to it.");
  });

  // The queue is the device's, shared with its other tabs: taking the round out of it may wait
  // on one of them, and the round is shown once all the while.
  it("shows this person's round refused by a bill paid meanwhile once, as the bill's unsent lines, while the queue waits on another tab", async () => {
    const paid = order({ status: "PAID", totals: { ...order().totals, paid: 100, balance: 0 } });
    const round = waiting_round("r1", SAM, { orderId: 12, summary: "2 Beer", failed: "order #31 is already closed", billClosed: true });
    localStorage.setItem("tapfold.outbox", JSON.stringify([round]));
    window.dispatchEvent(new StorageEvent("storage", { key: "tapfold.outbox" }));
    Object.defineProperty(navigator, "locks", { configurable: true, value: { request: () => new Promise(() => {}) } });
    try {
      navigate("/orders?order=12", { replace: true });
      await open(paid);
      expect(text()).toContain("Order #31 is already closed, so these 2 items can't be sent to it.");
      expect(text()).not.toContain("Waiting to send");
      expect(document.querySelector(".send-bar-waiting")).toBeNull();
    } finally {
      delete (navigator as { locks?: unknown }).locks;
      localStorage.removeItem("tapfold.outbox");
      window.dispatchEvent(new StorageEvent("storage", { key: "tapfold.outbox" }));
    }
  });

  it("offers kept lines whose bill was paid meanwhile to a new bill at its table first, then one's own bills, then others' saying whose", async () => {
    const kept = { menuItemId: 1, quantity: 2, modifierIds: [], note: "", name: "Beer", unitPrice: 25, modifierNames: [] };
    const paid = order({ status: "PAID", totals: { ...order().totals, paid: 100, balance: 0 } });
    const theirs = order({ id: 14, orderNo: 33, label: "T6", openedById: 2, openedBy: "Wally" });
    const mine = order({ id: 13, orderNo: 32, label: "T5" });
    const fresh = order({ id: 40, orderNo: 35, lines: [] });
    server.routes["POST /api/orders"] = () => fresh;
    server.routes["POST /api/orders/40/items"] = () => order({ id: 40, orderNo: 35, lines: [line({ id: 9, name: "Beer", quantity: 2 })] });
    server.routes["GET /api/orders/40"] = () => fresh;
    for (const choice of ["new bill", "move", "discard"]) {
      keep_lines(SAM.id, { orderId: 12, create: null, lines: [{ ...kept, key: "k1" }] });
      await open(paid, SAM, [theirs, mine]);
      expect(text()).toContain(
        "Order #31 is already closed, so these 2 items can't be sent to it. " +
          "Send them to a new bill at Table T4, move them to another open bill, or discard them.",
      );
      const choices = [...document.querySelectorAll(".closed-bill-lines button")].map((b) => b.textContent);
      expect(choices).toEqual([
        "Send 2 items to a new bill at Table T4",
        "Move to Table T5 · #32",
        "Move to Table T6 · #33 · Wally",
        "Discard 2 items",
      ]);
      expect(button("Send 2 items · Le50")).toBeUndefined();
      if (choice === "new bill") {
        await tap("Send 2 items to a new bill at Table T4");
        await settle();
        expect(changes(server.sent)).toEqual([
          expect.objectContaining({ url: "/api/orders", body: expect.objectContaining({ kind: "TABLE", label: "T4", tableId: 4 }) }),
          expect.objectContaining({
            url: "/api/orders/40/items",
            body: { items: [{ menuItemId: 1, quantity: 2, modifierIds: [], note: "" }], clientRef: expect.any(String) },
          }),
        ]);
        expect(text()).toContain("#35");
        expect(text()).not.toContain("Not sent yet");
      } else if (choice === "move") {
        await tap("Move to Table T5 · #32");
        await settle();
        expect(button("Send 2 items · Le50")).toBeTruthy();
        expect(text()).toContain("Table T5");
      } else {
        await tap("Discard 2 items");
        expect(text()).not.toContain("Not sent yet");
        expect(kept_count(SAM.id)).toBe(0);
      }
      screen.draw(null);
      server.sent = [];
    }
  });

  // The new bill's first reading, taken before its round came, comes back after the round's
  // answer: it never hides the round.
  it("shows a new bill's round from its answer, whatever reading of the bill comes after", async () => {
    const kept = { menuItemId: 1, quantity: 2, modifierIds: [], note: "", name: "Beer", unitPrice: 25, modifierNames: [] };
    keep_lines(SAM.id, { orderId: 12, create: null, lines: [{ ...kept, key: "k1" }] });
    const fresh = order({ id: 40, orderNo: 35, lines: [], totals: { ...order().totals, subtotal: 0, total: 0, balance: 0 } });
    const with_round = order({ id: 40, orderNo: 35, lines: [line({ id: 9, menuItemId: 1, name: "Beer", quantity: 2 })], totals: { ...order().totals, total: 50, balance: 50 } });
    server.routes["POST /api/orders"] = () => fresh;
    server.routes["POST /api/orders/40/items"] = () => with_round;
    const read_before = held("GET /api/orders/40", fresh);
    await open(order({ status: "PAID", totals: { ...order().totals, paid: 100, balance: 0 } }));
    await tap("Send 2 items to a new bill at Table T4");
    await settle();
    await settle();
    act(() => read_before());
    await settle();

    expect(document.querySelector(".bill-pane .bill-lines")!.textContent).toContain("Beer");
    expect(text()).not.toContain("Nothing on this order yet");
    expect(button("Cancel order")).toBeUndefined();
    expect(text()).toContain("To payLe50");
  });

  // Cancel order tapped on a bill that looked empty while another device put items on it.
  it("shows the items of a bill whose cancel was refused, and drops the refusal once they change", async () => {
    const nothing = { ...order().totals, subtotal: 0, total: 0, balance: 0 };
    const looked = order({ lines: [], totals: nothing });
    const beer = line({ id: 9, menuItemId: 1, name: "Beer", quantity: 1, unitPrice: 25, amount: 25, stationId: null });
    const with_beer = order({ lines: [beer], totals: { ...nothing, subtotal: 25, total: 25, balance: 25 } });
    const voided = order({ lines: [{ ...beer, voidedQuantity: 1 }, line({ id: 10, kind: "VOID", quantity: -1, amount: -25, name: "Beer" })], totals: nothing });
    await open(looked, { ...SAM, role: "MANAGER" });
    await choose_bill();
    server.routes["POST /api/orders/12/cancel"] = () => refused("void the items on this order before cancelling it");
    server.routes["GET /api/orders/12"] = () => with_beer;
    await tap("Cancel order");
    act(() => [...document.querySelectorAll<HTMLButtonElement>("dialog button")].find((b) => b.textContent === "Cancel order")!.click());
    await settle();
    await settle();
    expect(document.querySelector(".bill-pane .bill-lines")!.textContent).toContain("Beer");
    expect(text()).toContain("void the items on this order before cancelling it");

    // the beer voided
    server.routes["POST /api/orders/12/void"] = () => voided;
    await tap("Beer");
    await tap("Void Beer");
    await tap("Wrong item entered");
    await tap("Void 1 · Le25");
    await settle();
    expect(text()).not.toContain("void the items on this order before cancelling it");
    expect(button("Cancel order")).toBeTruthy();
  });

  it("says a round is on its way, and that it waits on the device once its answer is lost", async () => {
    let lose!: () => void;
    server.routes["POST /api/orders/12/items"] = () =>
      new Promise((_, fail) => (lose = () => fail(new TypeError("Failed to fetch"))));
    await open();
    await choose_bill();
    act(() => tile("Beer").click());
    act(() => tile("Beer").click());
    await tap("Send 2 items · Le50");
    const on_way = [...document.querySelectorAll<HTMLButtonElement>("button")].filter((b) => b.textContent === "Sending 2 items…");
    expect(on_way.map((b) => b.disabled)).toEqual([true, true]);
    act(() => lose());
    await settle();
    await settle();
    expect(document.querySelector(".send-bar-waiting")!.textContent).toBe("2 items waiting to send");
    expect(text()).toContain("Waiting to send");
    expect(button("Sending 2 items…")).toBeUndefined();
    // kept with the names tapped, to say which item left the menu should it be refused for that
    expect(JSON.parse(localStorage.getItem("tapfold.outbox")!)[0].names).toEqual(["Beer"]);
  });

  it("opens New order with the address's table chosen, and takes the parameter off the address", async () => {
    navigate("/orders?table=7", { replace: true });
    server.routes["POST /api/orders"] = () => order({ id: 40, label: "T7", tableId: 7 });
    await open();
    expect(window.location.search).toBe("");
    const dialog = document.querySelector("dialog")!;
    expect(dialog.textContent).toContain("New order");
    expect(button("Table").getAttribute("aria-pressed")).toBe("true");
    expect(button("T7").getAttribute("aria-pressed")).toBe("true");
    await tap("Open order");
    expect(changes(server.sent)[0].body).toMatchObject({ kind: "TABLE", tableId: 7, covers: 0, barId: null });
  });

  it("lets a waiter void only through a manager's approval", async () => {
    await open();
    await choose_bill();
    await tap("Star beer"); // the line's actions open first: a mis-tap voids nothing
    await tap("Void Star beer");
    act(() => button("Kitchen error").click());
    await tap("Void 2 · Le50");
    expect(text()).toContain("Void 2 x Star beer (Le50) — Kitchen error");
    expect(text()).toContain("A manager must approve this");
    expect(changes(server.sent)).toEqual([]);
  });
});
