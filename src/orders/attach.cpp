/*
 * Puts the handlers for orders, client references, the rate and the bars into the server's
 * registry, each under its function's own name, so a renamed handler needs its string changed as
 * well.
 */
#include "orders/client_ref.hpp"
#include "orders/money.hpp"
#include "orders/orders.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_orders(HandlerRegistry& r) {
    r.add("get_orders", api::get_orders);
    r.add("post_orders", api::post_orders);
    r.add("get_orders_by_id", api::get_orders_by_id);
    r.add("put_orders_by_id", api::put_orders_by_id);
    r.add("post_orders_by_id_bill", api::post_orders_by_id_bill);
    r.add("get_client_refs_by_ref", api::get_client_refs_by_ref);
    r.add("get_rate", api::get_rate);
    r.add("put_rate", api::put_rate);
    r.add("get_bars", api::get_bars);
}

}  // namespace tapfold::server
