#pragma once
// Each area attaches its route handlers in its folder's attach.cpp, by the names the route
// table (routes.cpp) gives them, one line each:
//
//   r.add("get_orders", api::get_orders);
//
// A route whose handler no area has attached answers 501 {"error": "not built yet"}.
#include "server/handler.hpp"

namespace tapfold::server {

void attach_server(HandlerRegistry& r);    // server information, LAN sharing
void attach_auth(HandlerRegistry& r);      // sign-in, own PIN, staff accounts, settings lock
void attach_settings(HandlerRegistry& r);  // venue settings, branding images
void attach_menu(HandlerRegistry& r);      // menu, stations, floor plan
void attach_orders(HandlerRegistry& r);    // bills, client references, exchange rate, bars
void attach_rounds(HandlerRegistry& r);    // sending a round
void attach_money(HandlerRegistry& r);     // payments, voids, discounts, split, merge, cancel
void attach_stations(HandlerRegistry& r);  // station tickets, printing
void attach_drawers(HandlerRegistry& r);   // cash drawers
void attach_close(HandlerRegistry& r);     // the door, the day's status and close
void attach_stock(HandlerRegistry& r);     // stock items, locations, suppliers, recipes
void attach_bookings(HandlerRegistry& r);  // reservations, events, deposits
void attach_reports(HandlerRegistry& r);   // reports, dashboard, audit log
void attach_backups(HandlerRegistry& r);   // backups, cloud copies, restore
void attach_import(HandlerRegistry& r);    // CSV import
void attach_hub(HandlerRegistry& r);       // support link, staff-login reset

// Every area's handlers.
HandlerRegistry attached_handlers();

}  // namespace tapfold::server
