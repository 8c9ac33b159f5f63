#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_menu_floor([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_menu, get_menu_setup, post_menu_stations, put_menu_stations_by_id, post_menu_categories,
    // put_menu_categories_by_id, post_menu_items, put_menu_items_by_id, post_menu_modifiers,
    // put_menu_modifiers_by_id, get_floor, post_floor_tables_by_id_clean,
    // post_floor_tables_by_id_move, post_floor_areas, put_floor_areas_by_id, post_floor_tables,
    // put_floor_tables_by_id, put_floor_tables_by_id_position.
}

}  // namespace tapfold::server
