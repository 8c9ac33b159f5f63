#pragma once
// The floor plan as the floor screen shows it (areas, tables with their state, open bills and
// tonight's booking, the staff a table can be given to), and the two actions taken from it:
// marking a table clean and moving a table's open bills to another table.
#include <cstdint>

#include "core/actor.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "menu/floor_records.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// Six reads on one connection, no transaction: areas, open bills on tables (each with its
// total and balance), today's business day, its bookings, tables, staff. Inactive areas and
// tables only when asked for.
Result<FloorPlan> load_floor_plan(db::Connection& conn, bool include_inactive);

// GET /api/floor.
Result<Json> get_floor(ServerState& state, const FloorQuery& query);

// POST /api/floor/tables/:id/clean: clears the needs-cleaning flag (open bills or not) and
// answers the active plan. 404 for an unknown table.
Result<Json> post_floor_tables_by_id_clean(ServerState& state, std::int64_t id);

// POST /api/floor/tables/:id/move: every open bill of the table moves to toTableId and takes
// its name as label; the table left needs cleaning, the one reached is clean. One transaction
// with its audit row; answers the active plan read after the commit.
Result<Json> post_floor_tables_by_id_move(ServerState& state, const Actor& actor, std::int64_t id,
                                          const MoveTableInput& in);

}  // namespace tapfold::server::api
