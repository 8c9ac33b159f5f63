// The till: the open bills on the left, the menu in the middle, the chosen bill on the right.
// On a phone the three are views of their own, one tap apart, and a bar at the foot keeps the
// chosen bill and its unsent items in reach while the waiter taps the menu.
// New bills and rounds wait on the device while the main computer can't be reached.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { User } from "../../app/session";
import { current_place, navigate, use_place } from "../../app/router";
import { api, error_text, hold_reload, is_aborted, is_unreachable } from "../../lib/api";
import { use_action } from "../../lib/action";
import { keep_lines, take_kept_lines } from "../../lib/kept_lines";
import { found_recorded, use_reread_on_found, was_recorded } from "../../lib/sure_write";
import { format_dollars } from "../../lib/format";
import { live_count, written_refs, type OrderDetail, type OrderLine, type OrderSummary } from "../../lib/bill";
import { load_menu, type Menu, type MenuItem } from "../../lib/menu_cache";
import {
  dismiss_round,
  keep_refused_round,
  local_order_id,
  make_client_ref,
  on_round_sent,
  queue_round,
  refuses_round,
  use_outbox,
  type NewRound,
  type OutboxRound,
} from "../../lib/outbox";
import { use_read } from "../../lib/read";
import { role_rules } from "../../lib/roles";
import { device_bar_of, use_bars, use_money, use_settings } from "../../lib/venue";
import { PaperChoice, use_paper } from "../../print/SlipPrinter";
import { OpenDrawerDialog } from "../drawers/DrawerDialogs";
import { print_bill_slip, print_receipt_slip } from "../../print/documents";
import { Confirm } from "../../ui/Confirm";
import { ErrorLine } from "../../ui/form";
import { Icon } from "../../ui/icons";
import { Modal } from "../../ui/Modal";
import { WriteNote } from "../../ui/WriteNote";
import { PageTitle } from "../../ui/PageTitle";
import { BillPane, type BillAction } from "./BillPane";
import { use_bill_writes, type BillWrites } from "./bill_writes";
import { DiscountDialog, VoidDialog } from "./CorrectionDialogs";
import { MenuPane } from "./MenuPane";
import { EditOrderDialog, ItemOptionsDialog, NewOrderDialog, type ChosenOptions } from "./OrderDialogs";
import {
  add_line,
  age_text,
  bill_tab_words,
  items_words,
  less_sent,
  order_title,
  placeholder_order,
  round_summary,
  same_place,
  send_words,
  sending_words,
  type NewOrderBody,
  type RoundOnWay,
  type UnsentLine,
} from "./order_view";
import { PaymentDialog, type PaymentResult } from "./PaymentDialog";
import { MergeDialog, SplitDialog } from "./SplitMergeDialogs";

type Dialog =
  | { kind: "new"; table: number | null }
  | { kind: "edit" | "discount" | "split" | "merge" | "pay" | "no-drawer" }
  | { kind: "options"; item: MenuItem }
  | { kind: "void"; line: OrderLine }
  | { kind: "paid"; result: PaymentResult }
  | { kind: "leave"; then: () => void }
  | { kind: "cancel" };

// Which pane a phone shows; a wide screen shows all three.
type View = "list" | "menu" | "bill";

const NARROW = "(max-width: 900px)";

function use_narrow(): boolean {
  const query = typeof window.matchMedia === "function" ? window.matchMedia(NARROW) : null;
  const [narrow, set_narrow] = useState(query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const changed = () => set_narrow(query.matches);
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, []);
  return narrow;
}

interface OfflineBill {
  body: NewOrderBody;
  at: string;
}

// The address's order or table, read once and taken off the address.
function take_address_params(): { order: number | null; table: number | null } {
  const q = new URLSearchParams(current_place().search);
  const num = (k: string) => (q.has(k) && Number.isSafeInteger(Number(q.get(k))) ? Number(q.get(k)) : null);
  const found = { order: num("order"), table: num("table") };
  if (q.has("order") || q.has("table")) navigate("/orders", { replace: true });
  return found;
}

function use_menu() {
  const [state, set_state] = useState<{ menu: Menu | null; cached: boolean; error: string | null }>({
    menu: null,
    cached: false,
    error: null,
  });
  useEffect(() => {
    const controller = new AbortController();
    load_menu(controller.signal).then(
      ({ menu, cached }) => set_state({ menu, cached, error: null }),
      (e) => !controller.signal.aborted && set_state({ menu: null, cached: false, error: error_text(e) }),
    );
    return () => controller.abort();
  }, []);
  return state;
}

