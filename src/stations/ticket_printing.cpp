/*
 * Answers the two print-on-demand requests by calling the printer code and turning its outcome
 * into an HTTP answer. The station is read inside with_conn and the test page is sent after that
 * returns, so the slow wait for the printer stays outside the database callback.
 */
#include "stations/ticket_printing.hpp"

#include "core/util.hpp"
#include "db/pool.hpp"
#include "menu/menu_records.hpp"
#include "stations/print_jobs.hpp"

namespace tapfold::server::api {

Result<HttpResponse> post_tickets_by_id_print(ServerState& state, std::int64_t id) {
    return empty_answer(print_ticket(state.pool, id, state.printing->timeouts()), 204);
}

Result<HttpResponse> post_menu_stations_by_id_test_print(ServerState& state, std::int64_t id) {
    const auto station = TRY(db::with_conn(state.pool, [&](db::Connection& c) { return read_station(c, id); }));
    if (!station) return fail(Error::not_found());
    if (station->printer.empty())
        return fail(Error::bad_request("enter the " + station->name + " printer's address and save it first"));
    const auto printed = print_test_page(station->printer, station->name, state.printing->timeouts());
    if (!printed) return fail(Error::bad_request(printed.error()));
    return empty_response(204);
}

}  // namespace tapfold::server::api
