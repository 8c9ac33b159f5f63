/*
 * Registers the handler that sends a round of items to a bill.
 */
#include "rounds/rounds.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_rounds(HandlerRegistry& r) {
    r.add("post_orders_by_id_items", api::post_orders_by_id_items);
}

}  // namespace tapfold::server
