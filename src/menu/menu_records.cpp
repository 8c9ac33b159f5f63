/*
 * Reads menu records from the database, turns them into JSON, and checks the station fields that
 * need more than a type check. Each list query names its columns in the order in which its row
 * function reads them, so the two must change together. Modifier links are read on their own,
 * grouped by item, and handed to read_items, which attaches them. The single-row lookups tell a
 * failed query apart from a row that isn't there, so callers can answer the two differently.
 */
#include "menu/menu_records.hpp"

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {
namespace {

// Counted in bytes, after trimming.
constexpr std::size_t kLongestPrinterAddress = 100;
constexpr std::string_view kPrinterMessage =
    "a printer address looks like 192.168.1.60, or 192.168.1.60:9100 with its port";

// Only ASCII letters and digits, "-", ".", "_" and ":" are let through, so brackets, slashes,
// inner spaces and bytes of non-ASCII characters are refused. The colon is allowed here and its
// place is checked later.
bool printer_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == ':';
}

// 1 to 65535, decimal, with one optional leading "+" and any leading zeros.
bool is_port(std::string_view p) {
    // Only one sign is dropped: in "++80" the second "+" meets the digit test and fails.
    if (p.starts_with('+')) p.remove_prefix(1);
    if (p.empty()) return false;
    unsigned long value = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Testing after each digit keeps value from overflowing however long the text is. "65536"
        // stops at its last digit, while "00080" gives 80.
        if (value > 65535) return false;
    }
    // Catches "0" and "000", which pass the digit loop.
    return value >= 1;
}

// Shared by read_stations and read_station, so a new column has to be added to three SELECT lists
// and to this chain, at the same position.
Result<Station> station_row(const db::Statement& st) {
    Station s;
    return db::RowReader(st).read(s.id).read(s.name).read(s.kind).read(s.active).read(s.printer)
        .read(s.stock_location_id).finish(s);
}

Result<MenuCategory> category_row(const db::Statement& st) {
    MenuCategory c;
    return db::RowReader(st).read(c.id).read(c.name).read(c.station_id).read(c.sort).read(c.active).finish(c);
}

Result<Modifier> modifier_row(const db::Statement& st) {
    Modifier m;
    return db::RowReader(st).read(m.id).read(m.name).read(m.price_delta).read(m.active).finish(m);
}

// Leaves modifier_ids empty, as they are not a column of the item; read_items fills them
// afterwards.
Result<MenuItem> item_row(const db::Statement& st) {
    MenuItem i;
    return db::RowReader(st).read(i.id).read(i.category_id).read(i.name).read(i.price).read(i.station_id)
        .read(i.description).read(i.photo).read(i.sort).read(i.active).read(i.price_usd).finish(i);
}

}  // namespace

Result<std::string> validate_printer_address(std::string_view address) {
    const auto text = trim_unicode(address);
    // A blank address is accepted and comes back as empty text, not as an error.
    if (text.empty()) return std::string();
    const auto refuse = [] { return fail(Error::bad_request(std::string(kPrinterMessage))); };
    if (text.size() > kLongestPrinterAddress) return refuse();
    // The test for a missing colon matters in the loop below: npos + 1 wraps to 0, so without it a
    // "+" at the very start of an address with no port would be let through.
    const auto colon = text.rfind(':');
    // A "+" may lead the port and stands nowhere else.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!printer_char(text[i]) && !(text[i] == '+' && colon != std::string_view::npos && i == colon + 1))
            return refuse();
    if (colon == std::string_view::npos) return std::string(text);
    // The last colon must also be the first and must have something before it, so ":9100" and
    // "a:b:9100" are refused. "kitchen:+9100" passes and is returned with its "+".
    if (colon == 0 || text.find(':') != colon || !is_port(text.substr(colon + 1))) return refuse();
    return std::string(text);
}

