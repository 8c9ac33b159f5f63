/*
 * Guards and closes bills, judging what is owed from freshly computed totals. The two settling
 * functions differ in one test: one closes whenever the balance is gone, the other first requires
 * that money was taken, then hands over to it.
 */
#include "orders/order_state.hpp"

#include <string>

#include "db/columns.hpp"
#include "menu/floor_records.hpp"

namespace tapfold::server::api {

Result<std::int64_t> require_open_order(db::Connection& conn, std::int64_t order_id) {
    auto st = TRY(db::maybe_first_row(conn, "SELECT order_no, status FROM orders WHERE id = ?1", order_id));
    if (!st) return fail(Error::not_found());
    std::int64_t order_no = 0;
    std::string status;
    TRY(db::RowReader(*st).read(order_no).read(status).finish());
    if (status != "OPEN") return fail(Error::bad_request("order #" + std::to_string(order_no) + " is already closed"));
    return order_no;
}

Result<BillTotals> settle_if_paid(db::Connection& conn, std::int64_t order_id) {
    const auto totals = TRY(bill_totals(conn, order_id));
    // Amounts are doubles, so a tiny remainder counts as settled: 0.004 closes the bill, 0.01
    // keeps it open.
    if (totals.balance > 0.005) return totals;
    TRY(conn.execute("UPDATE orders SET status = 'PAID', closed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                     order_id));
    // The status update has to come first, or this bill would still count as open at its table.
    if (const auto table = TRY(order_table_id(conn, order_id))) TRY(mark_table_for_cleaning_if_empty(conn, *table));
    return totals;
}

Result<BillTotals> settle_if_covered(db::Connection& conn, std::int64_t order_id) {
    const auto totals = TRY(bill_totals(conn, order_id));
    if (totals.paid <= 0.005) return totals;
    return settle_if_paid(conn, order_id);
}

Result<std::optional<std::int64_t>> order_table_id(db::Connection& conn, std::int64_t order_id) {
    auto st = TRY(db::maybe_first_row(conn, "SELECT table_id FROM orders WHERE id = ?1", order_id));
    if (!st) return std::optional<std::int64_t>{};
    return db::read_opt_int(*st, 0);
}

}  // namespace tapfold::server::api
