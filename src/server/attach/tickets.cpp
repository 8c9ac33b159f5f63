#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_tickets([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_stations, get_tickets, post_tickets_status, post_tickets_by_id_ack,
    // post_tickets_by_id_print, get_tickets_ready, post_menu_stations_by_id_test_print.
}

}  // namespace tapfold::server