// Keeps three cases apart: a field not sent gives the default choice, an explicit null gives true
// with no location, and a known id gives true with that id. Merging the first two would lose the
// difference between not mentioning the location and clearing it.
Result<StockLocationChoice> check_station_stock_location(db::Connection& conn, const RawJson& raw) {
    if (raw.absent()) return StockLocationChoice{};
    if (raw.is_null()) return StockLocationChoice{true, std::nullopt};
    const auto id = json_int64(*raw.sent);
    // Reached when the value sent can't be read as a 64-bit integer, before any query is made.
    if (!id) return fail(Error::bad_request("choose a stock location"));
    auto exists = stock_location_exists(conn, *id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(Error::bad_request("that stock location doesn't exist"));
    return StockLocationChoice{true, id};
}

Json to_json(const Station& s) {
    Json j;
    j["id"] = s.id;
    j["name"] = s.name;
    j["kind"] = s.kind;
    j["active"] = s.active;
    j["printer"] = s.printer;
    j["stockLocationId"] = or_null(s.stock_location_id);
    return j;
}

Json to_json(const MenuCategory& c) {
    Json j;
    j["id"] = c.id;
    j["name"] = c.name;
    j["stationId"] = or_null(c.station_id);
    j["sort"] = c.sort;
    j["active"] = c.active;
    return j;
}

// The optional fields keep their keys when they are empty, with or_null supplying the value.
Json to_json(const MenuItem& i) {
    Json j;
    j["id"] = i.id;
    j["categoryId"] = i.category_id;
    j["name"] = i.name;
    j["price"] = i.price;
    j["priceUsd"] = or_null(i.price_usd);
    j["stationId"] = or_null(i.station_id);
    j["description"] = i.description;
    j["photo"] = or_null(i.photo);
    j["sort"] = i.sort;
    j["active"] = i.active;
    j["modifierIds"] = i.modifier_ids;
    return j;
}

Json to_json(const Modifier& m) {
    Json j;
    j["id"] = m.id;
    j["name"] = m.name;
    j["priceDelta"] = m.price_delta;
    j["active"] = m.active;
    return j;
}

Result<std::vector<Station>> read_stations(db::Connection& conn, Rows rows) {
    return db::read_all<Station>(
        conn,
        rows == Rows::ActiveOnly
            ? "SELECT id, name, kind, active, printer, stock_location_id FROM stations WHERE active = 1 ORDER BY id"
            : "SELECT id, name, kind, active, printer, stock_location_id FROM stations ORDER BY id",
        station_row);
}

// The sort number decides first and the name settles ties.
Result<std::vector<MenuCategory>> read_categories(db::Connection& conn, Rows rows) {
    return db::read_all<MenuCategory>(
        conn,
        rows == Rows::ActiveOnly
            ? "SELECT id, name, station_id, sort, active FROM menu_categories WHERE active = 1 ORDER BY sort, name"
            : "SELECT id, name, station_id, sort, active FROM menu_categories ORDER BY sort, name",
        category_row);
}

Result<std::vector<Modifier>> read_modifiers(db::Connection& conn, Rows rows) {
    return db::read_all<Modifier>(conn,
                                  rows == Rows::ActiveOnly
                                      ? "SELECT id, name, price_delta, active FROM modifiers WHERE active = 1 ORDER BY name"
                                      : "SELECT id, name, price_delta, active FROM modifiers ORDER BY name",
                                  modifier_row);
}

// The join is needed even when all modifiers are wanted, because the order comes from the
// modifier's name.
Result<ModifierLinks> read_modifier_links(db::Connection& conn, Rows rows) {
    struct Link {
        std::int64_t item_id = 0, modifier_id = 0;
    };
    auto links = db::read_all<Link>(
        conn,
        rows == Rows::ActiveOnly ? "SELECT im.item_id, im.modifier_id FROM item_modifiers im "
                                   "JOIN modifiers m ON m.id = im.modifier_id WHERE m.active = 1 ORDER BY m.name"
                                 : "SELECT im.item_id, im.modifier_id FROM item_modifiers im "
                                   "JOIN modifiers m ON m.id = im.modifier_id ORDER BY m.name",
        [](const db::Statement& st) -> Result<Link> {
            Link l;
            return db::RowReader(st).read(l.item_id).read(l.modifier_id).finish(l);
        });
    if (!links) return fail(links.error());
    ModifierLinks grouped;
    // The rows arrive sorted by modifier name across all items, so appending keeps each item's
    // list in that order. Rows (7,2), (5,1), (7,4) become 7: 2, 4 and 5: 1.
    for (const auto& l : *links) grouped[l.item_id].push_back(l.modifier_id);
    return grouped;
}

// The links should come from read_modifier_links with the same rows value, since they are attached
// as they are: links read for all rows would put inactive modifiers on the active menu. The active
// query also drops an active item whose category is inactive.
Result<std::vector<MenuItem>> read_items(db::Connection& conn, Rows rows, const ModifierLinks& links) {
    auto items = db::read_all<MenuItem>(
        conn,
        rows == Rows::ActiveOnly
            ? "SELECT i.id, i.category_id, i.name, i.price, i.station_id, i.description, i.photo, i.sort, i.active, "
              "i.price_usd FROM menu_items i JOIN menu_categories c ON c.id = i.category_id "
              "WHERE i.active = 1 AND c.active = 1 ORDER BY i.sort, i.name"
            : "SELECT id, category_id, name, price, station_id, description, photo, sort, active, price_usd "
              "FROM menu_items ORDER BY sort, name",
        item_row);
    if (!items) return fail(items.error());
    // An item with no entry in the map keeps its empty list, and links of items not read here are
    // left unused.
    for (auto& item : *items)
        if (auto it = links.find(item.id); it != links.end()) item.modifier_ids = it->second;
    return items;
}

Result<std::optional<ItemPrices>> item_prices(db::Connection& conn, std::int64_t item_id) {
    auto st = db::maybe_first_row(conn, "SELECT price, price_usd FROM menu_items WHERE id = ?1", item_id);
    if (!st) return fail(st.error());
    // An unknown item is a successful result holding an empty optional, which lets the caller
    // choose the answer.
    if (!*st) return std::optional<ItemPrices>{};
    ItemPrices p;
    // The optional copies p only after both reads have filled it, because the chain before finish
    // is evaluated ahead of its argument.
    return db::RowReader(**st).read(p.price).read(p.price_usd).finish(std::optional<ItemPrices>{p});
}

// Existence alone counts, here and in station_exists: an inactive row is still found.
Result<bool> category_exists(db::Connection& conn, std::int64_t id) {
    return db::read_exists(conn, "SELECT EXISTS(SELECT 1 FROM menu_categories WHERE id = ?1)", id);
}

Result<bool> station_exists(db::Connection& conn, std::int64_t id) {
    return db::read_exists(conn, "SELECT EXISTS(SELECT 1 FROM stations WHERE id = ?1)", id);
}

Result<std::optional<Station>> read_station(db::Connection& conn, std::int64_t id) {
    const auto row = TRY(db::maybe_first_row(
        conn, "SELECT id, name, kind, active, printer, stock_location_id FROM stations WHERE id = ?1", id));
    // Tested before station_row, which needs a row to read from.
    if (!row) return std::optional<Station>{};
    return std::optional<Station>{TRY(station_row(*row))};
}

Result<bool> stock_location_exists(db::Connection& conn, std::int64_t id) {
    return db::read_exists(conn, "SELECT EXISTS(SELECT 1 FROM stock_locations WHERE id = ?1)", id);
}

}  // namespace tapfold::server::api
