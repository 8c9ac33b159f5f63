// The import's stock items, menu, recipes and opening stock.
#include <map>
#include <set>

#include <spdlog/fmt/fmt.h>

#include "core/util.hpp"
#include "import/import_kinds.hpp"
#include "menu/menu_items.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {
namespace {

// Brings in stock items, the menu, recipes and opening stock, with later kinds leaning on earlier
// ones. Recipes need their menu items and stock items to exist, and opening stock needs its stock
// items; a missing one fails the row. Stations, categories, options and stock locations are
// instead made when first named. The menu, recipe and opening stock imports carry state from row
// to row, so that a category is entered once, a recipe is cleared once and a location gets one
// receipt.
constexpr std::array<std::string_view, 3> kStationKinds{"KITCHEN", "BAR", "GRILL"};
// Used only when opening stock makes a new location; one that already exists keeps its kind.
constexpr std::array<std::string_view, 3> kLocationKinds{"STORE", "BAR", "KITCHEN"};

// A number that is absent (0) or not below zero; else "{what} can't be negative".
Result<double> not_negative(const ImportRow& row, Aliases aliases, std::string_view what) {
    // A blank cell becomes 0 and not "unchanged", so a stock item imported again without a cost
    // has its cost set to 0.
    const double v = TRY(parse_number(row, aliases)).value_or(0);
    if (v < 0) return fail(row_error(row, fmt::format("{} can't be negative", what)));
    return v;
}

// Used after an insert that may have turned into an update. In that case last_insert_rowid doesn't
// give the row's id, so the id is looked up by name. Failure is an internal error, because the row
// itself was fine.
Result<std::int64_t> must_find(db::Connection& c, NamedTable table, const std::string& name) {
    const auto id = TRY(find_id_by_name(c, table, name));
    if (!id) return fail(Error::internal(fmt::format("{} was written and then not found", name)));
    return *id;
}

// The station a menu row names, made when there is none of that name yet.
Result<std::optional<std::int64_t>> row_station(db::Connection& c, const ImportRow& row) {
    const auto name = csv_column(row, {"made_at", "station"});
    // An empty result means the row names no station, which callers treat differently from a
    // station that is new.
    if (name.empty()) return std::optional<std::int64_t>{};
    if (auto id = TRY(find_id_by_name(c, NamedTable::stations, name))) return id;
    // A new station is tied to the stock location of the same name if there is one; otherwise the
    // link stays null. The link is looked up only here, when the station is made.
    const auto location = TRY(find_id_by_name(c, NamedTable::stock_locations, name));
    TRY(c.execute("INSERT INTO stations (name, kind, stock_location_id) VALUES (?1, ?2, ?3)", trim_unicode(name),
                  kind_in_name(name, kStationKinds), location));
    return std::optional<std::int64_t>{c.last_insert_rowid()};
}

// What one import remembers about a category: the station stored for it, against which later rows
// are compared, and how many of its items have come so far.
struct CategorySeen {
    std::int64_t id = 0;
    std::optional<std::int64_t> station_id;
    int items = 0;
};

// Called for the first row of each category, so that row decides the category's station. A new
// category takes the next sort number through last_sort, which the caller shares between calls. A
// known one changes station only if the row names one.
Result<CategorySeen> enter_category(db::Connection& c, const std::string& name, std::optional<std::int64_t> station,
                                    std::int64_t& last_sort) {
    auto id = TRY(find_id_by_name(c, NamedTable::menu_categories, name));
    if (!id) {
        TRY(c.execute("INSERT INTO menu_categories (name, station_id, sort) VALUES (?1, ?2, ?3)", name, station, ++last_sort));
        id = c.last_insert_rowid();
    } else if (station) {
        TRY(c.execute("UPDATE menu_categories SET station_id = ?1, active = 1 WHERE id = ?2", *station, *id));
    }
    // Read back because a known category may keep a station the row didn't mention, and
    // import_menu needs the stored value to compare with.
    auto st = TRY(c.prepare("SELECT station_id FROM menu_categories WHERE id = ?1"));
    st.bind(1, *id);
    if (!TRY(st.step())) return fail(Error::internal("a menu category was written and then not found"));
    return CategorySeen{*id, st.opt_int64(0), 0};
}

// The options of a menu row, split at '|', each made when unknown (at no extra price).
Result<std::vector<std::int64_t>> row_options(db::Connection& c, const ImportRow& row) {
    std::vector<std::int64_t> ids;
    const auto cell = csv_column(row, {"options"});
    std::string_view rest = cell;
    // Takes one part per turn: "Ice | Lemon||" gives "Ice", "Lemon" and two blanks, which are
    // skipped. An empty cell makes one turn and returns an empty list.
    while (true) {
        const auto bar = rest.find('|');
        const auto part = std::string(trim_unicode(rest.substr(0, bar)));
        if (!part.empty()) {
            auto id = TRY(find_id_by_name(c, NamedTable::modifiers, part));
            if (!id) {
                TRY(c.execute("INSERT INTO modifiers (name) VALUES (?1)", part));
                id = c.last_insert_rowid();
            }
            ids.push_back(*id);
        }
        // Has to come before the prefix is removed. With no bar left, bar + 1 would wrap round to
        // 0, nothing would be cut off and the loop would never end.
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return ids;
}

struct OpeningLine {
    std::int64_t stock_item_id = 0;
    double quantity = 0;
    double unit_cost = 0;
};

}  // namespace

Result<std::string> import_stock_items(ImportRun& run, const ImportRows& rows) {
    auto& c = run.c;
    for (const auto& row : rows) {
        const auto name = TRY(required_text(row, {"stock_item", "item", "name"}));
        const auto unit = TRY(required_text(row, {"counted_in", "unit", "base_unit"}));
        const double cost = TRY(not_negative(row, {"cost", "cost_each", "unit_cost"}, "the cost"));
        const double reorder = TRY(not_negative(row, {"reorder_at", "reorder_level"}, "reorder at"));
        const double par = TRY(not_negative(row, {"order_up_to", "par_level"}, "order up to"));
        // An existing item is overwritten with every value of the row, blanks and zeros included,
        // and becomes active again.
        TRY(c.execute("INSERT INTO stock_items (name, category, base_unit, cost, reorder_level, par_level)\n"
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                      "ON CONFLICT(name) DO UPDATE SET category = excluded.category, base_unit = excluded.base_unit,\n"
                      "  cost = excluded.cost, reorder_level = excluded.reorder_level, par_level = excluded.par_level, active = 1",
                      name, csv_column(row, {"group", "category"}), unit, cost, reorder, par));
        const auto id = TRY(must_find(c, NamedTable::stock_items, name));
        // Optional; without it the item's stored units stay as they are. Units are matched by item
        // and name, so a unit with a new name is added beside the old ones.
        if (const auto bigger = csv_column(row, {"bigger_unit"}); !bigger.empty()) {
            const auto holds = TRY(parse_number(row, {"bigger_unit_holds", "holds", "factor"}));
            if (!holds) return fail(row_error(row, "say how many the bigger unit holds"));
            // The factor says how many the bigger unit holds: 24 for a case of 24 bottles. A
            // factor of 1 or less would not describe a bigger unit.
            if (*holds <= 1) return fail(row_error(row, "a bigger unit must hold more than one"));
            TRY(c.execute("INSERT INTO stock_units (stock_item_id, name, factor) VALUES (?1, ?2, ?3)\n"
                          "ON CONFLICT(stock_item_id, name) DO UPDATE SET factor = excluded.factor",
                          id, bigger, *holds));
        }
    }
    return fmt::format("Stock items: {}", rows.size());
}

Result<std::string> import_menu(ImportRun& run, const ImportRows& rows) {
    auto& c = run.c;
    // Starting from the highest stored sort puts new categories after the existing ones, in the
    // order the file first names them.
    std::int64_t last_sort = TRY(c.query_int("SELECT COALESCE(MAX(sort), 0) FROM menu_categories"));
    std::map<std::string, CategorySeen> categories;  // by lower-cased name
    for (const auto& row : rows) {
        const auto category = TRY(required_text(row, {"category"}));
        // Has to be resolved before the category, which may take it as its own. It is compared
        // with the category's station further down: where the category is at station 3, a row
        // naming 3 or none stores null for the item, and a row naming 5 stores 5.
        const auto station = TRY(row_station(c, row));
        const auto key = lower_text(category);
        auto it = categories.find(key);
        if (it == categories.end()) it = categories.emplace(key, TRY(enter_category(c, category, station, last_sort))).first;
        // A reference, so that the count below is kept in the map for the next row of this
        // category.
        CategorySeen& seen = it->second;
        // Counts from 1 within each category, and the rows of a category need not be together:
        // Drinks, Food, Drinks gives 1, 1, 2.
        const int sort = ++seen.items;
        const auto item = TRY(required_text(row, {"item", "name"}));
        const auto price = TRY(parse_number(row, {"price"}));
        if (!price) return fail(row_error(row, item + " has no price"));
        if (*price < 0) return fail(row_error(row, "the price can't be negative"));
        // Stays null when the cell is blank, and the update then clears a dollar price stored
        // earlier.
        auto dollars = TRY(parse_number(row, {"price_usd", "dollar_price", "usd"}));
        if (dollars && *dollars < 0) return fail(row_error(row, "the dollar price can't be negative"));
        if (dollars) dollars = round_cents(*dollars);
        // An item names its own station only where it differs from its category's.
        const auto item_station = station && station != seen.station_id ? station : std::nullopt;
        const bool active = TRY(parse_yes_no(row, {"on_menu", "active"})).value_or(true);
        TRY(c.execute(
            "INSERT INTO menu_items (category_id, name, price, price_usd, station_id, description, sort, active)\n"
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
            "ON CONFLICT(name) DO UPDATE SET category_id = excluded.category_id, price = excluded.price,\n"
            "  price_usd = excluded.price_usd, station_id = excluded.station_id, description = excluded.description,\n"
            "  sort = excluded.sort, active = excluded.active, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
            seen.id, item, round_cents(*price), dollars, item_station, csv_column(row, {"description"}),
            static_cast<std::int64_t>(sort), active));
        const auto item_id = TRY(must_find(c, NamedTable::menu_items, item));
        // Needs the item's id, so it follows the insert. A row without options still makes the
        // call, with an empty list.
        TRY(replace_item_modifiers(c, item_id, TRY(row_options(c, row))));
    }
    return fmt::format("Menu: {} items in {} categories", rows.size(), categories.size());
}

Result<std::string> import_recipes(ImportRun& run, const ImportRows& rows) {
    auto& c = run.c;
    // Menu items whose old recipe is already gone. Inserting an id succeeds only the first time,
    // so the delete runs before the item's first line and doesn't remove the lines this run has
    // added, even when its rows are scattered. Items the file doesn't name keep their recipes.
    std::set<std::int64_t> cleared;
    for (const auto& row : rows) {
        const auto item = TRY(required_text(row, {"menu_item", "item"}));
        const auto item_id = TRY(find_id_by_name(c, NamedTable::menu_items, item));
        if (!item_id) return fail(row_error(row, fmt::format("there is no menu item called {}", item)));
        const auto stock = TRY(required_text(row, {"stock_item", "uses"}));
        const auto stock_id = TRY(find_id_by_name(c, NamedTable::stock_items, stock));
        if (!stock_id) return fail(row_error(row, fmt::format("there is no stock item called {}", stock)));
        const auto quantity = TRY(parse_number(row, {"quantity", "amount"}));
        if (!quantity) return fail(row_error(row, "say how much it uses"));
        if (*quantity <= 0) return fail(row_error(row, "the quantity must be more than nothing"));
        // The file's lines replace the whole recipe of each item it names.
        if (cleared.insert(*item_id).second) TRY(c.execute("DELETE FROM recipe_lines WHERE menu_item_id = ?1", *item_id));
        // With the old lines cleared, a conflict means the file names the same pair twice. The
        // later quantity replaces the earlier one and is not added to it: 0.2 and then 0.3 leaves
        // 0.3.
        TRY(c.execute("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, ?3)\n"
                      "ON CONFLICT(menu_item_id, stock_item_id) DO UPDATE SET quantity = excluded.quantity",
                      *item_id, *stock_id, *quantity));
    }
    return fmt::format("Recipes: {} menu items", cleared.size());
}

// Works in two passes: the first checks all the rows and groups them by location, the second
// writes the receipts and stock moves. No receipt is begun until every row has been read, and an
// empty file makes none.
Result<std::string> import_opening_stock(ImportRun& run, const ImportRows& rows) {
    auto& c = run.c;
    std::vector<std::pair<std::int64_t, std::vector<OpeningLine>>> locations;  // in order of first appearance
    for (const auto& row : rows) {
        const auto location = TRY(required_text(row, {"location", "where"}));
        auto location_id = TRY(find_id_by_name(c, NamedTable::stock_locations, location));
        if (!location_id) {
            TRY(c.execute("INSERT INTO stock_locations (name, kind) VALUES (?1, ?2)", trim_unicode(location),
                          kind_in_name(location, kLocationKinds)));
            location_id = c.last_insert_rowid();
        }
        const auto item = TRY(required_text(row, {"stock_item", "item"}));
        // Has its own query instead of find_id_by_name because it also needs the item's cost, the
        // default for the line.
        auto st = TRY(c.prepare_cached("SELECT id, cost FROM stock_items WHERE lower(name) = lower(?1)"));
        st.bind(1, item);
        if (!TRY(st.step())) return fail(row_error(row, fmt::format("there is no stock item called {}", item)));
        OpeningLine line{st.int64(0), 0, st.real(1)};
        const auto quantity = TRY(parse_number(row, {"quantity", "on_hand"}));
        if (!quantity) return fail(row_error(row, "say how many there are"));
        if (*quantity <= 0) return fail(row_error(row, "the quantity must be more than nothing"));
        line.quantity = *quantity;
        // The row's own cost wins over the stock item's, even when it is 0; a negative one is
        // raised to 0.
        if (const auto cost = TRY(parse_number(row, {"unit_cost", "cost"}))) line.unit_cost = std::max(*cost, 0.0);
        // Groups by id and not by the text of the cell, so different spellings that lead to the
        // same location share a receipt. The linear search lets a plain vector keep the file's
        // order, which the receipts follow.
        auto it = std::ranges::find(locations, *location_id, &decltype(locations)::value_type::first);
        if (it == locations.end()) it = locations.insert(locations.end(), {*location_id, {}});
        it->second.push_back(line);
    }
    // One goods receipt per location, received by the importer on the run's business day.
    for (const auto& [location_id, lines] : locations) {
        const auto receipt_no = TRY(next_counter(c, "goods_receipt"));
        TRY(c.execute("INSERT INTO goods_receipts (receipt_no, location_id, note, received_by, business_day)\n"
                      "VALUES (?1, ?2, 'Opening stock (imported)', ?3, ?4)",
                      receipt_no, location_id, run.actor.id, run.business_day));
        // Read straight after the insert, before recording the moves can insert other rows. The
        // moves need this id for their link, so the receipt is written first and gets its total
        // afterwards.
        const auto receipt_id = c.last_insert_rowid();
        double total = 0;
        for (const auto& l : lines) {
            TRY(record_stock_move(c, run.actor,
                                  StockMove{l.stock_item_id, location_id, StockMoveKind::RECEIVE, l.quantity, l.unit_cost,
                                            StockMoveLinks{.receipt_id = receipt_id}, "", run.business_day}));
            // Summed unrounded and rounded once after the last line. For example, 24 at 0.50 and
            // 10 at 1.20 add up to 12 + 12 = 24.
            total += l.quantity * l.unit_cost;
        }
        TRY(c.execute("UPDATE goods_receipts SET total_cost = ?1 WHERE id = ?2", round_cents(total), receipt_id));
    }
    return fmt::format("Opening stock: {} lines in {} locations", rows.size(), locations.size());
}

}  // namespace tapfold::server::api
