/*
 * Creates and changes stations, menu categories and modifiers, one record per request. Checks that
 * need only the body run first, so a bad name, kind, printer or charge is refused before a
 * transaction starts. Inside db::write_tx come the lookups, the row's own write, the audit entry
 * and last bump_menu_version. A failing TRY leaves the closure at once, so the steps after it
 * don't run. empty_answer then turns the result into a response with the given status.
 */
#include "menu/stations.hpp"

#include <cmath>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "menu/menu.hpp"

namespace tapfold::server::api {
namespace {

// These three texts go to execute_unique as the refusal for a name already in use, so each insert
// and its matching update answer alike.
constexpr std::string_view kStationTaken = "there is already a station with that name";
constexpr std::string_view kCategoryTaken = "there is already a category with that name";
constexpr std::string_view kModifierTaken = "there is already a modifier with that name";

// The match is exact and case-sensitive: "BAR" passes, "bar" and an empty kind don't.
bool is_station_kind(std::string_view kind) {
    return kind == "KITCHEN" || kind == "BAR" || kind == "GRILL" || kind == "OTHER";
}

// The values of a station body that need no database to check.
struct CheckedStation {
    // What require_name and validate_printer_address answered. The writes store these, not the raw
    // text of the body.
    std::string name;
    std::string printer;
};

// Stops at the first failure, in the order name, kind, printer, so a body with several mistakes is
// told of one at a time.
Result<CheckedStation> check_station(const StationInput& in) {
    auto name = TRY(require_name(in.name));
    if (!is_station_kind(in.kind)) return fail(Error::bad_request("choose the kind of station"));
    auto printer = TRY(validate_printer_address(in.printer));
    return CheckedStation{std::move(name), std::move(printer)};
}

// The charge to store: zero or more, rounded to cents.
Result<double> check_extra_charge(double price_delta) {
    // isfinite is needed beside the comparison, as infinity would pass `>= 0`. The sign is tested
    // before rounding, so -0.001 is refused and not stored as zero.
    if (!(std::isfinite(price_delta) && price_delta >= 0))
        return fail(Error::bad_request("an extra charge can't be negative"));
    // A charge of 1.239 is stored as 1.24.
    return round_cents(price_delta);
}

}  // namespace

// No station id passes without a query. The lookup uses the caller's connection, so inside a write
// it belongs to the same transaction as the row that will hold the id.
Result<void> require_station(db::Connection& conn, std::optional<std::int64_t> station_id) {
    if (station_id && !TRY(station_exists(conn, *station_id)))
        return fail(Error::bad_request("that station doesn't exist"));
    return {};
}

Result<HttpResponse> post_menu_stations(ServerState& state, const Actor& actor, const StationInput& in) {
    const auto s = TRY(check_station(in));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        const auto location = TRY(check_station_stock_location(c, in.stock_location_id));
        // A new station has no earlier location to keep, so location.given plays no part here: an
        // absent key and a null both store no location.
        TRY(execute_unique(c, kStationTaken,
                           "INSERT INTO stations (name, kind, active, printer, stock_location_id) VALUES (?1, ?2, ?3, ?4, ?5)",
                           s.name, in.kind, in.active, s.printer, location.id));
        // last_insert_rowid() is an argument, so it is read before write_audit runs and still
        // names the station, not a row the audit may add.
        TRY(write_audit(c, actor, "menu", "station.create", "Added the " + s.name + " station", c.last_insert_rowid()));
        return bump_menu_version(c);
    }), 201);
}

Result<HttpResponse> put_menu_stations_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                             const StationInput& in) {
    const auto s = TRY(check_station(in));
    // One transaction, so the row and its stock location change together or not at all.
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        const auto location = TRY(check_station_stock_location(c, in.stock_location_id));
        // The inner TRY passes on a failed statement or a taken name; require_row_changed then
        // refuses an id that matched no row. Both come before the audit entry, so a missing
        // station isn't recorded as updated.
        TRY(require_row_changed(TRY(execute_unique(c, kStationTaken,
                                               "UPDATE stations SET name = ?1, kind = ?2, active = ?3, printer = ?4 WHERE id = ?5",
                                               s.name, in.kind, in.active, s.printer, id))));
        // The main UPDATE leaves the location out so that an absent key keeps the stored one. A
        // null is given with an empty id, which clears it.
        if (location.given)
            TRY(c.execute("UPDATE stations SET stock_location_id = ?1 WHERE id = ?2", location.id, id));
        TRY(write_audit(c, actor, "menu", "station.update", "Updated the " + s.name + " station", id));
        return bump_menu_version(c);
    }), 204);
}

Result<HttpResponse> post_menu_categories(ServerState& state, const Actor& actor, const CategoryInput& in) {
    const auto name = TRY(require_name(in.name));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(require_station(c, in.station_id));
        TRY(execute_unique(c, kCategoryTaken,
                           "INSERT INTO menu_categories (name, station_id, sort, active) VALUES (?1, ?2, ?3, ?4)", name,
                           in.station_id, in.sort, in.active));
        TRY(write_audit(c, actor, "menu", "category.create", "Added the " + name + " category", c.last_insert_rowid()));
        return bump_menu_version(c);
    }), 201);
}

Result<HttpResponse> put_menu_categories_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                               const CategoryInput& in) {
    const auto name = TRY(require_name(in.name));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(require_station(c, in.station_id));
        // The whole row is replaced: an empty station_id clears the category's station, unlike a
        // station's stock location, which can be left as it is.
        TRY(require_row_changed(TRY(execute_unique(
            c, kCategoryTaken, "UPDATE menu_categories SET name = ?1, station_id = ?2, sort = ?3, active = ?4 WHERE id = ?5",
            name, in.station_id, in.sort, in.active, id))));
        TRY(write_audit(c, actor, "menu", "category.update", "Updated the " + name + " category", id));
        return bump_menu_version(c);
    }), 204);
}

Result<HttpResponse> post_menu_modifiers(ServerState& state, const Actor& actor, const ModifierInput& in) {
    const auto name = TRY(require_name(in.name));
    const auto charge = TRY(check_extra_charge(in.price_delta));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(execute_unique(c, kModifierTaken, "INSERT INTO modifiers (name, price_delta, active) VALUES (?1, ?2, ?3)",
                           name, charge, in.active));
        TRY(write_audit(c, actor, "menu", "modifier.create", "Added the modifier " + name, c.last_insert_rowid()));
        return bump_menu_version(c);
    }), 201);
}

Result<HttpResponse> put_menu_modifiers_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                              const ModifierInput& in) {
    const auto name = TRY(require_name(in.name));
    const auto charge = TRY(check_extra_charge(in.price_delta));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(require_row_changed(TRY(execute_unique(
            c, kModifierTaken, "UPDATE modifiers SET name = ?1, price_delta = ?2, active = ?3 WHERE id = ?4", name,
            charge, in.active, id))));
        // Uses the rounded charge, so the audit text shows the amount that was stored.
        TRY(write_audit(c, actor, "menu", "modifier.update",
                        "Updated the modifier " + name + " (" + amount_text(charge) + ")", id));
        return bump_menu_version(c);
    }), 204);
}

}  // namespace tapfold::server::api
