/*
 * Works out sales, stock cost and margin per menu item for a range of business days. Costs come
 * from the stock moves tied to order items, sales from the order items themselves, and the two are
 * matched by menu item id. Rows are rounded to cents before they are added up, so the totals agree
 * with the lines listed.
 */
#include "stock/margin_report.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"

namespace tapfold::server::api {
namespace {

constexpr int kMarginSpanDays = 1;

struct MarginRow {
    std::int64_t menu_item_id = 0;
    std::string name;
    std::int64_t sold = 0;
    double sales = 0, cost = 0, margin = 0;
    // Empty when the item has no recipe or its sales are not above zero; the JSON then carries
    // null.
    std::optional<double> margin_pct;
    bool has_recipe = false;
};

// Margin as a percentage of sales: sales of 8.00 at a cost of 2.00 give 75. Sales of zero or less
// have no percentage, which also avoids dividing by zero.
std::optional<double> margin_pct(double sales, double cost) {
    if (sales <= 0) return std::nullopt;
    return round_places((sales - cost) / sales * 100, 2);
}

}  // namespace

Result<Json> margin_report(db::Connection& c, const std::string& from, const std::string& to) {
    struct Cost {
        std::int64_t menu_item_id = 0;
        double cost = 0;
    };
    // Stock drawn by a sale is stored as a negative quantity, so the minus makes it a positive
    // cost and returns lower it: -3 and +1 at 2.00 give 4.00. The unit cost is the one on the
    // move, so later changes to the item's cost leave past days alone.
    const auto costs = TRY(db::read_all<Cost>(
        c,
        "SELECT oi.menu_item_id, -SUM(m.quantity * m.unit_cost) FROM stock_moves m "
        "JOIN order_items oi ON oi.id = m.order_item_id WHERE m.business_day BETWEEN ?1 AND ?2 "
        "AND m.kind IN ('SALE', 'SALE_RETURN') AND oi.menu_item_id IS NOT NULL GROUP BY oi.menu_item_id",
        [](const db::Statement& st) -> Result<Cost> {
            Cost r;
            return db::RowReader(st).read(r.menu_item_id).read(r.cost).finish(r);
        },
        from, to));
    std::unordered_map<std::int64_t, double> cost_of;
    for (const auto& r : costs) cost_of[r.menu_item_id] = r.cost;

    // These are the recipes as they stand now, whatever the range asked for.
    const auto with_recipe = TRY(db::read_all<std::int64_t>(
        c, "SELECT DISTINCT menu_item_id FROM recipe_lines",
        [](const db::Statement& st) { return db::read_int(st, 0); }));
    const std::set<std::int64_t> recipes(with_recipe.begin(), with_recipe.end());

    // An item whose quantities cancel out to zero gets no row. Where order lines carry different
    // names for one item, MAX picks the last in sort order.
    auto rows = TRY(db::read_all<MarginRow>(
        c,
        "SELECT i.menu_item_id, MAX(i.name), SUM(i.quantity), SUM(i.quantity * i.unit_price) FROM order_items i "
        "JOIN orders o ON o.id = i.order_id WHERE i.business_day BETWEEN ?1 AND ?2 AND i.menu_item_id IS NOT NULL "
        "AND o.status <> 'CANCELLED' GROUP BY i.menu_item_id HAVING SUM(i.quantity) <> 0",
        [](const db::Statement& st) -> Result<MarginRow> {
            MarginRow r;
            return db::RowReader(st).read(r.menu_item_id).read(r.name).read(r.sold).read(r.sales).finish(r);
        },
        from, to));
    double sales = 0, cost = 0, uncosted = 0;
    for (auto& r : rows) {
        const auto found = cost_of.find(r.menu_item_id);
        // Stock drawn in the range counts too, so an item whose recipe has since been emptied is
        // still treated as costed.
        r.has_recipe = recipes.contains(r.menu_item_id) || found != cost_of.end();
        r.sales = round_cents(r.sales);
        r.cost = found != cost_of.end() ? round_cents(found->second) : 0;
        r.margin = round_cents(r.sales - r.cost);
        if (r.has_recipe) r.margin_pct = margin_pct(r.sales, r.cost);
        // Without this split, uncosted sales would pass as pure margin: 100 sold at a cost of 30
        // beside 50 uncosted gives a margin of 70, not 120.
        if (r.has_recipe) {
            sales += r.sales;
            cost += r.cost;
        } else {
            uncosted += r.sales;
        }
    }
    // Sorted by the rounded sales, largest first.
    std::ranges::stable_sort(rows, [](const MarginRow& a, const MarginRow& b) { return a.sales > b.sales; });

    Json lines = Json::array();
    for (const auto& r : rows) {
        Json j;
        j["menuItemId"] = r.menu_item_id;
        j["name"] = r.name;
        j["sold"] = r.sold;
        j["sales"] = r.sales;
        j["cost"] = r.cost;
        j["margin"] = r.margin;
        j["marginPct"] = or_null(r.margin_pct);
        j["hasRecipe"] = r.has_recipe;
        lines.push_back(std::move(j));
    }
    sales = round_cents(sales);
    cost = round_cents(cost);
    Json j;
    j["from"] = from;
    j["to"] = to;
    j["lines"] = std::move(lines);
    j["sales"] = sales;
    j["cost"] = cost;
    j["margin"] = round_cents(sales - cost);
    j["marginPct"] = or_null(margin_pct(sales, cost));
    j["uncostedSales"] = round_cents(uncosted);
    return j;
}

Result<Json> get_stock_margin(ServerState& state, const StockRangeQuery& query) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto range = TRY(stock_report_range(c, query, kMarginSpanDays));
        return margin_report(c, range.from, range.to);
    });
}

}  // namespace tapfold::server::api
