/*
 * Handles the requests that create, change and place areas and dining tables. A request body is
 * checked first, by require_short_name for names and by validate_table or check_area_bar for what
 * needs the database, and the cleaned name is what gets written. Each handler does its write
 * inside one db::write_tx, so checks made there see the same data as the change that follows them.
 * Creating and updating also write an audit row in that transaction, while moving a table on the
 * plan writes none.
 */
#include "menu/floor_setup.hpp"

#include <algorithm>
#include <cmath>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::size_t kLongestShortName = 40;
constexpr std::string_view kAreaTaken = "there is already an area with that name";
constexpr std::string_view kTableTaken = "there is already a table with that name";
constexpr std::string_view kOffThePlan = "the table is off the plan";
constexpr std::string_view kOffTheFloor = " (taken off the floor)";

// Plan coordinates run from 0 to 100 with both ends included: 0 and 100 pass, while 100.5, -1 and
// NaN fail.
bool on_plan(double v) { return std::isfinite(v) && v >= 0 && v <= 100; }

bool is_table_shape(std::string_view shape) { return shape == "SQUARE" || shape == "ROUND" || shape == "LONG"; }

// Ends the audit summary of an update whose body has active false, whether or not the row was
// active before.
std::string off_the_floor_suffix(bool active) { return active ? "" : std::string(kOffTheFloor); }

}  // namespace

Result<std::string> require_short_name(std::string_view name, std::string_view word) {
    // Trimming comes before cutting, so leading white space doesn't use up any of the 40
    // characters.
    const auto cut = unicode_prefix(trim_unicode(name), kLongestShortName);
    if (cut.empty()) return fail(Error::bad_request("give the " + std::string(word) + " a name"));
    return std::string(cut);
}

Result<void> check_area_bar(db::Connection& conn, std::optional<std::int64_t> bar_id) {
    // No bar at all passes without a query; only a given id is looked up.
    if (bar_id && !TRY(bar_location_exists(conn, *bar_id))) return fail(Error::bad_request("choose one of the bars"));
    return {};
}

// The checks that need no query run before the ones that do. Callers must store the returned name,
// since in.name may still hold outer white space or more than 40 characters.
Result<std::string> validate_table(db::Connection& conn, const TableInput& in) {
    auto name = TRY(require_short_name(in.name, "table"));
    if (in.seats < 1 || in.seats > 50) return fail(Error::bad_request("seats must be between 1 and 50"));
    if (!is_table_shape(in.shape)) return fail(Error::bad_request("unknown table shape"));
    if (!on_plan(in.x) || !on_plan(in.y)) return fail(Error::bad_request(std::string(kOffThePlan)));
    if (!TRY(area_exists(conn, in.area_id))) return fail(Error::bad_request("choose an area"));
    if (in.waiter_id && !TRY(waiter_may_serve(conn, *in.waiter_id)))
        return fail(Error::bad_request("choose someone who serves"));
    return name;
}

Result<HttpResponse> post_floor_areas(ServerState& state, const Actor& actor, const AreaInput& in) {
    // The name needs no database, so a bad one is refused before a write transaction is opened.
    const auto name = TRY(require_short_name(in.name, "area"));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(check_area_bar(c, in.bar_id));
        // A new area always starts active.
        TRY(execute_unique(c, kAreaTaken, "INSERT INTO areas (name, sort, bar_id) VALUES (?1, ?2, ?3)", name, in.sort,
                           in.bar_id));
        // The new id is read as an argument, right after the insert and before write_audit runs,
        // so it is the area's own.
        return write_audit(c, actor, "floor", "area.create", "Added area " + name, c.last_insert_rowid());
    }), 201);
}

