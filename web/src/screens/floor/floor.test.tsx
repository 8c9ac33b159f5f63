import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import type { User } from "../../app/session";
import { answer_lost, changes, fake_server } from "../../test_server";
import { test_root } from "../../test_dom";
import {
  bills_summary,
  chosen_area,
  is_drag,
  new_table_spot,
  held_position,
  short_age,
  status_counts,
  type Area,
  type DiningTable,
  type FloorPlan,
  type TableBill,
} from "./floor";
import { TablePanel } from "./TablePanel";

const NOW = Date.parse("2026-03-01T21:00:00Z");
const ago = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();

const area = (id: number, active = true): Area => ({ id, name: `Area ${id}`, sort: id, active, barId: null, barName: null });
const bill = (id: number, balance: number, opened_minutes_ago: number, covers = 2): TableBill => ({
  id, orderNo: id, covers, openedBy: "Sam", openedAt: ago(opened_minutes_ago), billRequested: false, total: balance, balance,
});
const table = (id: number, change: Partial<DiningTable> = {}): DiningTable => ({
  id, areaId: 1, name: `T${id}`, seats: 4, shape: "SQUARE", x: 50, y: 50, waiterId: null, waiterName: null,
  needsCleaning: false, active: true, status: "FREE", bills: [], booking: null, ...change,
});

describe("the floor's sums and places", () => {
  it.each([
    [0, "0m"],
    [45, "45m"],
    [65, "1h05"],
    [-3, "0m"],
  ])("shows a bill opened %i minutes ago as %s", (minutes, shown) => expect(short_age(ago(minutes), NOW)).toBe(shown));

  it("falls back to the first area in use when the stored one was taken out of use", () => {
    const in_use = [area(1), area(2), area(3, false)].filter((a) => a.active);
    expect(chosen_area(in_use, "2")?.id).toBe(2);
    expect(chosen_area(in_use, "3")?.id).toBe(1);
    expect(chosen_area(in_use, null)?.id).toBe(1);
    expect(chosen_area([], "1")).toBeNull();
  });

  it("sums a table's two bills, with the oldest bill's age", () => {
    const s = bills_summary([bill(1, 100, 20), bill(2, 50.5, 70, 3)])!;
    expect(s).toMatchObject({ balance: 150.5, guests: 5, count: 2 });
    expect(short_age(s.oldest, NOW)).toBe("1h10");
  });

  it("counts only tables on the floor in the legend", () => {
    const counts = status_counts([table(1, { status: "OCCUPIED" }), table(2), table(3, { status: "OCCUPIED", active: false })]);
    expect(counts).toEqual([["FREE", 1], ["RESERVED", 0], ["OCCUPIED", 1], ["BILL", 0], ["CLEANING", 0]]);
  });

  it("takes a press that travelled 6 pixels or less for a tap, and keeps a dragged table off the plan's edges", () => {
    expect(is_drag(3, 2)).toBe(false);
    expect(is_drag(-4, 3)).toBe(true);
    const box = { left: 100, top: 50, width: 800, height: 500 };
    const point = { x: 0, y: 0 };
    const dot = { width: 0, height: 0 };
    expect(held_position(1000, 20, point, dot, box)).toEqual({ x: 97, y: 5 });
    expect(held_position(0, 600, point, dot, box)).toEqual({ x: 3, y: 95 });
    expect(held_position(333, 177, point, dot, box)).toEqual({ x: 29.1, y: 25.4 });
  });

  it.each([
    [{ x: 10, y: 40 }, 460, 300],
    [{ x: 90, y: 8 }, 540, 268],
  ])("keeps a table of 100 × 80 held at %j where it is held: the pointer at %i, %i puts it in the plan's middle", (held, x, y) => {
    const box = { left: 100, top: 50, width: 800, height: 500 };
    expect(held_position(x, y, held, { width: 100, height: 80 }, box)).toEqual({ x: 50, y: 50 });
  });

  it.each([
    [0, { x: 12, y: 15 }],
    [5, { x: 87, y: 15 }],
    [6, { x: 12, y: 37 }],
  ])("puts a new table in an area with %i tables at %j", (n, spot) => expect(new_table_spot(n)).toEqual(spot));
});

