#pragma once
// Each area attaches its route handlers here, by the names the route table (routes.cpp) gives
// them, one line each:
//
//   r.add("get_orders", api::get_orders);
//
// A route whose handler no area has attached answers 501 {"error": "not built yet"}.
#include "server/handler.hpp"

namespace tapfold::server {

void attach_server(HandlerRegistry& r);      // server information, LAN sharing
void attach_auth(HandlerRegistry& r);        // sign-in, own PIN, staff accounts, settings lock
void attach_settings(HandlerRegistry& r);    // venue settings, branding images
void attach_menu_floor(HandlerRegistry& r);  // menu, stations, floor plan
void attach_orders(HandlerRegistry& r);      // bills, payments, exchange rate, bars
void attach_tickets(HandlerRegistry& r);     // station tickets, printing
void attach_shifts(HandlerRegistry& r);      // drawers, the door, closing the day
void attach_stock(HandlerRegistry& r);       // stock items, locations, suppliers, recipes
void attach_bookings(HandlerRegistry& r);    // reservations, events, deposits
void attach_reports(HandlerRegistry& r);     // reports, dashboard, audit log
void attach_backups(HandlerRegistry& r);     // backups, restore, CSV import
void attach_hub(HandlerRegistry& r);         // support link, staff-login reset

// Every area's handlers.
HandlerRegistry attached_handlers();

}  // namespace tapfold::server
