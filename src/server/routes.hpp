#pragma once
// The local JSON API: every method and path, the route group that guards it and the name of
// its handler.
#include <span>
#include <string_view>

namespace tapfold::server {

// Each group runs its own guard chain before its handlers (router.cpp).
enum class RouteGroup {
    public_routes,          // none
    session_routes,         // session_guard
    staff_routes,           // session_guard, require_staff
    stock_count_routes,     // session_guard, require_ticket_staff
    manager_routes,         // session_guard, require_manager
    menu_editor_routes,     // session_guard, require_price_editor
    admin_settings_routes,  // session_guard, require_admin, settings_lock_guard
    admin_routes,           // session_guard, require_admin
};

struct RouteSpec {
    RouteGroup group;
    std::string_view method;
    std::string_view path;  // literal segments and :name segments
    std::string_view handler;
};

// In group order, each group's routes in their own order.
std::span<const RouteSpec> route_table();

}  // namespace tapfold::server
