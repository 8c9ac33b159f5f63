#pragma once
// The station screens and the waiters' ready list: the active stations, the ticket list, moving
// lines from NEW to SERVED, acknowledging void slips, and what is ready to carry out. None of
// these writes an audit row.
#include <cstdint>
#include <string_view>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "error.hpp"
#include "server/state.hpp"
#include "stations/ticket_records.hpp"

namespace tapfold::server::api {

// GET /api/stations: the active stations in id order, each {id, name, kind, printer}.
Result<Json> get_stations(ServerState& state);

// The header of a station list that says how many tickets of long-closed bills the cap left out.
inline constexpr std::string_view kLeftOutHeader = "x-tickets-left-out";

// GET /api/tickets: the station screen's list (recent_tickets) with an ETag, and the number
// the cap left out in kLeftOutHeader; 304 without a body when If-None-Match names it.
Result<HttpResponse> get_tickets(ServerState& state, const HttpRequest& request, const TicketsQuery& query);

// POST /api/tickets/status: 204 once every named line has the status, or nothing changed.
Result<HttpResponse> post_tickets_status(ServerState& state, const StatusInput& in);

// POST /api/tickets/:id/ack: 204; a NEW or missing ticket is 404.
Result<HttpResponse> post_tickets_by_id_ack(ServerState& state, std::int64_t id);

// GET /api/tickets/ready: the ready lines by bill; a waiter sees their own bills unless
// asking for all.
Result<Json> get_tickets_ready(ServerState& state, const Actor& actor, const ReadyQuery& query);

}  // namespace tapfold::server::api
