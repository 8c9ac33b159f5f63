#pragma once
// Printing on demand: a ticket again from the station screen, and a station's test page from
// the menu set-up. Both wait for the printer and run on the router's printing lane.
#include <cstdint>

#include "core/http.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// POST /api/tickets/:id/print: 204 once printed, whatever the ticket's kind, age or station;
// 400 with the text staff see when it didn't print.
Result<HttpResponse> post_tickets_by_id_print(ServerState& state, std::int64_t id);

// POST /api/menu/stations/:id/test-print: 204 once printed; 404 for no such station; 400 when
// it has no printer saved or the page didn't print.
Result<HttpResponse> post_menu_stations_by_id_test_print(ServerState& state, std::int64_t id);

}  // namespace tapfold::server::api
