/*
 * Sums the lines of PAID bills over a range of business days into item, category and
 * food/drinks/other tables, and finds the active menu items that sold least. One query gives the
 * groups, which feed two maps: one keyed by name and category for the tables, one keyed by menu
 * item id for the slow movers. The overall total comes from the unrounded sums, and the shares are
 * taken from it once it is rounded. Category and split rows are added up afterwards from the
 * finished item rows.
 */
#include "reports/items_report.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {
namespace {

// Stands in for a missing category name in both the item table and the slow movers, so the two
// agree.
constexpr std::string_view kNoCategory = "No category";
constexpr std::size_t kSlowMovers = 15;

struct Tally {
    std::int64_t quantity = 0;
    double sales = 0;
};
// The group is set once, when the entry is made; sold keeps growing with each further row of the
// same key.
struct ItemTally {
    Tally sold;
    std::string group;
};

// Station kinds make the split: the kitchen and the grill cook food, the bar pours drinks.
std::string group_of(const std::optional<std::string>& station_kind) {
    // An empty optional equals none of these words, so a line without a known station ends up in
    // OTHER.
    if (station_kind == "KITCHEN" || station_kind == "GRILL") return "FOOD";
    if (station_kind == "BAR") return "DRINKS";
    return "OTHER";
}

// Percent of the total with one decimal; 0 when there is no total to share.
double share_of(double sales, double total) {
    // Less than half a cent either way counts as no total, which also keeps the division away from
    // zero.
    if (std::fabs(total) < 0.005) return 0;
    // Scaling by 1000 before rounding and dividing by 10 after leaves one decimal: 12.5 of 80
    // gives 156.25, rounded to 156, so 15.6.
    return std::round(sales / total * 1000) / 10 + 0.0;  // + 0.0: never a negative zero
}

// A menu item sold under two names or at two stations gives several of these with the same id. The
// sales are not rounded yet.
struct SoldGroup {
    std::string name;
    std::optional<std::int64_t> menu_item_id;
    std::optional<std::string> category, station_kind;
    std::int64_t quantity = 0;
    double sales = 0;
};

// The range's lines summed per menu item, station and name in one pass, and only then given
// their category and station kind: the item table and the slow movers both come from it.
Result<std::vector<SoldGroup>> read_sold(db::Connection& c, const ReportDays& days) {
    // The LEFT JOINs keep lines whose menu item, category or station can't be found, so their
    // sales still count. The day tested is the bill's, not the line's, and BETWEEN works on the
    // text because "YYYY-MM-DD" sorts in date order.
    return db::read_all<SoldGroup>(
        c,
        "SELECT g.name, g.menu_item_id, mc.name, s.kind, g.quantity, g.sales FROM (SELECT i.name, i.menu_item_id, "
        "i.station_id, SUM(i.quantity) AS quantity, SUM(i.quantity * i.unit_price) AS sales FROM order_items i "
        "JOIN orders o ON o.id = i.order_id WHERE o.status = 'PAID' AND o.business_day BETWEEN ?1 AND ?2 "
        "GROUP BY i.menu_item_id, i.station_id, i.name) g LEFT JOIN menu_items m ON m.id = g.menu_item_id "
        "LEFT JOIN menu_categories mc ON mc.id = m.category_id LEFT JOIN stations s ON s.id = g.station_id",
        [](const db::Statement& st) -> Result<SoldGroup> {
            SoldGroup g;
            // The reads must stay in the order of the SELECT's columns.
            return db::RowReader(st).read(g.name).read(g.menu_item_id).read(g.category).read(g.station_kind)
                .read(g.quantity).read(g.sales).finish(g);
        },
        days.from, days.to);
}

// The active menu items that sold least (none sold counts as 0), then by name.
Result<std::vector<SlowMover>> slow_movers(db::Connection& c, const std::map<std::int64_t, std::int64_t>& sold) {
    struct MenuItem {
        std::int64_t id = 0;
        SlowMover row;
    };
    // Starts from the menu rather than from the sales, so items that sold nothing come back too,
    // with the default quantity of 0.
    const auto menu = TRY(db::read_all<MenuItem>(
        c,
        "SELECT m.id, m.name, COALESCE(mc.name, ?1), m.price FROM menu_items m "
        "LEFT JOIN menu_categories mc ON mc.id = m.category_id WHERE m.active = 1",
        [](const db::Statement& st) -> Result<MenuItem> {
            MenuItem m;
            return db::RowReader(st).read(m.id).read(m.row.name).read(m.row.category).read(m.row.price).finish(m);
        },
        kNoCategory));
    std::vector<SlowMover> rows;
    for (const auto& m : menu) {
        rows.push_back(m.row);
        if (const auto it = sold.find(m.id); it != sold.end()) rows.back().quantity = it->second;
    }
    // The name decides between equal quantities, which matters at the cut below: of 40 unsold
    // items, the first fifteen by name stay.
    std::ranges::stable_sort(rows, [](const SlowMover& a, const SlowMover& b) {
        return a.quantity != b.quantity ? a.quantity < b.quantity : a.name < b.name;
    });
    // The check keeps resize from padding a short menu with blank rows.
    if (rows.size() > kSlowMovers) rows.resize(kSlowMovers);
    return rows;
}

// Rows come out in name order, the map's own; a caller that wants another order sorts them
// afterwards.
std::vector<CategoryRow> rows_of(const std::map<std::string, Tally>& table, double total) {
    std::vector<CategoryRow> out;
    for (const auto& [name, t] : table)
        out.push_back({name, t.quantity, round_cents(t.sales), share_of(t.sales, total)});
    return out;
}

}  // namespace

