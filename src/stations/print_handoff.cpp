/*
 * Passes new tickets' ids to the print jobs, stopping any std::exception here because the caller's
 * commit is already done and can't be undone.
 */
#include "stations/print_handoff.hpp"

#include <exception>

#include "log.hpp"
#include "stations/print_jobs.hpp"

namespace tapfold::server {

void print_after_commit(ServerState& state, std::vector<std::int64_t> ticket_ids) {
    if (ticket_ids.empty()) return;
    try {
        spawn_print_job(state, std::move(ticket_ids));
    } catch (const std::exception& e) {
        log::get("tapfold_lib::server::print_handoff")->error("tickets weren't handed to printing: {}", e.what());
    }
}

}  // namespace tapfold::server
