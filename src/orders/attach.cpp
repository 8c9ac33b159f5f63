#include "money/bill_moves.hpp"
#include "money/discount.hpp"
#include "money/line_void.hpp"
#include "money/payment_void.hpp"
#include "money/payments.hpp"
#include "orders/client_ref.hpp"
#include "orders/money.hpp"
#include "orders/orders.hpp"
#include "rounds/rounds.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_orders(HandlerRegistry& r) {
    r.add("get_orders", api::get_orders);
    r.add("post_orders", api::post_orders);
    r.add("get_orders_by_id", api::get_orders_by_id);
    r.add("put_orders_by_id", api::put_orders_by_id);
    r.add("post_orders_by_id_bill", api::post_orders_by_id_bill);
    r.add("post_orders_by_id_items", api::post_orders_by_id_items);
    r.add("post_orders_by_id_payments", api::post_orders_by_id_payments);
    r.add("post_orders_by_id_use_deposit", api::post_orders_by_id_use_deposit);
    r.add("post_orders_by_id_void", api::post_orders_by_id_void);
    r.add("post_orders_by_id_discount", api::post_orders_by_id_discount);
    r.add("post_orders_by_id_split", api::post_orders_by_id_split);
    r.add("post_orders_by_id_merge", api::post_orders_by_id_merge);
    r.add("post_orders_by_id_cancel", api::post_orders_by_id_cancel);
    r.add("post_payments_by_id_void", api::post_payments_by_id_void);
    r.add("get_client_refs_by_ref", api::get_client_refs_by_ref);
    r.add("get_rate", api::get_rate);
    r.add("put_rate", api::put_rate);
    r.add("get_bars", api::get_bars);
}

}  // namespace tapfold::server