const server = fake_server();
const page = test_root();
const WAITER: User = { id: 5, name: "Sam", role: "WAITER", canEditPrices: false, defaultPin: false };
const MANAGER: User = { ...WAITER, id: 2, name: "Mariama", role: "MANAGER" };
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (text: string) => act(() => page.button(text).click());

describe("a table's panel", () => {
  const plan = (tables: DiningTable[]): FloorPlan => ({ areas: [area(1)], tables, staff: [{ id: 5, name: "Sam" }] });
  let reads = 0;
  const draw = (p: FloorPlan, user: User) =>
    page.draw(<TablePanel table={p.tables[0]} plan={p} user={user} now={NOW} on_close={() => {}} on_changed={() => reads++} />);

  it("joins each of its bills in turn onto the other table's first bill", async () => {
    const p = plan([table(1, { bills: [bill(11, 10, 5), bill(12, 20, 5)] }), table(2, { bills: [bill(21, 30, 5), bill(22, 1, 5)] }), table(3)]);
    server.routes["POST /api/orders/11/merge"] = () => ({ id: 21 });
    server.routes["POST /api/orders/12/merge"] = () => ({ id: 21 });
    draw(p, WAITER);
    await click("Join another table");
    // only tables with a bill are offered, with what they owe
    expect([...page.el.querySelectorAll(".chip")].map((c) => c.textContent)).toEqual(["T2 · Le31"]);
    await click("T2 · Le31");
    await settle();
    expect(changes(server.sent).map((s) => [s.url, s.body])).toEqual([
      ["/api/orders/11/merge", { intoOrderId: 21, clientRef: expect.any(String) }],
      ["/api/orders/12/merge", { intoOrderId: 21, clientRef: expect.any(String) }],
    ]);
    expect(reads).toBeGreaterThan(0);
  });

  it("shows a refused move's sentence and reads the plan again", async () => {
    const p = plan([table(1, { bills: [bill(11, 10, 5)] }), table(2)]);
    server.routes["POST /api/floor/tables/1/move"] = () => new Response(JSON.stringify({ error: "bad request: choose a different table" }), { status: 400 });
    reads = 0;
    draw(p, WAITER);
    await click("Move to another table");
    await click("T2");
    await settle();
    expect(page.el.querySelector("p.error")!.textContent).toBe("choose a different table");
    expect(reads).toBe(1);
  });

  it.each([
    ["a move", "Move to another table", "T2", "POST /api/floor/tables/1/move", "Moving the party at T1 to T2 went through"],
    ["a join", "Join another table", "T2 · Le30", "POST /api/orders/11/merge", "Joining bill #11 of T1 onto T2's bill went through"],
  ])("says %s whose answer was lost went through, in place of the failure, once the phone finds it recorded", async (_, open, choose, route, news) => {
    const p = plan([table(1, { bills: [bill(11, 10, 5)] }), table(2, { bills: [bill(21, 30, 5)] })]);
    const main = answer_lost(server, route, p);
    reads = 0;
    draw(p, WAITER);
    await click(open);
    await click(choose);
    await settle();
    expect(page.el.querySelector("p.error")!.textContent).toBe("Can't reach the main computer.");
    main.asks_answer();
    await vi.waitFor(() => expect(page.el.querySelector(".write-note")?.textContent).toBe(news));
    expect(page.el.querySelector("p.error")).toBeNull();
    expect([main.taken.size, reads]).toEqual([1, 2]);
  });

  it("offers no move or join without a bill, and the waiter choice only to managers", () => {
    const p = plan([table(1, { needsCleaning: true, status: "CLEANING" }), table(2)]);
    draw(p, WAITER);
    const buttons = () => [...page.el.querySelectorAll("button")].map((b) => b.textContent);
    expect(buttons()).toEqual(["Seat guests", "It's clean"]);
    expect(page.field("Waiter for this table")).toBeNull();
    draw(p, MANAGER);
    expect(page.field("Waiter for this table")).not.toBeNull();
  });
});
