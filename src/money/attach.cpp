/*
 * Binds the handlers for payments, deposits, voids, discounts, splits, merges and cancels to their
 * names in the server's registry.
 */
#include "money/bill_moves.hpp"
#include "money/discount.hpp"
#include "money/line_void.hpp"
#include "money/payment_void.hpp"
#include "money/payments.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

// Each key spells its handler's function name. The keys are plain strings, so the compiler doesn't
// notice a misspelled one.
void attach_money(HandlerRegistry& r) {
    r.add("post_orders_by_id_payments", api::post_orders_by_id_payments);
    r.add("post_orders_by_id_use_deposit", api::post_orders_by_id_use_deposit);
    r.add("post_orders_by_id_void", api::post_orders_by_id_void);
    r.add("post_orders_by_id_discount", api::post_orders_by_id_discount);
    r.add("post_orders_by_id_split", api::post_orders_by_id_split);
    r.add("post_orders_by_id_merge", api::post_orders_by_id_merge);
    r.add("post_orders_by_id_cancel", api::post_orders_by_id_cancel);
    r.add("post_payments_by_id_void", api::post_payments_by_id_void);
}

}  // namespace tapfold::server
