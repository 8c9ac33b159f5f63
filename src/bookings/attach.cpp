/*
 * Registers the handlers of reservations, events and deposits under string names spelled exactly
 * like the functions behind them. Taking a deposit is registered once for reservations and once
 * for events, while voiding has a single handler, which finds the deposit by its own id whichever
 * booking it belongs to.
 */
#include "bookings/deposits.hpp"
#include "bookings/event_bill.hpp"
#include "bookings/events.hpp"
#include "bookings/reservations.hpp"
#include "bookings/seating.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_bookings(HandlerRegistry& r) {
    r.add("get_reservations", api::get_reservations);
    r.add("post_reservations", api::post_reservations);
    r.add("put_reservations_by_id", api::put_reservations_by_id);
    r.add("post_reservations_by_id_status", api::post_reservations_by_id_status);
    r.add("post_reservations_by_id_seat", api::post_reservations_by_id_seat);
    r.add("post_reservations_by_id_deposits", api::post_reservations_by_id_deposits);
    r.add("get_events", api::get_events);
    r.add("post_events", api::post_events);
    r.add("put_events_by_id", api::put_events_by_id);
    r.add("post_events_by_id_deposits", api::post_events_by_id_deposits);
    r.add("post_events_by_id_bill", api::post_events_by_id_bill);
    r.add("post_deposits_by_id_void", api::post_deposits_by_id_void);
}

}  // namespace tapfold::server
