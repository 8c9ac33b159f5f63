/*
 * Creates and rewrites stock locations and suppliers. Each handler cleans its input before
 * entering db::write_tx, so a bad name or kind is answered without a transaction. Inside the
 * callback the row is written first and the audit row second, and an error from either is returned
 * as the callback's failure. A POST takes the new id from the connection, while a PUT uses the id
 * it was given and insists that a row was changed.
 */
#include "stock/stock_locations.hpp"

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kLocationTaken = "there is already a location with that name";
constexpr std::string_view kSupplierTaken = "there is already a supplier with that name";

// The name to store and the kind, which must be one of the four words exactly as sent.
Result<std::string> check_location(const LocationInput& in) {
    auto name = TRY(check_stock_name(in.name, "the location"));
    // The comparison is exact, so "bar" or "BAR " is refused. The kind is stored as sent, and the
    // stock overview sorts on these same words.
    if (in.kind != "STORE" && in.kind != "BAR" && in.kind != "KITCHEN" && in.kind != "OTHER")
        return fail(Error::bad_request("choose the kind of location"));
    return name;
}

}  // namespace

Result<HttpResponse> post_stock_locations(ServerState& state, const Actor& actor, const LocationInput& in) {
    const auto name = TRY(check_location(in));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(execute_unique(c, kLocationTaken, "INSERT INTO stock_locations (name, kind, active) VALUES (?1, ?2, ?3)",
                           name, in.kind, in.active));
        return write_audit(c, actor, "stock", "location.create", "Added stock location " + name, c.last_insert_rowid());
    }), 201);
}

Result<HttpResponse> put_stock_locations_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                               const LocationInput& in) {
    const auto name = TRY(check_location(in));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        // An unknown id changes no row and stops here, before the audit row. SQLite counts a
        // matched row as changed even when its values stay the same, so sending the same body
        // twice still succeeds.
        TRY(require_row_changed(TRY(execute_unique(
            c, kLocationTaken, "UPDATE stock_locations SET name = ?1, kind = ?2, active = ?3 WHERE id = ?4", name,
            in.kind, in.active, id))));
        return write_audit(c, actor, "stock", "location.update", "Updated stock location " + name, id);
    }), 204);
}

Result<HttpResponse> post_stock_suppliers(ServerState& state, const Actor& actor, const SupplierInput& in) {
    const auto name = TRY(check_stock_name(in.name, "the supplier"));
    // The phone is optional: left out or blank, it is stored as empty text.
    const std::string phone(trim_unicode(in.phone));
    // This callback builds the response itself because the body carries the new id; the other
    // handlers have nothing to send back and use empty_answer.
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<HttpResponse> {
        TRY(execute_unique(c, kSupplierTaken, "INSERT INTO suppliers (name, phone, active) VALUES (?1, ?2, ?3)", name,
                           phone, in.active));
        // Must be read before write_audit: an insert into another table on this connection would
        // replace the value.
        const auto id = c.last_insert_rowid();
        TRY(write_audit(c, actor, "stock", "supplier.create", "Added supplier " + name, id));
        return json_response(201, Json{{"id", id}});
    });
}

Result<HttpResponse> put_stock_suppliers_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                               const SupplierInput& in) {
    const auto name = TRY(check_stock_name(in.name, "the supplier"));
    const std::string phone(trim_unicode(in.phone));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        // Every column is replaced, so a body without a phone clears the stored one, and a body
        // without the flag makes the supplier active again.
        TRY(require_row_changed(TRY(execute_unique(
            c, kSupplierTaken, "UPDATE suppliers SET name = ?1, phone = ?2, active = ?3 WHERE id = ?4", name, phone,
            in.active, id))));
        return write_audit(c, actor, "stock", "supplier.update", "Updated supplier " + name, id);
    }), 204);
}

}  // namespace tapfold::server::api
