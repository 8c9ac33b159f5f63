#include "server/print_handoff.hpp"

namespace tapfold::server {

void queue_ticket_prints([[maybe_unused]] ServerState& state, [[maybe_unused]] std::vector<std::int64_t> ticket_ids) {
    // Station printing plugs in here: it starts a background job for the ids, in order.
}

}  // namespace tapfold::server
