/*
 * Builds the registry of route handlers by passing one empty registry through each area's attach
 * function in turn, then returns it by value.
 */
#include "server/attach.hpp"

namespace tapfold::server {

HandlerRegistry attached_handlers() {
    HandlerRegistry r;
    attach_server(r);
    attach_auth(r);
    attach_settings(r);
    attach_menu(r);
    attach_orders(r);
    attach_rounds(r);
    attach_money(r);
    attach_stations(r);
    attach_drawers(r);
    attach_close(r);
    attach_stock(r);
    attach_bookings(r);
    attach_reports(r);
    attach_backups(r);
    attach_import(r);
    attach_hub(r);
    return r;
}

}  // namespace tapfold::server
