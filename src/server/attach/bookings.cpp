#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_bookings([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_reservations, post_reservations, put_reservations_by_id, post_reservations_by_id_status,
    // post_reservations_by_id_seat, post_reservations_by_id_deposits, get_events, post_events,
    // put_events_by_id, post_events_by_id_deposits, post_events_by_id_bill, post_deposits_by_id_void.
}

}  // namespace tapfold::server