Result<HttpResponse> put_floor_areas_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                           const AreaInput& in) {
    const auto name = TRY(require_short_name(in.name, "area"));
    // The open-bill check and the change share the write lock: no bill can open in between.
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(check_area_bar(c, in.bar_id));
        // Only a body with active false is held back by open bills; renaming, sorting or changing
        // the bar of a busy area goes through.
        if (!in.active && TRY(open_bills_in_area(c, id)) > 0)
            return fail(Error::bad_request("there are open bills in this area"));
        // The row count of the update is the only test here of whether the area exists, so it has
        // to come before the audit row. Parameters bind by number: ?5 is the bar although it
        // stands before ?4, the id, in the text.
        TRY(require_row_changed(TRY(execute_unique(
            c, kAreaTaken, "UPDATE areas SET name = ?1, sort = ?2, active = ?3, bar_id = ?5 WHERE id = ?4", name,
            in.sort, in.active, id, in.bar_id))));
        return write_audit(c, actor, "floor", "area.update", "Updated area " + name + off_the_floor_suffix(in.active), id);
    }), 204);
}

Result<HttpResponse> post_floor_tables(ServerState& state, const Actor& actor, const TableInput& in) {
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        // Validated inside the transaction because the area and waiter are looked up, and they
        // must still hold when the insert runs.
        const auto name = TRY(validate_table(c, in));
        // A new table always starts active and clean.
        TRY(execute_unique(c, kTableTaken,
                           "INSERT INTO dining_tables (area_id, name, seats, shape, x, y, waiter_id) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           in.area_id, name, in.seats, in.shape, in.x, in.y, in.waiter_id));
        return write_audit(c, actor, "floor", "table.create", "Added table " + name, c.last_insert_rowid());
    }), 201);
}

Result<HttpResponse> put_floor_tables_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                            const TableInput& in) {
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        // The stored name serves three ends: it shows that the table exists, it names the table in
        // the open-bill message, and it tells a rename from other changes.
        const auto current = TRY(table_name(c, id));
        if (!current) return fail(Error::not_found());
        // The cleaned name is the one compared further down: if "T4" is stored and " T4 " is sent,
        // nothing counts as renamed and no bill is relabelled.
        const auto name = TRY(validate_table(c, in));
        if (!in.active && TRY(open_bills_at_table(c, id)) > 0)
            return fail(Error::bad_request(*current + " has an open bill"));
        // Runs before the bills are relabelled, so a name that is already taken returns here with
        // the labels untouched.
        TRY(execute_unique(c, kTableTaken,
                           "UPDATE dining_tables SET area_id = ?1, name = ?2, seats = ?3, shape = ?4, x = ?5, y = ?6, "
                           "waiter_id = ?7, active = ?8 WHERE id = ?9",
                           in.area_id, name, in.seats, in.shape, in.x, in.y, in.waiter_id, in.active, id));
        // A table's name is the label of the bills open on it; closed bills keep theirs.
        if (name != *current)
            TRY(c.execute("UPDATE orders SET label = ?1 WHERE table_id = ?2 AND status = 'OPEN'", name, id));
        return write_audit(c, actor, "floor", "table.update", "Updated table " + name + off_the_floor_suffix(in.active),
                           id);
    }), 204);
}

Result<HttpResponse> put_floor_tables_by_id_position(ServerState& state, std::int64_t id, const PositionInput& in) {
    // std::clamp hands NaN back unchanged, so it has to be refused first. Infinities are refused
    // as well rather than moved to an edge.
    if (!std::isfinite(in.x) || !std::isfinite(in.y)) return fail(Error::bad_request(std::string(kOffThePlan)));
    // Unlike validate_table, which refuses such a place, a move to x 120, y -3 is stored as 100,
    // 0.
    const double x = std::clamp(in.x, 0.0, 100.0);
    const double y = std::clamp(in.y, 0.0, 100.0);
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        return require_row_changed(TRY(c.execute("UPDATE dining_tables SET x = ?1, y = ?2 WHERE id = ?3", x, y, id)));
    }), 204);
}

}  // namespace tapfold::server::api
