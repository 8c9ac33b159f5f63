#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_orders([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_orders, post_orders, get_orders_by_id, put_orders_by_id, post_orders_by_id_items,
    // post_orders_by_id_void, post_orders_by_id_discount, post_orders_by_id_cancel,
    // post_orders_by_id_payments, post_orders_by_id_split, post_orders_by_id_merge,
    // post_orders_by_id_bill, post_orders_by_id_use_deposit, post_payments_by_id_void, get_rate,
    // put_rate, get_bars.
}

}  // namespace tapfold::server
