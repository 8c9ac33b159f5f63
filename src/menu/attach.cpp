/*
 * Binds the endpoint names of the menu and the floor plan to the functions that answer them. A
 * name spells the HTTP method and then the path, with by_id for an id in it:
 * post_floor_tables_by_id_move answers POST /api/floor/tables/:id/move.
 */
#include "menu/floor.hpp"
#include "menu/floor_setup.hpp"
#include "menu/menu.hpp"
#include "menu/menu_items.hpp"
#include "menu/stations.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

// Names are plain strings, so the compiler does not notice one that differs from its function.
// Handlers need not share a signature: get_floor takes a query, the move an actor, an id and a
// body.
void attach_menu(HandlerRegistry& r) {
    r.add("get_menu", api::get_menu);
    r.add("get_menu_setup", api::get_menu_setup);
    r.add("post_menu_stations", api::post_menu_stations);
    r.add("put_menu_stations_by_id", api::put_menu_stations_by_id);
    r.add("post_menu_categories", api::post_menu_categories);
    r.add("put_menu_categories_by_id", api::put_menu_categories_by_id);
    r.add("post_menu_items", api::post_menu_items);
    r.add("put_menu_items_by_id", api::put_menu_items_by_id);
    r.add("post_menu_modifiers", api::post_menu_modifiers);
    r.add("put_menu_modifiers_by_id", api::put_menu_modifiers_by_id);
    r.add("get_floor", api::get_floor);
    r.add("post_floor_tables_by_id_clean", api::post_floor_tables_by_id_clean);
    r.add("post_floor_tables_by_id_move", api::post_floor_tables_by_id_move);
    r.add("post_floor_areas", api::post_floor_areas);
    r.add("put_floor_areas_by_id", api::put_floor_areas_by_id);
    r.add("post_floor_tables", api::post_floor_tables);
    r.add("put_floor_tables_by_id", api::put_floor_tables_by_id);
    r.add("put_floor_tables_by_id_position", api::put_floor_tables_by_id_position);
}

}  // namespace tapfold::server
