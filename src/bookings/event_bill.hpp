#pragma once
// Putting an event's package on a bill with one tap: a TAB order for the event that carries the
// package as one served line. An event has at most one live bill; asking again answers it.
#include <cstdint>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// POST /api/events/:id/bill: the detail of the event's live bill, opened now or before.
Result<Json> post_events_by_id_bill(ServerState& state, const Actor& actor, std::int64_t id);

}  // namespace tapfold::server::api
