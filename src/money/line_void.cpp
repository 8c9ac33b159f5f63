/*
 * Takes part or all of a sent line back off an open bill by adding a negative row beside it.
 * check_void is handed to the approval step and runs again inside the write transaction, because
 * the bill can change in between. The row, the stock, the station's ticket, the audit line and the
 * client reference are then written together, so a refusal at any step leaves none of them behind.
 * Slips are printed once that transaction has committed.
 */
#include "money/line_void.hpp"

#include <vector>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "money/approved_change.hpp"
#include "orders/bill_totals.hpp"
#include "orders/order_detail.hpp"
#include "orders/order_input.hpp"
#include "orders/order_lines.hpp"
#include "orders/order_state.hpp"
#include "orders/orders.hpp"
#include "rounds/station_tickets.hpp"
#include "stations/print_handoff.hpp"
#include "stock/sale_draw.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kVoidWrite = "void";

struct VoidTarget {
    std::int64_t order_no = 0;
    ItemLine line;
};

// The refusals no manager's PIN could fix: the bill, the line, the quantity.
Result<VoidTarget> check_void(db::Connection& c, std::int64_t order_id, const VoidInput& in) {
    const auto order_no = TRY(require_open_order(c, order_id));
    auto line = TRY(find_item_line(c, order_id, in.item_id));
    if (!line) return fail(Error::not_found());
    // A zero or negative quantity must stop here: it is negated on insert, so -2 would add two to
    // the bill. With 3 still live, 1 to 3 pass and 4 is refused.
    if (in.quantity < 1 || in.quantity > line->live_quantity)
        return fail(Error::bad_request("only " + std::to_string(line->live_quantity) + " " + line->name +
                                       " left on this bill to void"));
    return VoidTarget{order_no, std::move(*line)};
}

// Carries the slips out of the transaction, so that printing can wait for the commit.
struct VoidDone {
    Json detail;
    std::vector<std::int64_t> slips_to_print;
};

Result<VoidDone> write_void(db::Connection& c, const Actor& actor, const Approver& approver, std::int64_t id,
                            const VoidInput& in, const std::string& reason) {
    // Comes before check_void, since the first sending may have used up the live quantity and a
    // resend would then be refused. The empty slip list keeps the station from getting a second
    // slip.
    if (TRY(find_resent_write(c, in.client_ref, kVoidWrite, id))) return VoidDone{to_json(TRY(load_order_detail(c, id))), {}};
    const auto target = TRY(check_void(c, id, in));
    const auto& line = target.line;
    const auto day = TRY(current_business_day(c));
    // Copies the line's own unit price, so the sum over the rows drops by what was charged:
    // voiding 2 of 3 at 50 adds -2 x 50 and takes 150 down to 50.
    TRY(c.execute_cached(
        "INSERT INTO order_items (order_id, kind, menu_item_id, name, station_id, quantity, unit_price, modifiers, "
        "voids_item_id, void_reason, approved_by, added_by, business_day) "
        "VALUES (?1, 'VOID', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        id, line.menu_item_id, line.name, line.station_id, -in.quantity, line.unit_price, line.modifiers, line.id,
        reason, approver.id, actor.id, day));
    // Read before the stock and ticket steps, whose own inserts on this connection would change
    // it.
    const auto void_id = c.last_insert_rowid();
    // Unless told otherwise, stock comes back only for what the station hasn't started.
    if (in.return_to_stock.value_or(line.status == "NEW"))
        TRY(return_voided_stock(c, actor, {.voided_item_id = line.id, .void_item_id = void_id, .quantity = in.quantity},
                                day));
    const auto slip = TRY(make_void_ticket(c, actor, id, line.id, void_id, day));
    // Checked after the writes so that its refusal takes the row, the stock and the slip back.
    if (TRY(bill_totals(c, id)).balance < -0.005)
        return fail(Error::bad_request("that would leave the bill below what has already been paid — void a payment first"));
    TRY(settle_if_covered(c, id));
    TRY(write_audit(c, actor, "orders", "void",
                    "Voided " + std::to_string(in.quantity) + " x " + line.name + " on order #" +
                        std::to_string(target.order_no) + " — " + reason + " (approved by " + approver.name + ")",
                    id));
    TRY(record_client_request(c, in.client_ref, kVoidWrite, id, void_id));
    VoidDone done{to_json(TRY(load_order_detail(c, id))), {}};
    if (slip) done.slips_to_print.push_back(*slip);
    return done;
}

}  // namespace

Result<Json> post_orders_by_id_void(ServerState& state, const Actor& actor, const HttpRequest& request, std::int64_t id,
                                    const VoidInput& in) {
    const auto reason = TRY(require_reason(in.reason));
    const auto approver = TRY(approve_bill_change(state, actor, request, id, in.client_ref, kVoidWrite, in.approval,
                                                  [&](db::Connection& c) { return check_void(c, id, in); }));
    if (!approver) return get_orders_by_id(state, id);  // a resend: the bill as it is
    auto done = TRY(db::write_tx(state.pool, [&](db::Connection& c) { return write_void(c, actor, *approver, id, in, reason); }));
    // Reached only when the write succeeded, so a void that was rolled back prints nothing.
    print_after_commit(state, std::move(done.slips_to_print));
    return std::move(done.detail);
}

}  // namespace tapfold::server::api
