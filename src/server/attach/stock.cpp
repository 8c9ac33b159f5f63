#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_stock([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_stock, post_stock_counts, post_stock_items, put_stock_items_by_id, post_stock_locations,
    // put_stock_locations_by_id, post_stock_suppliers, put_stock_suppliers_by_id, get_stock_recipes,
    // put_stock_recipes_by_menu_item_id, get_stock_receipts, post_stock_receipts,
    // post_stock_transfers, post_stock_waste, get_stock_counts_by_id, get_stock_variance,
    // get_stock_moves, get_stock_margin.
}

}  // namespace tapfold::server
