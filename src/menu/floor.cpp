/*
 * Builds the floor plan from separate reads and carries out the two actions taken on it. Cleaning
 * and moving do their checks and writes in one write transaction, then read the active plan anew
 * for the answer. A move also records its client reference, which lets a repeated request skip the
 * writes and still get the plan.
 */
#include "menu/floor.hpp"

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/bill_totals.hpp"
#include "orders/order_input.hpp"

namespace tapfold::server::api {
namespace {

// Used both to record a move and to find it again, so the two must stay the same text.
constexpr std::string_view kTableMoveWrite = "table.move";

// A move recorded under this reference before, to the same table: the resend moves nothing.
// The reference is recorded against the first bill it moved, so that bill names the write.
Result<bool> move_was_resent(db::Connection& c, const std::optional<std::string>& ref, std::int64_t to) {
    const auto first_bill = TRY(find_client_request(c, ref, {kTableMoveWrite}));
    if (!first_bill) return false;
    const auto earlier = TRY(find_resent_write(c, ref, kTableMoveWrite, *first_bill));
    // A reference first used to move to table 7 and sent again for table 9 is refused, not taken
    // as a resend.
    if (earlier && earlier->result_id != to) return fail(Error::bad_request("that request was sent for another table"));
    return earlier.has_value();
}

// The plan that cleaning and moving answer with: active areas and tables, whatever the
// screen asked for before.
Result<Json> active_plan(ServerState& state) {
    return db::with_conn(state.pool, [](db::Connection& c) -> Result<Json> {
        return to_json(TRY(load_floor_plan(c, false)));
    });
}

}  // namespace

Result<FloorPlan> load_floor_plan(db::Connection& conn, bool include_inactive) {
    FloorPlan plan;
    plan.areas = TRY(read_areas(conn, include_inactive));
    auto bills = TRY(read_open_table_bills(conn));
    for (auto& [table, list] : bills)
        for (auto& bill : list) {
            // Totals are filled in here, while the bills are still grouped; apply_table_status
            // below moves them into their tables.
            const auto totals = TRY(bill_totals(conn, bill.id));
            bill.total = totals.total;
            bill.balance = totals.balance;
        }
    const auto today = TRY(current_business_day(conn));
    auto bookings = TRY(read_table_bookings(conn, today));
    plan.tables = TRY(read_tables(conn, include_inactive));
    apply_table_status(plan.tables, std::move(bills), std::move(bookings));
    plan.staff = TRY(read_id_names(conn, kFloorStaffSql));
    return plan;
}

Result<Json> get_floor(ServerState& state, const FloorQuery& query) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        return to_json(TRY(load_floor_plan(c, query.all)));
    });
}

Result<Json> post_floor_tables_by_id_clean(ServerState& state, std::int64_t id) {
    TRY(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        // The UPDATE in mark_table_clean succeeds even when no row matches, so an unknown id has
        // to be caught here.
        if (!TRY(table_name(c, id))) return fail(Error::not_found());
        return mark_table_clean(c, id);
    }));
    return active_plan(state);
}

Result<Json> post_floor_tables_by_id_move(ServerState& state, const Actor& actor, std::int64_t id,
                                          const MoveTableInput& in) {
    const auto to = in.to_table_id;
    if (to == id) return fail(Error::bad_request("choose a different table"));
    TRY(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        // This comes before the other checks: after the first move the old table has no open bill,
        // so a resend would otherwise fail below.
        if (TRY(move_was_resent(c, in.client_ref, to))) return {};
        const auto from_name = TRY(table_name(c, id));
        if (!from_name) return fail(Error::not_found());
        const auto to_name = TRY(active_table_name(c, to));
        if (!to_name) return fail(Error::bad_request("that table isn't on the floor plan"));
        // Read before the UPDATE, after which no open order names the old table any more.
        const auto first_bill = TRY(db::read_first_int(
            c, "SELECT id FROM orders WHERE table_id = ?1 AND status = 'OPEN' ORDER BY id LIMIT 1", id));
        const auto moved = TRY(c.execute(
            "UPDATE orders SET table_id = ?1, label = ?2 WHERE table_id = ?3 AND status = 'OPEN'", to, *to_name, id));
        if (moved == 0) return fail(Error::bad_request("there is no open bill at " + *from_name));
        // Must follow the UPDATE, since the flag is raised only when no open bill is left at the
        // table.
        TRY(mark_table_for_cleaning_if_empty(c, id));
        TRY(mark_table_clean(c, to));
        TRY(write_audit(c, actor, "orders", "table.move",
                        "Moved " + std::to_string(moved) + " bill(s) from " + *from_name + " to " + *to_name, to));
        // The fallback 0 is not reached: moved is above zero here, so the earlier SELECT, with the
        // same condition, found a bill.
        return record_client_request(c, in.client_ref, kTableMoveWrite, first_bill.value_or(0), to);
    }));
    return active_plan(state);
}

}  // namespace tapfold::server::api
