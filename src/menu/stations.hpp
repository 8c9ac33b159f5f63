#pragma once
// Adding and changing stations, menu categories and modifiers. Nothing is deleted: a record
// leaves the menu by being set inactive.
#include <cstdint>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "error.hpp"
#include "menu/menu_records.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// Each write runs in one transaction with its audit row and answers 201 (create) or 204
// (change) with no body; a change of a missing id is 404 once the body's checks pass.
Result<HttpResponse> post_menu_stations(ServerState& state, const Actor& actor, const StationInput& in);
Result<HttpResponse> put_menu_stations_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                             const StationInput& in);
Result<HttpResponse> post_menu_categories(ServerState& state, const Actor& actor, const CategoryInput& in);
Result<HttpResponse> put_menu_categories_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                               const CategoryInput& in);
Result<HttpResponse> post_menu_modifiers(ServerState& state, const Actor& actor, const ModifierInput& in);
Result<HttpResponse> put_menu_modifiers_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                              const ModifierInput& in);

// A station id that is given must name a station, active or not: else BadRequest
// "that station doesn't exist". Categories and items share it.
Result<void> require_station(db::Connection& conn, std::optional<std::int64_t> station_id);

}  // namespace tapfold::server::api