Json to_json(const ItemRow& r) {
    Json j;
    j["name"] = r.name;
    j["category"] = r.category;
    j["group"] = r.group;
    j["quantity"] = r.quantity;
    j["sales"] = r.sales;
    j["share"] = r.share;
    return j;
}

Json to_json(const CategoryRow& r) {
    Json j;
    j["name"] = r.name;
    j["quantity"] = r.quantity;
    j["sales"] = r.sales;
    j["share"] = r.share;
    return j;
}

Json to_json(const SlowMover& r) {
    Json j;
    j["name"] = r.name;
    j["category"] = r.category;
    j["quantity"] = r.quantity;
    j["price"] = r.price;
    return j;
}

Json to_json(const ItemsReport& r) {
    Json j;
    j["from"] = r.from;
    j["to"] = r.to;
    j["items"] = json_list(r.items);
    j["categories"] = json_list(r.categories);
    j["split"] = json_list(r.split);
    j["slowMovers"] = json_list(r.slow_movers);
    j["total"] = r.total;
    return j;
}

Result<ItemsReport> items_report(db::Connection& c, const ReportDays& days) {
    ItemsReport r{.from = days.from, .to = days.to};
    // Keyed by (line name, category) in byte order; a pair sold at stations of two kinds keeps
    // the group of the first row the database gives.
    std::map<std::pair<std::string, std::string>, ItemTally> items;
    // Adds up all names and stations of one menu item, since a slow mover is judged by the item
    // and not by the line's name.
    std::map<std::int64_t, std::int64_t> sold_per_menu_item;
    for (auto& g : TRY(read_sold(c, days))) {
        // Lines without a menu item id still count in the tables; there is just no menu row to
        // credit them to.
        if (g.menu_item_id) sold_per_menu_item[*g.menu_item_id] += g.quantity;
        // try_emplace hands back the existing entry for a repeated pair, so fresh is true just for
        // its first row.
        auto [it, fresh] = items.try_emplace({std::move(g.name), g.category.value_or(std::string(kNoCategory))});
        if (fresh) it->second.group = group_of(g.station_kind);
        it->second.sold.quantity += g.quantity;
        it->second.sold.sales += g.sales;
    }
    double raw_total = 0;
    for (const auto& [key, t] : items) raw_total += t.sold.sales;
    r.total = round_cents(raw_total);

    for (const auto& [key, t] : items) {
        // A line sold and wholly voided leaves nothing to show.
        if (t.sold.quantity == 0 && std::fabs(t.sold.sales) <= 0.004) continue;
        r.items.push_back({key.first, key.second, t.group, t.sold.quantity, round_cents(t.sold.sales),
                           share_of(t.sold.sales, r.total)});
    }
    // The map gave the rows by name and category, and the stable sort keeps that order where sales
    // and quantity are both equal.
    std::ranges::stable_sort(r.items, [](const ItemRow& a, const ItemRow& b) {
        return a.sales != b.sales ? a.sales > b.sales : a.quantity > b.quantity;
    });

    // Built from the rows shown, so dropped rows stay out and a category equals the sum of its
    // rounded item rows.
    std::map<std::string, Tally> categories, groups;
    for (const auto& row : r.items) {
        for (auto* t : {&categories[row.category], &groups[row.group]}) {
            t->quantity += row.quantity;
            t->sales += row.sales;
        }
    }
    r.categories = rows_of(categories, r.total);
    std::ranges::stable_sort(r.categories, [](const CategoryRow& a, const CategoryRow& b) { return a.sales > b.sales; });
    const auto group_rows = rows_of(groups, r.total);
    // Fixes the order of the split, which the map would give alphabetically; a group without rows
    // is left out, not shown as zero.
    for (const auto* word : {"FOOD", "DRINKS", "OTHER"})
        if (auto it = std::ranges::find(group_rows, word, &CategoryRow::name); it != group_rows.end())
            r.split.push_back(*it);

    // Sets the range's sales against the menu as it stands now, so an item added after the range
    // shows as unsold.
    r.slow_movers = TRY(slow_movers(c, sold_per_menu_item));
    return r;
}

Result<Json> get_reports_items(ServerState& state, const DateRange& range) {
    return range_report(state, range, items_report);
}

}  // namespace tapfold::server::api
