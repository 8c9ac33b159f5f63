/*
 * Gathers the figures of the current business day into one Dashboard and cuts them to what the
 * caller's role may see. get_dashboard runs on a single connection: it fixes the business day
 * first, since the later day queries filter on it, then reads the open bills and the caller's own
 * takings. Managers and admins get a further block from add_manager_figures, while the kitchen has
 * its money figures blanked. A failed read ends the request with that error, so no half-filled
 * view goes out.
 */
#include "reports/dashboard.hpp"

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/bill_totals.hpp"

namespace tapfold::server::api {
namespace {

bool sees_manager_figures(Role role) { return role == Role::ADMIN || role == Role::MANAGER; }

// The query must be an aggregate without GROUP BY: that gives exactly one row even when nothing
// matches, so a quiet day reads as a count of 0.
Result<TakingsLine> single_line(db::Connection& c, std::string_view sql, std::string_view day) {
    auto st = TRY(db::first_row(c, sql, day));
    return read_takings_line(st);
}

Result<void> add_manager_figures(db::Connection& c, Dashboard& d) {
    // GROUP BY 1 groups on the label expression, so there is one line per label. SUM needs no
    // COALESCE here, because a label without rows gives no line at all.
    static const std::string takings_sql = std::string("SELECT ").append(kMethodLabelSql).append(
        ", count(*), SUM(amount) FROM drawer_money WHERE business_day = ?1 AND voided = 0 GROUP BY 1 ORDER BY 1");
    const auto& day = d.business_day;
    d.takings = TRY(takings_lines(c, takings_sql, day));
    d.takings_total = total_of(*d.takings);
    d.paid_orders = TRY(db::read_count(c, "SELECT count(*) FROM orders WHERE business_day = ?1 AND status = 'PAID'", day));
    // VOID rows count by their own day, whatever became of the bill; their quantities are negative.
    d.voids = TRY(single_line(c,
                              "SELECT 'voids', count(*), COALESCE(-SUM(quantity * unit_price), 0) FROM order_items "
                              "WHERE kind = 'VOID' AND business_day = ?1",
                              day));
    // A discount on a cancelled bill is left out, while one on a bill still open already counts.
    d.discounts = TRY(single_line(c,
                                  "SELECT 'discounts', count(*), COALESCE(SUM(discount_amount), 0) FROM orders "
                                  "WHERE business_day = ?1 AND discount_amount > 0 AND status <> 'CANCELLED'",
                                  day));
    d.stock = TRY(stock_dashboard(c));
    return {};
}

}  // namespace

Json to_json(const Dashboard& d) {
    Json j;
    j["businessDay"] = d.business_day;
    j["openOrders"] = d.open_orders;
    j["openOwed"] = d.open_owed;
    j["myOpenOrders"] = d.my_open_orders;
    j["myTakings"] = json_list(d.my_takings);
    // Figures the role may not see keep their key and go out as null, which sets them apart from a
    // real 0.
    j["takings"] = d.takings ? json_list(*d.takings) : Json(nullptr);
    j["takingsTotal"] = or_null(d.takings_total);
    j["paidOrders"] = or_null(d.paid_orders);
    j["voids"] = d.voids ? to_json(*d.voids) : Json(nullptr);
    j["discounts"] = d.discounts ? to_json(*d.discounts) : Json(nullptr);
    j["stock"] = d.stock ? to_json(*d.stock) : Json(nullptr);
    return j;
}

Result<OpenOrdersOwed> open_orders_owed(db::Connection& c, std::optional<std::int64_t> opener) {
    // No business-day filter: tabs carried on from earlier nights count too.
    const auto ids = TRY(db::read_all<std::int64_t>(
        c, "SELECT id FROM orders WHERE status = 'OPEN' AND (?1 IS NULL OR opened_by = ?1)",
        [](const db::Statement& st) { return db::read_int(st, 0); }, opener));
    double owed = 0;
    // One bill_totals call per open bill, so the cost grows with the number of bills. The sum is
    // rounded once, at the end.
    for (const auto id : ids) owed += TRY(bill_totals(c, id)).balance;
    return OpenOrdersOwed{static_cast<std::int64_t>(ids.size()), round_cents(owed)};
}

Result<Json> get_dashboard(ServerState& state, const Actor& actor) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        Dashboard d;
        d.business_day = TRY(current_business_day(c));
        const auto all = TRY(open_orders_owed(c, std::nullopt));
        d.open_orders = all.count;
        d.open_owed = all.owed;
        // Only the count is kept; the caller's own balance sum is dropped.
        d.my_open_orders = TRY(open_orders_owed(c, actor.id)).count;
        static const std::string mine_sql = std::string("SELECT ").append(kMethodLabelSql).append(
            ", count(*), SUM(amount) FROM drawer_money WHERE business_day = ?1 AND voided = 0 AND taken_by = ?2 "
            "GROUP BY 1 ORDER BY 1");
        d.my_takings = TRY(takings_lines(c, mine_sql, d.business_day, actor.id));
        if (sees_manager_figures(actor.role)) {
            TRY(add_manager_figures(c, d));
        } else if (actor.role == Role::KITCHEN) {
            // The kitchen sees how many bills are open, never money.
            d.my_takings.clear();
            // Unlike the manager figures this one isn't optional, so the kitchen gets 0 rather
            // than null, whatever is owed.
            d.open_owed = 0;
        }
        return to_json(d);
    });
}

}  // namespace tapfold::server::api
