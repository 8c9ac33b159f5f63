#include "server/print_handoff.hpp"

#include <exception>

#include "log.hpp"

namespace tapfold::server {

void queue_ticket_prints([[maybe_unused]] ServerState& state, [[maybe_unused]] std::vector<std::int64_t> ticket_ids) {
    // Station printing plugs in here: it starts a background job for the ids, in order.
}

void print_after_commit(ServerState& state, std::vector<std::int64_t> ticket_ids) {
    if (ticket_ids.empty()) return;
    try {
        queue_ticket_prints(state, std::move(ticket_ids));
    } catch (const std::exception& e) {
        log::get("tapfold_lib::server::print_handoff")->error("tickets weren't handed to printing: {}", e.what());
    }
}

}  // namespace tapfold::server
