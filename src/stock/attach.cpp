/*
 * Enters the stock handlers in the registry it is given, pairing a route name with the function
 * that answers it. The names are plain strings spelled like their functions, so the compiler does
 * not notice when the two drift apart. The functions differ in what they take: some want just the
 * server state, others also an actor, an id, a query or a parsed body.
 */
#include "server/attach.hpp"
#include "stock/deliveries_report.hpp"
#include "stock/goods_receipts.hpp"
#include "stock/margin_report.hpp"
#include "stock/recipes.hpp"
#include "stock/stock_counts.hpp"
#include "stock/stock_history.hpp"
#include "stock/stock_items.hpp"
#include "stock/stock_locations.hpp"
#include "stock/stock_overview.hpp"
#include "stock/stock_transfers.hpp"
#include "stock/stock_variance.hpp"

namespace tapfold::server {

void attach_stock(HandlerRegistry& r) {
    r.add("get_stock", api::get_stock);
    r.add("post_stock_items", api::post_stock_items);
    r.add("put_stock_items_by_id", api::put_stock_items_by_id);
    r.add("post_stock_locations", api::post_stock_locations);
    r.add("put_stock_locations_by_id", api::put_stock_locations_by_id);
    r.add("post_stock_suppliers", api::post_stock_suppliers);
    r.add("put_stock_suppliers_by_id", api::put_stock_suppliers_by_id);
    r.add("get_stock_recipes", api::get_stock_recipes);
    // The id here is the menu item's: a recipe has none of its own.
    r.add("put_stock_recipes_by_menu_item_id", api::put_stock_recipes_by_menu_item_id);
    r.add("get_stock_receipts", api::get_stock_receipts);
    r.add("post_stock_receipts", api::post_stock_receipts);
    r.add("post_stock_transfers", api::post_stock_transfers);
    r.add("post_stock_waste", api::post_stock_waste);
    r.add("post_stock_counts", api::post_stock_counts);
    r.add("get_stock_counts_by_id", api::get_stock_counts_by_id);
    r.add("get_stock_variance", api::get_stock_variance);
    r.add("get_stock_moves", api::get_stock_moves);
    r.add("get_stock_margin", api::get_stock_margin);
}

}  // namespace tapfold::server
