/*
 * Adds the station and ticket handlers to the registry, each under a string equal to its
 * function's name; the compiler doesn't compare the two, so a misspelt one still builds.
 */
#include "server/attach.hpp"
#include "stations/ticket_printing.hpp"
#include "stations/tickets.hpp"

namespace tapfold::server {

void attach_stations(HandlerRegistry& r) {
    r.add("get_stations", api::get_stations);
    r.add("get_tickets", api::get_tickets);
    r.add("post_tickets_status", api::post_tickets_status);
    r.add("post_tickets_by_id_ack", api::post_tickets_by_id_ack);
    r.add("post_tickets_by_id_print", api::post_tickets_by_id_print);
    r.add("get_tickets_ready", api::get_tickets_ready);
    r.add("post_menu_stations_by_id_test_print", api::post_menu_stations_by_id_test_print);
}

}  // namespace tapfold::server
