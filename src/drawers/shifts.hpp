#pragma once
// The drawer views: the caller's open drawer, one drawer by id, and a day's drawers for
// managers. Reads only; each answers drawers exactly as read_shift builds them.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The query of the day routes: an empty value is a value (and not a date), not an absent one.
struct DayQuery {
    std::optional<std::string> day;  // "YYYY-MM-DD"; today's business day when absent
    static constexpr bool in_query = true;
    static constexpr auto fields = std::tuple{field("day", &DayQuery::day)};
};

// GET /api/shifts/current: the caller's OPEN drawer, or null.
Result<Json> get_shifts_current(ServerState& state, const Actor& actor);
// GET /api/shifts/:id: a drawer; 404 for an unknown id before 403 for someone else's drawer
// when the caller is not a manager.
Result<Json> get_shifts_by_id(ServerState& state, const Actor& actor, std::int64_t id);
// GET /api/shifts/day: the day's drawers and those still OPEN from earlier days, by id.
Result<Json> get_shifts_day(ServerState& state, const DayQuery& query);

// Whether the actor may see or act on a drawer held by `holder_id`: their own, or any for
// ADMIN and MANAGER.
bool may_handle_drawer_of(const Actor& actor, std::int64_t holder_id);

}  // namespace tapfold::server::api
