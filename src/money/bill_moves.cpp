/*
 * Splits, merges and cancels open bills, each inside one write transaction. Each handler first
 * looks for an earlier write under the same client reference, then requires the bills to be open,
 * moves lines where there are any to move, and checks the money. Some refusals come after rows
 * have been written and count on the transaction undoing them. The audit entry and the client
 * reference are written last, so a refused request isn't remembered as done. The answer is read
 * back from the database.
 */
#include "money/bill_moves.hpp"

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "menu/floor_records.hpp"
#include "orders/bill_totals.hpp"
#include "orders/order_detail.hpp"
#include "orders/order_input.hpp"
#include "orders/order_lines.hpp"
#include "orders/order_state.hpp"

namespace tapfold::server::api {
namespace {

// The kind is part of the key a resend is looked up by, so the lookup and the record of one
// operation must use the same text.
constexpr std::string_view kSplitWrite = "split";
constexpr std::string_view kMergeWrite = "merge";
constexpr std::string_view kCancelWrite = "cancel";

Error choose_different_bill() { return Error::bad_request("choose a different bill"); }

// The split's answer, also of its resend: both bills as they are now.
Result<Json> split_answer(db::Connection& c, std::int64_t from, std::int64_t to) {
    // Each read first: leaving a braced list half-built on an error leaks what it holds.
    const auto from_bill = TRY(load_order_detail(c, from));
    const auto to_bill = TRY(load_order_detail(c, to));
    return Json{{"from", to_json(from_bill)}, {"to", to_json(to_bill)}};
}

}  // namespace

// The source must exist: for an unknown id the SELECT yields no row and nothing is inserted. The
// split makes sure of this with require_open_order. Rates are copied from the source row, so moved
// lines keep the service and tax terms they were ordered under.
Result<NewBill> insert_split_order(db::Connection& c, const Actor& actor, std::int64_t from_order_id,
                                   std::string_view business_day) {
    const auto order_no = TRY(next_counter(c, "order"));
    TRY(c.execute("INSERT INTO orders (order_no, kind, label, covers, note, business_day, opened_by, service_rate, "
                  "tax_rate, tax_inclusive, table_id, bar_id) "
                  "SELECT ?1, kind, label, 0, '', ?2, ?3, service_rate, tax_rate, tax_inclusive, table_id, bar_id "
                  "FROM orders WHERE id = ?4",
                  order_no, business_day, actor.id, from_order_id));
    return NewBill{c.last_insert_rowid(), order_no};
}

Result<Json> post_orders_by_id_split(ServerState& state, const Actor& actor, std::int64_t id, const SplitInput& in) {
    std::vector<MoveLine> lines;
    // Zero quantities are dropped here, so a form that sends all its lines with most at 0 works,
    // and one with nothing but zeros is refused before a transaction starts.
    for (const auto& l : in.items)
        if (l.quantity != 0) lines.push_back(l);
    if (lines.empty()) return fail(Error::bad_request("choose what to move to the other bill"));
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Must come before require_open_order: the first split may have closed this bill as paid,
        // and its resend would then be refused. If no result id was recorded, the source stands in
        // for the second bill.
        if (const auto earlier = TRY(find_resent_write(c, in.client_ref, kSplitWrite, id)))
            return split_answer(c, id, earlier->result_id.value_or(id));
        const auto from_no = TRY(require_open_order(c, id));
        const auto day = TRY(current_business_day(c));
        NewBill to;
        if (in.to_order_id) {
            if (*in.to_order_id == id) return fail(choose_different_bill());
            to = {*in.to_order_id, TRY(require_open_order(c, *in.to_order_id))};
        } else {
            to = TRY(insert_split_order(c, actor, id, day));
        }
        std::vector<std::string> moved;
        // Lines move one by one in the order sent. If a later one fails, the earlier moves and a
        // newly opened bill are undone with it.
        for (const auto& l : lines) moved.push_back(TRY(move_order_line(c, actor, id, l.item_id, l.quantity, to.id, day)));
        const auto totals = TRY(bill_totals(c, id));
        // The totals are read after the moves, so they show what stays behind. With 50.00 paid and
        // 30.00 left the balance is -20.00 and the split is refused; half a cent of slack lets
        // floating-point noise through.
        if (totals.balance < -0.005)
            return fail(Error::bad_request("that would leave this bill below what has already been paid on it"));
        const auto stored_discount =
            TRY(db::read_real(TRY(db::first_row(c, "SELECT discount_amount FROM orders WHERE id = ?1", id)), 0));
        // The stored discount is compared with the one the totals now grant. Stored 20.00 against
        // 15.00 in the totals is refused, so the split doesn't quietly shrink a discount.
        if (stored_discount > totals.discount + 0.005)
            return fail(Error::bad_request(
                "this bill has a discount bigger than what would be left — change the discount first"));
        TRY(settle_if_covered(c, id));
        TRY(write_audit(c, actor, "orders", "split",
                        "Moved from order #" + std::to_string(from_no) + " to #" + std::to_string(to.order_no) + ": " +
                            joined(moved),
                        id));
        TRY(record_client_request(c, in.client_ref, kSplitWrite, id, to.id));
        return split_answer(c, id, to.id);
    });
}