export function OrdersScreen({ user }: { user: User }) {
  const settings = use_settings();
  const money = use_money();
  const bars = use_bars();
  const menu = use_menu();
  const { queue } = use_outbox();
  const list = use_read<OrderSummary[]>("/api/orders?status=OPEN", { every_ms: 10_000 });
  const printer = use_paper();
  const [mine, set_mine] = useState(user.role === "WAITER");
  const [chosen, set_chosen] = useState<number | null>(null);
  const [bill, set_shown] = useState<OrderDetail | null>(null);
  // The answers about the chosen bill the screen showed (of its writes, its rounds, its new
  // bill), counted: a reading sent before the latest of them may hold the bill as it was before.
  const answers = useRef(0);
  const set_bill = useCallback((b: OrderDetail) => {
    answers.current++;
    set_shown(b);
  }, []);
  const [offline, set_offline] = useState<OfflineBill[]>([]);
  // the server's bill for each offline bill's reference, once its first round went
  const [server_ids, set_server_ids] = useState<Map<string, number>>(new Map());
  const [unsent, set_unsent] = useState<UnsentLine[]>([]);
  // rounds sent from their bill whose answer hasn't come: no longer unsent, and not the
  // person's to leave or keep
  const [on_way, set_on_way] = useState<(RoundOnWay & { bill: number })[]>([]);
  const [dialog, set_dialog] = useState<Dialog | null>(null);
  const [view, set_view] = useState<View>("list");
  const narrow = use_narrow();
  const [error, set_error] = useState<string | null>(null);
  const { busy: acting, run } = use_action(set_error);
  const writes = use_bill_writes(chosen);
  const on_bill = writes.of(chosen);
  // only the chosen bill's own work holds its buttons
  const busy = !!on_bill && (on_bill.write.busy || on_bill.words !== null);
  // what the chosen bill's round (or new bill) says on its way
  const sending = on_bill?.words ?? null;
  // the lines as they are now, for work that ends after the person changed them
  const unsent_now = useRef(unsent);
  unsent_now.current = unsent;
  // ends the screen's own background work when it goes
  const gone = useRef(new AbortController());
  useEffect(() => () => gone.current.abort(), []);

  // Work a reload would lose holds back a new version's reload.
  const holding = unsent.length > 0 || on_way.length > 0 || dialog !== null;
  useEffect(() => (holding ? hold_reload() : undefined), [holding]);

  // Bills opened on this device that the main computer doesn't have yet, by their local id.
  const offline_bills = useMemo(() => {
    const by_id = new Map<number, OrderDetail>();
    const add = (body: NewOrderBody, at: string, who: { id: number; name: string }) => {
      const id = local_order_id(body.clientRef);
      if (!by_id.has(id)) by_id.set(id, placeholder_order(body, at, who));
    };
    for (const r of queue) {
      const body = r.create as unknown as NewOrderBody | null;
      // once its first round went, the server's bill stands for it
      if (body && r.orderId === null && !server_ids.has(body.clientRef)) add(body, r.queuedAt, r.takenBy);
    }
    for (const o of offline) add(o.body, o.at, user);
    return by_id;
  }, [queue, offline, user, server_ids]);

  const create_of = (id: number) =>
    offline.find((o) => local_order_id(o.body.clientRef) === id)?.body ??
    (queue.find((r) => r.create && local_order_id((r.create as unknown as NewOrderBody).clientRef) === id)?.create as
      | NewOrderBody
      | undefined);

  const chosen_now = useRef(chosen);
  chosen_now.current = chosen;

  // The chosen server bill, read at once and every 8 s while it is open. A reading is shown as
  // it comes, unless an answer was shown after it was sent: then it is dropped, and the next one
  // brings what else changed. (Shown later, after the page is drawn, a reading of a new bill
  // taken just before its round's answer would hide the round until the next one.)
  const polling = chosen !== null && chosen > 0 && (bill?.id !== chosen || bill.status === "OPEN");
  const read_bill = async (url: string, signal: AbortSignal) => {
    const since = answers.current;
    const b = await api.get<OrderDetail>(url, { signal });
    if (b && answers.current === since && chosen_now.current === b.id) set_shown(b);
    return b;
  };
  const bill_read = use_read<OrderDetail>(polling ? `/api/orders/${chosen}` : null, { every_ms: 8_000, load: read_bill });
  useEffect(() => {
    // a write of this person's whose answer was lost and whose dialog is gone, now on the bill
    if (bill_read.data) found_recorded(written_refs(bill_read.data));
  }, [bill_read.data]);
  use_reread_on_found("/api/orders", () => (list.reload(), bill_read.reload()));
  const shown_bill = chosen !== null && chosen < 0 ? (offline_bills.get(chosen) ?? null) : bill?.id === chosen ? bill : null;

  const show = useCallback((b: OrderDetail) => {
    set_chosen(b.id);
    set_bill(b);
    list.reload();
  }, []);

  // An answer about a bill shows only while that bill is chosen: a late one never changes
  // another bill.
  const update = (b: OrderDetail) => {
    if (chosen_now.current === b.id) set_bill(b);
    list.reload();
  };

  // A round sent from the outbox shows its bill in place of the one it was sent for.
  useEffect(
    () =>
      on_round_sent((order, round) => {
        const o = order as OrderDetail;
        const ref = (round.create as unknown as NewOrderBody | null)?.clientRef;
        const c = chosen_now.current;
        if (c === o.id || (ref && c === local_order_id(ref))) {
          set_chosen(o.id);
          set_bill(o);
        }
        if (ref) {
          set_offline((list) => list.filter((x) => x.body.clientRef !== ref));
          set_server_ids((ids) => (ids.get(ref) === o.id ? ids : new Map(ids).set(ref, o.id)));
        }
        list.reload();
      }),
    [],
  );

  // Asks first when unsent lines would be lost.
  const leaving = (then: () => void) => (unsent_now.current.length > 0 ? set_dialog({ kind: "leave", then }) : then());

  const choose = (id: number | null) => {
    // the bill left behind says no more what was refused on it
    writes.of(chosen_now.current)?.set_error(null);
    // a bill opened offline that got no round is forgotten: nothing was queued for it
    const queued = new Set(queue.map((r) => (r.create as unknown as NewOrderBody | null)?.clientRef));
    set_offline((o) => o.filter((x) => queued.has(x.body.clientRef) || local_order_id(x.body.clientRef) === id));
    set_unsent([]);
    set_error(null);
    set_dialog(null);
    set_chosen(id);
    set_view(id === null ? "list" : "menu");
  };

  // The address's bill or table, also when it changes under the open screen (the banner's way
  // to a refused round's bill).
  const place = use_place();
  useEffect(() => {
    const { order, table } = take_address_params();
    if (order !== null) leaving(() => choose(order));
    if (table !== null) set_dialog({ kind: "new", table });
  }, [place.search]);

  // Unsent lines whose bill closed meanwhile go on another open bill, still unsent.
  const move_unsent_to = (id: number) => {
    set_error(null);
    set_dialog(null);
    set_chosen(id);
    set_view("bill");
  };

  const open_offline = (body: NewOrderBody) => {
    set_offline((o) => [...o, { body, at: new Date().toISOString() }]);
    set_unsent([]);
    set_dialog(null);
    set_chosen(local_order_id(body.clientRef));
    set_view("menu");
  };

  // Lines the person tapped before being signed out come back with their bill; what is unsent
  // is kept on the device on every change, so no sign-out throws it away. They are kept as the
  // change is drawn, not after the paint: a sign-out that comes first would skip the keeping.
  useEffect(() => {
    const kept = take_kept_lines(user.id);
    if (!kept) return;
    if (kept.orderId !== null) choose(kept.orderId);
    else if (kept.create) open_offline(kept.create as unknown as NewOrderBody);
    // keys made again, so they never meet the keys of lines tapped from now on
    set_unsent(kept.lines.map((l, i) => ({ ...l, key: `kept-${Date.now()}-${i}` })));
  }, []);
  const first_draw = useRef(true);
  useLayoutEffect(() => {
    // The first draw has nothing tapped yet: what was kept stays for the effect above to take.
    if (first_draw.current) {
      first_draw.current = false;
      return;
    }
    const create = chosen !== null && chosen < 0 ? (create_of(chosen) ?? null) : null;
    const order_id = chosen !== null && chosen > 0 ? chosen : null;
    keep_lines(user.id, order_id !== null || create ? { orderId: order_id, create, lines: unsent } : null);
  }, [unsent, chosen]);

  // A new bill is shown once opened, unless the person went on to another bill meanwhile (it
  // waits in the list then); items tapped meanwhile are left only when the person says so.
  const opened = (from: number | null, then: () => void) => (chosen_now.current === from ? leaving(then) : list.reload());
  const open_new = (b: OrderDetail) => {
    choose(b.id);
    show(b);
  };

  const counter_sale = () =>
    leaving(() => {
      const body: NewOrderBody = { kind: "COUNTER", barId: device_bar_of(bars), clientRef: make_client_ref() };
      const from = chosen_now.current;
      void run(async () => {
        try {
          const b = await api.post<OrderDetail>("/api/orders", body);
          if (b) opened(from, () => open_new(b));
        } catch (e) {
          if (!is_unreachable(e)) throw e;
          opened(from, () => open_offline(body));
        }
      });
    });

  // One function for the screen's whole life, so a tap doesn't draw the menu again.
  const tap_item = useCallback((item: MenuItem) => tap_now.current(item), []);
  const tap_now = useRef((_: MenuItem) => {});
  tap_now.current = (item: MenuItem) => {
    if (item.modifierIds.length > 0) return set_dialog({ kind: "options", item });
    add_to_round(item, { modifierIds: [], note: "", quantity: 1 });
  };

  const add_to_round = (item: MenuItem, o: ChosenOptions) => {
    const mods = (menu.menu?.modifiers ?? []).filter((m) => o.modifierIds.includes(m.id));
    set_unsent((lines) =>
      add_line(lines, {
        menuItemId: item.id,
        name: item.name,
        quantity: o.quantity,
        unitPrice: item.price + mods.reduce((s, m) => s + m.priceDelta, 0),
        modifierIds: o.modifierIds,
        modifierNames: mods.map((m) => m.name),
        note: o.note,
      }),
    );
  };

  const round_of = (
    b: OrderDetail,
    ref: string,
    lines: UnsentLine[],
    create = b.id > 0 ? null : (create_of(b.id) ?? null),
  ): NewRound => ({
    ref,
    orderId: b.id > 0 ? b.id : null,
    create: create as Record<string, unknown> | null,
    title: order_title(b),
    items: lines.map(({ menuItemId, quantity, modifierIds, note }) => ({ menuItemId, quantity, modifierIds, note })),
    names: lines.map((l) => l.name),
    summary: round_summary(lines),
  });

  const queue_unsent = async (b: OrderDetail, ref: string, lines: UnsentLine[], create?: NewOrderBody) => {
    await queue_round(round_of(b, ref, lines, create), user);
    set_unsent((now) => less_sent(now, lines));
  };

  // Whether the person is still on this bill, on this screen.
  const still_on = (id: number) => !gone.current.signal.aborted && chosen_now.current === id;

  // Work on one bill: it holds that bill's buttons alone, and a refusal is told on that bill.
  const run_on = async (id: number, work: (on: BillWrites) => Promise<unknown>) => {
    const on = await writes.ready(id);
    on.set_error(null);
    await work(on).catch((e) => is_aborted(e) || on.set_error(error_text(e)));
  };

  // While the round is on its way its button says so, and says it is checking once the answer
  // is late: a waiter who sees nothing happen enters the round again on another phone. Its lines
  // leave the unsent ones as it goes, so the person may go on to another bill without being
  // asked to leave them: the round ends on its own bill, once, whatever she does meanwhile.
  const send_lines = async (b: OrderDetail, lines = unsent_now.current) => {
    const ref = make_client_ref();
    if (b.id < 0) return queue_unsent(b, ref, lines);
    const items = lines.map(({ menuItemId, quantity, modifierIds, note }) => ({ menuItemId, quantity, modifierIds, note }));
    const words = (await writes.ready(b.id)).start(sending_words(lines));
    set_unsent((now) => less_sent(now, lines));
    set_on_way((now) => [...now, { bill: b.id, ref, lines }]);
    try {
      const answer = await api.post<OrderDetail>(`/api/orders/${b.id}/items`, { items, clientRef: ref }, { on_retry: words.late });
      if (answer) update(answer);
    } catch (e) {
      // any failure but a refusal of the round itself (no answer, an ended session, the LAN
      // gate, a server fault) leaves the round waiting on the device
      if (!refuses_round(e)) return await queue_round(round_of(b, ref, lines), user, e);
      // refused: for the person still on its bill its lines are unsent again, told why there;
      // for one who left, it is kept with the rounds refused on this device
      if (!still_on(b.id)) return await keep_refused_round(round_of(b, ref, lines), user, e);
      set_unsent((now) => [...lines, ...now]);
      throw e;
    } finally {
      set_on_way((now) => now.filter((r) => r.ref !== ref));
      words.end();
    }
  };
  const send_round = (b: OrderDetail, lines?: UnsentLine[]) => run_on(b.id, () => send_lines(b, lines));

  // Unsent lines of a bill closed meanwhile go to a new bill at the same table (or for the same
  // tab), opened for this person and sent in one tap; without the main computer both wait on
  // the device, under the same references.
  // While it opens, the button says so ("Checking…" once late); Move waits, and a discard made
  // before the answer wins: nothing is sent and the new bill, empty, is cancelled.
  const send_to_new_bill = (closed: OrderDetail) =>
    run_on(closed.id, async (on) => {
      const { kind, label, covers, tableId, barId } = closed;
      const body: NewOrderBody = { kind, label, covers, note: "", tableId, barId, clientRef: make_client_ref() };
      const words = on.start(`Opening a new bill ${same_place(closed)}…`);
      // the lines left to send once the bill is open: none when they were discarded meanwhile,
      // or the person left this bill or the screen
      const still_wanted = () => (still_on(closed.id) ? unsent_now.current : []);
      let fresh: OrderDetail | undefined;
      try {
        fresh = await api.post<OrderDetail>("/api/orders", body, { on_retry: words.late });
      } catch (e) {
        if (!is_unreachable(e)) throw e;
        const lines = still_wanted();
        if (lines.length === 0) return void cancel_unwanted(body);
        const waiting_bill = placeholder_order(body, new Date().toISOString(), user);
        await queue_unsent(waiting_bill, make_client_ref(), lines, body);
        set_chosen(waiting_bill.id);
        return;
      } finally {
        words.end();
      }
      if (!fresh) return;
      const lines = still_wanted();
      if (lines.length === 0) return void cancel_unwanted(body, fresh);
      set_chosen(fresh.id);
      set_bill(fresh);
      await send_round(fresh, lines);
    });

  // A new bill nobody wants any more is cancelled; one whose answer was lost is first asked
  // about under its reference, which closes it when the main computer never took it. Not when
  // the screen is gone (its signal stops them): the next request may go under another person's
  // session.
  const cancel_unwanted = async (body: NewOrderBody, opened?: OrderDetail) => {
    const signal = gone.current.signal;
    try {
      let b = opened;
      if (!b && (await was_recorded(body.clientRef, signal))) b = await api.post<OrderDetail>("/api/orders", body, { signal });
      if (b) await api.post(`/api/orders/${b.id}/cancel`, { clientRef: make_client_ref() }, { signal });
    } catch {
      // an empty bill left open shows in the list, where it can be cancelled
    }
    list.reload();
  };

  const print = (b: OrderDetail) => {
    if (b.status === "PAID") print_receipt_slip(b);
    else print_bill_slip(b);
    if (b.status === "OPEN" && !b.billRequestedAt)
      api.post<OrderDetail>(`/api/orders/${b.id}/bill`).then(
        (answer) => answer && update(answer),
        () => {},
      );
  };

  const start_payment = (b: OrderDetail) =>
    run(async () => {
      const drawer = await api.get<unknown>("/api/shifts/current");
      if (chosen_now.current === b.id) set_dialog({ kind: drawer ? "pay" : "no-drawer" });
    });

  const on_paid = (r: PaymentResult) => {
    show(r.order);
    if (r.order.status === "PAID") set_dialog({ kind: "paid", result: r });
  };

  // A write of the bill's own, through its sure write; its answer is shown only while the bill
  // is, else the list is read again and nothing else changes.
  const write_on = async <T,>(
    b: OrderDetail,
    action: string,
    body: Record<string, unknown>,
    sending: string,
    done: (answer: T) => void,
    reread?: () => Promise<unknown>,
  ) =>
    void (await writes.ready(b.id)).write.post<T>(
      `/api/orders/${b.id}/${action}`,
      body,
      (answer) => (chosen_now.current === b.id ? done(answer) : list.reload()),
      { sending, reread },
    );

  // A refused cancel is told beside the bill read again, which shows why (items put on it
  // meanwhile); once its items change after that, the refusal is about a bill no longer shown
  // and goes.
  const cancel_refused = useRef<{ id: number; live: number } | null>(null);
  const cancel = (b: OrderDetail) =>
    write_on(
      b,
      "cancel",
      {},
      "Cancelling…",
      (answer: OrderDetail) => {
        show(answer);
        close_bill();
      },
      async () => {
        cancel_refused.current = { id: b.id, live: live_count(b) };
        const now = await reread_bill();
        if (now?.id === b.id) cancel_refused.current = { id: b.id, live: live_count(now) };
      },
    );
  useEffect(() => {
    const refused = cancel_refused.current;
    if (!refused || shown_bill?.id !== refused.id || live_count(shown_bill) === refused.live) return;
    cancel_refused.current = null;
    writes.of(refused.id)?.set_error(null);
  });

  const close_bill = () => leaving(() => choose(null));

  const on_action = (a: BillAction) => {
    const b = shown_bill!;
    switch (a) {
      case "print":
        return print(b);
      case "deposit":
        return void write_on<OrderDetail>(b, "use-deposit", {}, "Taking it from the deposit…", (order) =>
          on_paid({ paymentId: 0, receiptNo: 0, change: 0, changeUsd: 0, order }),
        );
      case "pay":
        return void start_payment(b);
      case "settle":
        // a payment without an amount closes a bill that comes to nothing; no drawer is needed
        return void write_on(b, "payments", { method: "CASH" }, "Settling…", on_paid);
      case "close":
        return close_bill();
      case "cancel":
      case "edit":
      case "discount":
      case "split":
      case "merge":
        return set_dialog({ kind: a });
    }
  };

  const mark_served = (id: number, line: OrderLine) =>
    run_on(id, async () => {
      await api.post("/api/tickets/status", { itemIds: [line.id], status: "SERVED" });
      window.dispatchEvent(new Event("tf:ready-changed"));
      bill_read.reload();
    });

  // The chosen bill as the server has it now, for a dialog whose write was refused.
  const reread_bill = async () => {
    const id = chosen_now.current;
    if (id === null || id <= 0) return;
    const b = await api.get<OrderDetail>(`/api/orders/${id}`);
    if (b && chosen_now.current === b.id) set_bill(b);
    return b;
  };

  // A dialog's change shows its answer (a merge's is the bill merged into) while its own bill
  // is still chosen.
  const after_change = (from: number) => (b: OrderDetail) => {
    if (chosen_now.current !== from) return list.reload();
    set_dialog(null);
    show(b);
  };

  const bills = (list.data ?? []).filter((o) => !mine || o.openedById === user.id);
  const others = (list.data ?? []).filter((o) => o.id !== shown_bill?.id);
  const offline_list = [...offline_bills.values()];
  // This person's rounds refused because their bill closed (as the bill's next reading shows)
  // come back as its unsent lines, with the same choices: a new bill at its table, their own
  // bills, others', or discard. Taken out of the queue, their items end on one bill at most; one
  // taken back shows only as those lines, while its removal from the queue may still wait.
  const taken_back = useRef(new Set<string>());
  const waiting = shown_bill
    ? queue.filter((r: OutboxRound) => {
        if (taken_back.current.has(r.ref)) return false;
        if (r.orderId === shown_bill.id) return true;
        const ref = (r.create as unknown as NewOrderBody | null)?.clientRef;
        return !!ref && (local_order_id(ref) === shown_bill.id || server_ids.get(ref) === shown_bill.id);
      })
    : [];
  const may_pay = role_rules.pay(user.role, settings.waitersTakePayment);

  useEffect(() => {
    if (!shown_bill || shown_bill.status === "OPEN" || !menu.menu) return;
    for (const r of waiting)
      if (r.failed && r.takenBy.id === user.id) {
        taken_back.current.add(r.ref);
        // an item gone from the menu would be refused anywhere
        for (const i of r.items) {
          const item = menu.menu.items.find((m) => m.id === i.menuItemId);
          if (item) add_to_round(item, i);
        }
        void dismiss_round(r.ref);
      }
  });

  return (
    <section class="screen orders-screen">
      <PageTitle icon="receipt">Orders</PageTitle>
      {writes.drawn}
      <nav class="orders-views segmented" aria-label="Orders screen">
        {(
          [
            ["list", "Open orders"],
            ["menu", "Menu"],
            ["bill", shown_bill ? bill_tab_words(shown_bill) : "Bill"],
          ] as const
        ).map(([v, words]) => (
          <button
            key={v}
            type="button"
            class={view === v ? "on" : undefined}
            aria-pressed={view === v}
            disabled={v === "bill" && !shown_bill}
            onClick={() => set_view(v)}
          >
            <span>{words}</span>
          </button>
        ))}
      </nav>
      <div class={chosen !== null ? "orders-panes has-bill" : "orders-panes"} data-view={view}>
        <aside class="bills-pane">
          <div class="pane-head">
            <h2>Open orders</h2>
            <label class="check">
              <input type="checkbox" checked={mine} onChange={(e) => set_mine((e.target as HTMLInputElement).checked)} />
              <span>Mine</span>
            </label>
          </div>
          <div class="actions start">
            <button type="button" class="button primary" onClick={() => leaving(() => set_dialog({ kind: "new", table: null }))}>
              New order
            </button>
            <button type="button" class="button" title="Start a bar-counter sale straight away" disabled={acting} onClick={counter_sale}>
              Counter sale
            </button>
          </div>
          {!shown_bill && <ErrorLine text={error ?? list.error ?? menu.error} />}
          {menu.cached && (
            <p class="notice">Menu from this device's copy. Keep taking orders: they are sent when the main computer is back.</p>
          )}
          <div class="bill-rows">
            {offline_list.map((o) => (
              <button key={o.id} type="button" class={o.id === chosen ? "bill-row on" : "bill-row"} onClick={() => leaving(() => choose(o.id))}>
                <span class="bill-row-title">
                  <Icon name="clock" size={16} /> {order_title(o)}
                </span>
                <small class="muted">Opened on this device · waiting to send</small>
              </button>
            ))}
            {bills.map((o) => (
              <button key={o.id} type="button" class={o.id === chosen ? "bill-row on" : "bill-row"} onClick={() => leaving(() => choose(o.id))}>
                <span class="bill-row-title">{order_title(o)}</span>
                <span class="bill-row-amount">{money(o.totals.balance)}</span>
                <small class="muted">{[`#${o.orderNo}`, o.openedBy ?? "?", age_text(o.openedAt)].join(" · ")}</small>
              </button>
            ))}
            {bills.length === 0 && offline_list.length === 0 && list.data && (
              <p class="muted">{`No open orders${mine ? " of yours" : ""}.`}</p>
            )}
          </div>
        </aside>
        {menu.menu && (
          <MenuPane
            menu={menu.menu}
            can_add={shown_bill?.status === "OPEN"}
            no_bill_words={
              narrow
                ? "Open an order under Open orders, or start a new one, then tap items to add them."
                : "Open an order on the left, or start a new one, then tap items to add them."
            }
            on_tap={tap_item}
          />
        )}
        {chosen !== null && (
          <div class="bill-column">
            {shown_bill ? (
              <BillPane
                bill={shown_bill}
                many_bars={bars.length > 1}
                may_pay={may_pay}
                busy={busy}
                me={user.id}
                unsent={unsent}
                on_way={on_way.filter((r) => r.bill === shown_bill.id)}
                sending={sending}
                opening={sending}
                set_unsent={set_unsent}
                waiting={waiting}
                on_send={() => void send_round(shown_bill)}
                on_void={(line) => set_dialog({ kind: "void", line })}
                on_served={(line) => void mark_served(shown_bill.id, line)}
                on_action={on_action}
                others={others}
                on_move_unsent={move_unsent_to}
                on_new_bill={() => void send_to_new_bill(shown_bill)}
              />
            ) : (
              <ErrorLine text={bill_read.error} />
            )}
            {shown_bill && <WriteNote text={on_bill?.write.note ?? null} />}
            {shown_bill && <ErrorLine text={error ?? on_bill?.error ?? null} />}
            <PaperChoice paper={printer.paper} on_change={printer.set_paper} />
          </div>
        )}
      </div>
      {shown_bill && view !== "bill" && (
        <div class="send-bar no-print">
          <button type="button" class="button send-bar-bill" onClick={() => set_view("bill")}>
            <span class="send-bar-title">{order_title(shown_bill)}</span>
            <span class="small">{money(shown_bill.totals.total)}</span>
          </button>
          {unsent.length > 0 && shown_bill.status !== "OPEN" && (
            <button type="button" class="button primary send-bar-send" onClick={() => set_view("bill")}>
              Move or discard
            </button>
          )}
          {(unsent.length > 0 || sending) && shown_bill.status === "OPEN" && (
            <button type="button" class="button primary send-bar-send" disabled={busy} onClick={() => void send_round(shown_bill)}>
              {sending ?? send_words(unsent, money)}
            </button>
          )}
          {unsent.length === 0 && !sending && waiting.length > 0 && (
            <span class="send-bar-waiting small" role="status">{`${items_words(waiting.flatMap((r) => r.items))} waiting to send`}</span>
          )}
        </div>
      )}

      {dialog?.kind === "new" && (
        <NewOrderDialog
          preset_table={dialog.table}
          device_bar={device_bar_of(bars)}
          on_created={(b) => opened(chosen, () => open_new(b))}
          on_offline={(body) => opened(chosen, () => open_offline(body))}
          on_close={() => set_dialog(null)}
        />
      )}
      {dialog?.kind === "options" && menu.menu && (
        <ItemOptionsDialog
          item={dialog.item}
          menu={menu.menu}
          on_add={(o) => {
            add_to_round(dialog.item, o);
            set_dialog(null);
          }}
          on_close={() => set_dialog(null)}
        />
      )}
      {dialog?.kind === "leave" && (
        <Confirm
          question="You have items that haven't been sent. Leave them?"
          yes="Leave them"
          on_yes={() => {
            set_unsent([]);
            set_dialog(null);
            dialog.then();
          }}
          on_no={() => set_dialog(null)}
        />
      )}
      {shown_bill && dialog && (
        <BillDialogs
          dialog={dialog}
          bill={shown_bill}
          others={others}
          user={user}
          on_close={() => set_dialog(null)}
          on_changed={after_change(shown_bill.id)}
          on_paid={on_paid}
          on_cancel={() => cancel(shown_bill)}
          on_receipt={(b) => print(b)}
          on_done={close_bill}
          reread={reread_bill}
          on_drawer_opened={() => set_dialog({ kind: "pay" })}
        />
      )}
    </section>
  );
}

