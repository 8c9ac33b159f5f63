#pragma once
// Setting up the floor: adding and changing areas and dining tables, and placing a table on
// its area's plan. Nothing is deleted; an area or a table with an open bill cannot be taken
// off the floor, and renaming a table relabels the bills open on it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "menu/floor_records.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The name of an area or a table: Unicode white space trimmed, then cut to its first 40
// characters; BadRequest "give the {word} a name" when nothing is left.
Result<std::string> require_short_name(std::string_view name, std::string_view word);

// A bar that is given must be a stock location of kind BAR (active or not); else BadRequest
// "choose one of the bars".
Result<void> check_area_bar(db::Connection& conn, std::optional<std::int64_t> bar_id);

// The checks of a table body in their fixed order; the name to store.
Result<std::string> validate_table(db::Connection& conn, const TableInput& in);

// POST /api/floor/areas (201) and PUT /api/floor/areas/:id (204). Taking an area off the
// floor checks for open bills at its tables in the same transaction as the change.
Result<HttpResponse> post_floor_areas(ServerState& state, const Actor& actor, const AreaInput& in);
Result<HttpResponse> put_floor_areas_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                           const AreaInput& in);

// POST /api/floor/tables (201) and PUT /api/floor/tables/:id (204; 404 before any check of
// the body when the table is unknown).
Result<HttpResponse> post_floor_tables(ServerState& state, const Actor& actor, const TableInput& in);
Result<HttpResponse> put_floor_tables_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                            const TableInput& in);

// PUT /api/floor/tables/:id/position (204): a place past the plan's edge is parked on the edge.
Result<HttpResponse> put_floor_tables_by_id_position(ServerState& state, std::int64_t id, const PositionInput& in);

}  // namespace tapfold::server::api