Result<Json> post_orders_by_id_merge(ServerState& state, const Actor& actor, std::int64_t id, const MergeInput& in) {
    if (in.into_order_id == id) return fail(choose_different_bill());
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // The first merge left this bill CANCELLED, so a resend has to be recognised before the
        // open check.
        if (const auto earlier = TRY(find_resent_write(c, in.client_ref, kMergeWrite, id)))
            return to_json(TRY(load_order_detail(c, earlier->result_id.value_or(in.into_order_id))));
        const auto from_no = TRY(require_open_order(c, id));
        const auto into_no = TRY(require_open_order(c, in.into_order_id));
        const auto totals = TRY(bill_totals(c, id));
        // A merge moves lines only. A payment or a discount would stay behind on the closed bill,
        // so either one stops it.
        if (totals.paid > 0.005)
            return fail(Error::bad_request("money has been paid on order #" + std::to_string(from_no) +
                                           " — merge the other bill into it instead"));
        if (totals.discount > 0.005)
            return fail(Error::bad_request("order #" + std::to_string(from_no) + " has a discount — remove it before merging"));
        const auto day = TRY(current_business_day(c));
        std::vector<std::string> moved;
        // Lines with nothing live, such as fully voided ones, are skipped. An empty bill can still
        // be merged; the audit then says "nothing on it".
        for (const auto& [item_id, live] : TRY(live_order_lines(c, id)))
            if (live > 0) moved.push_back(TRY(move_order_line(c, actor, id, item_id, live, in.into_order_id, day)));
        const auto table = TRY(order_table_id(c, id));
        TRY(c.execute("UPDATE orders SET status = 'CANCELLED', merged_into_id = ?1, "
                      "closed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?2",
                      in.into_order_id, id));
        // Guests are added up: 2 merged into 3 makes 5. The source keeps its own count.
        TRY(c.execute("UPDATE orders SET covers = covers + (SELECT covers FROM orders WHERE id = ?1) WHERE id = ?2", id,
                      in.into_order_id));
        // Comes after the source is closed, so this bill no longer counts as open when the table
        // is looked at.
        if (table) TRY(mark_table_for_cleaning_if_empty(c, *table));
        TRY(write_audit(c, actor, "orders", "merge",
                        "Merged order #" + std::to_string(from_no) + " into #" + std::to_string(into_no) + ": " +
                            (moved.empty() ? "nothing on it" : joined(moved)),
                        in.into_order_id));
        TRY(record_client_request(c, in.client_ref, kMergeWrite, id, in.into_order_id));
        return to_json(TRY(load_order_detail(c, in.into_order_id)));
    });
}

Result<Json> post_orders_by_id_cancel(ServerState& state, const Actor& actor, std::int64_t id,
                                      const ClientRefInput& ref) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        if (TRY(find_resent_write(c, ref.client_ref, kCancelWrite, id))) return to_json(TRY(load_order_detail(c, id)));
        const auto order_no = TRY(require_open_order(c, id));
        // Adds up the quantities of all the order's rows, so 2 ordered and -2 taken off again give
        // 0. COALESCE makes a bill without rows 0 too.
        const auto rows_sum =
            TRY(c.query_int("SELECT COALESCE(sum(quantity), 0) FROM order_items WHERE order_id = ?1", id));
        const auto totals = TRY(bill_totals(c, id));
        if (rows_sum != 0) return fail(Error::bad_request("void the items on this order before cancelling it"));
        if (totals.paid > 0.005)
            return fail(Error::bad_request("money has been paid on this order — a manager must void the payment first"));
        TRY(c.execute("UPDATE orders SET status = 'CANCELLED', closed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                      "WHERE id = ?1",
                      id));
        TRY(write_audit(c, actor, "orders", "cancel", "Cancelled order #" + std::to_string(order_no), id));
        // No result id is recorded, as a resent cancel is answered with this same bill.
        TRY(record_client_request(c, ref.client_ref, kCancelWrite, id));
        return to_json(TRY(load_order_detail(c, id)));
    });
}

}  // namespace tapfold::server::api