interface BillDialogsProps {
  dialog: Dialog;
  bill: OrderDetail;
  others: OrderSummary[];
  user: User;
  on_close: () => void;
  on_changed: (b: OrderDetail) => void;
  on_paid: (r: PaymentResult) => void;
  on_cancel: () => void;
  on_receipt: (b: OrderDetail) => void;
  on_done: () => void;
  reread: () => Promise<unknown>;
  on_drawer_opened: () => void;
}

function BillDialogs(props: BillDialogsProps) {
  const { dialog, bill, others, user, on_close, on_changed, on_paid, on_cancel, on_receipt, on_done, reread, on_drawer_opened } = props;
  const money = use_money();
  switch (dialog.kind) {
    case "edit":
      return <EditOrderDialog bill={bill} on_saved={on_changed} on_close={on_close} />;
    case "void":
      return <VoidDialog role={user.role} bill={bill} line={dialog.line} on_done={on_changed} on_close={on_close} />;
    case "discount":
      return <DiscountDialog role={user.role} bill={bill} on_done={on_changed} on_close={on_close} />;
    case "split":
      return <SplitDialog bill={bill} others={others} on_done={on_changed} on_close={on_close} />;
    case "merge":
      return <MergeDialog bill={bill} others={others} on_done={on_changed} on_close={on_close} />;
    case "pay":
      return <PaymentDialog bill={bill} on_paid={on_paid} on_close={on_close} on_done={on_done} reread={reread} />;
    case "no-drawer":
      return <OpenDrawerDialog user={user} on_close={on_close} on_opened={on_drawer_opened} />;
    case "cancel":
      return (
        <Confirm
          question={`Cancel order #${bill.orderNo}? It has nothing on it.`}
          yes="Cancel order"
          on_yes={() => {
            on_close();
            on_cancel();
          }}
          on_no={on_close}
        />
      );
    case "paid": {
      const { change, changeUsd, order } = dialog.result;
      const parts = [change > 0 ? money(change) : "", changeUsd > 0 ? format_dollars(changeUsd) : ""].filter(Boolean);
      return (
        <Modal title="Paid in full" narrow on_close={on_done}>
          <p class="pay-change">{parts.length > 0 ? `Change to give: ${parts.join(" + ")}` : `Order #${order.orderNo} is paid.`}</p>
          <div class="actions">
            <button type="button" class="button" onClick={() => on_receipt(order)}>
              Print receipt
            </button>
            <button type="button" class="button primary" onClick={on_done}>
              Done
            </button>
          </div>
        </Modal>
      );
    }
    default:
      return null;
  }
}
