/*
 * Creates and updates menu items together with their modifier links. Both handlers turn the body
 * into the row to store with stored_item_row, then open one write transaction that validates the
 * body, writes the item, rebuilds its links, records an audit row and raises the menu version. An
 * update also reads the old prices before writing, because change_line picks the audit action by
 * comparing them with the new row.
 */
#include "menu/menu_items.hpp"

#include <array>
#include <cmath>
#include <cstdlib>


#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "menu/menu.hpp"
#include "menu/stations.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kItemTaken = "there is already an item with that name";
constexpr std::string_view kNotAPhoto = "the photo must be a PNG, JPEG or WebP image";
constexpr std::array<std::string_view, 3> kPhotoPrefixes = {
    "data:image/png;base64,",
    "data:image/jpeg;base64,",
    "data:image/webp;base64,",
};
// Leone prices closer than this count as unchanged.
constexpr double kPriceTolerance = 0.004;

// Zero is a valid price; negative numbers, NaN and infinities are not.
bool is_amount(double v) { return std::isfinite(v) && v >= 0; }

// The item row as stored: trimmed texts, prices rounded to cents.
struct StoredMenuItem {
    std::string name;
    double price = 0;
    // Empty means the item has no dollar price, which is kept apart from a price of 0.
    std::optional<double> price_usd;
    std::string description;
};

// Both handlers call this before validate_menu_item, so the result may hold values that the checks
// then refuse. It must not be written until they have passed.
StoredMenuItem stored_item_row(const ItemInput& in) {
    StoredMenuItem r{std::string(trim_unicode(in.name)), round_cents(in.price), std::nullopt,
                     std::string(trim_unicode(in.description))};
    if (in.price_usd) r.price_usd = round_cents(*in.price_usd);
    return r;
}

// A price change gets its own audit action; the leone price wins when both changed.
struct AuditLine {
    std::string action;
    std::string summary;
};

AuditLine change_line(const ItemPrices& old, const StoredMenuItem& now) {
    // Stored prices are rounded to cents, so a real change is at least about 0.01 and passes the
    // tolerance, while floating-point noise stays below it. From 10.00 to 10.01 is a price change;
    // 10.003 against 10.00 is not.
    if (std::abs(old.price - now.price) > kPriceTolerance)
        return {"price.change",
                "Changed the price of " + now.name + " from " + amount_text(old.price) + " to " + amount_text(now.price)};
    // Compared exactly and as optionals, so adding or removing a dollar price counts as a change
    // too, with "none" on the empty side.
    if (old.price_usd != now.price_usd)
        return {"price.change", "Changed the dollar price of " + now.name + " from " + dollar_price_text(old.price_usd) +
                                    " to " + dollar_price_text(now.price_usd)};
    return {"item.update", "Updated " + now.name};
}

}  // namespace

Result<void> check_item_photo(std::string_view data_url) {
    std::string_view payload;
    bool known = false;
    // The match is case-sensitive and exact: "data:image/jpg;base64," is refused. No prefix begins
    // another, so at most one matches.
    for (auto prefix : kPhotoPrefixes)
        if (data_url.starts_with(prefix)) {
            known = true;
            payload = data_url.substr(prefix.size());
        }
    if (!known) return fail(Error::bad_request(std::string(kNotAPhoto)));
    // The limit covers the whole URL, prefix included, which leaves room for roughly 300,000 bytes
    // of image. Testing it before decoding bounds the work of the next step.
    if (data_url.size() > kLongestItemPhoto) return fail(Error::bad_request("that photo is too large"));
    if (!decode_strict_base64(payload)) return fail(Error::bad_request(std::string(kNotAPhoto)));
    return {};
}

Result<void> validate_menu_item(db::Connection& conn, const ItemInput& in) {
    // Only the verdict is used here; the name that gets stored comes from stored_item_row, which
    // trims with the same function.
    TRY(require_name(in.name));
    if (!is_amount(in.price)) return fail(Error::bad_request("the price can't be negative"));
    if (in.price_usd && !is_amount(*in.price_usd)) return fail(Error::bad_request("the dollar price can't be negative"));
    if (!TRY(category_exists(conn, in.category_id))) return fail(Error::bad_request("choose a category"));
    TRY(require_station(conn, in.station_id));
    if (in.photo) TRY(check_item_photo(*in.photo));
    return {};
}

Result<void> replace_item_modifiers(db::Connection& conn, std::int64_t item_id, const std::vector<std::int64_t>& ids) {
    // Clearing first makes the given list the whole truth: an empty list leaves the item with no
    // modifiers.
    TRY(conn.execute("DELETE FROM item_modifiers WHERE item_id = ?1", item_id));
    // With ids 3, 3 and 9, where 9 is unknown, the item ends up with one link, to 3. The SELECT
    // doesn't look at the active flag, so an inactive modifier is linked as well.
    for (auto id : ids)
        TRY(conn.execute(
            "INSERT OR IGNORE INTO item_modifiers (item_id, modifier_id) SELECT ?1, id FROM modifiers WHERE id = ?2",
            item_id, id));
    return {};
}

std::string dollar_price_text(std::optional<double> price_usd) {
    return price_usd ? "$" + amount_text(*price_usd) : "none";
}

Result<HttpResponse> post_menu_items(ServerState& state, const Actor& actor, const ItemInput& in) {
    const auto row = stored_item_row(in);
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(validate_menu_item(c, in));
        TRY(execute_unique(c, kItemTaken,
                           "INSERT INTO menu_items (category_id, name, price, station_id, description, photo, sort, "
                           "active, price_usd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                           in.category_id, row.name, row.price, in.station_id, row.description, in.photo, in.sort,
                           in.active, row.price_usd));
        // Taken before the links and the audit row are written, since later inserts on this
        // connection can replace the last row id.
        const auto id = c.last_insert_rowid();
        TRY(replace_item_modifiers(c, id, in.modifier_ids));
        TRY(write_audit(c, actor, "menu", "item.create", "Added " + row.name + " at " + amount_text(row.price), id));
        return bump_menu_version(c);
    }), 201);
}

Result<HttpResponse> put_menu_items_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                          const ItemInput& in) {
    const auto row = stored_item_row(in);
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        // The body's checks come first: a bad body on a missing item answers its own message.
        TRY(validate_menu_item(c, in));
        // Must be read before the update, or change_line would compare the new prices with
        // themselves.
        const auto old = TRY(item_prices(c, id));
        if (!old) return fail(Error::not_found());
        // Parameters bind by number, so ?10, the dollar price, may stand before ?9, the id.
        TRY(execute_unique(c, kItemTaken,
                           "UPDATE menu_items SET category_id = ?1, name = ?2, price = ?3, station_id = ?4, "
                           "description = ?5, photo = ?6, sort = ?7, active = ?8, price_usd = ?10, "
                           "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?9",
                           in.category_id, row.name, row.price, in.station_id, row.description, in.photo, in.sort,
                           in.active, id, row.price_usd));
        TRY(replace_item_modifiers(c, id, in.modifier_ids));
        const auto line = change_line(*old, row);
        TRY(write_audit(c, actor, "menu", line.action, line.summary, id));
        return bump_menu_version(c);
    }), 204);
}

}  // namespace tapfold::server::api
