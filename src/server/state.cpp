/*
 * Builds the shared server state and guards the support agent's slot. Both factories end in the
 * same one, which replaces the default sharing record with one that holds the responder.
 */
#include "server/state.hpp"

#include <random>

#include <spdlog/fmt/fmt.h>

namespace tapfold::server {

std::string new_run_tag() {
    std::random_device rd;
    // Zero padding keeps the tag at 16 hex digits: a draw of 0x2a becomes "0000002a".
    return fmt::format("{:08x}{:08x}", rd(), rd());
}

std::shared_ptr<ServerState> new_server_state(db::DbPool pool, std::uint16_t port, std::filesystem::path data_dir,
                                              Result<std::shared_ptr<MdnsResponder>> responder) {
    auto s = std::make_shared<ServerState>();
    s->pool = std::move(pool);
    s->port = port;
    s->data_dir = std::move(data_dir);
    s->sharing = new_sharing_state(std::move(responder));
    return s;
}

std::shared_ptr<ServerState> new_server_state(db::DbPool pool, std::uint16_t port, std::filesystem::path data_dir) {
    // A null responder counts as success, so no start-up warning is logged.
    return new_server_state(std::move(pool), port, std::move(data_dir), std::shared_ptr<MdnsResponder>{});
}

}  // namespace tapfold::server

namespace tapfold::server {

bool HubSlot::set(std::shared_ptr<zelwyn::Agent> agent) {
    std::lock_guard lock(mutex_);
    // The first agent wins; later calls change nothing.
    if (agent_) return false;
    agent_ = std::move(agent);
    return true;
}

std::shared_ptr<zelwyn::Agent> HubSlot::get() const {
    std::lock_guard lock(mutex_);
    // Returns a shared copy, so the agent outlives the lock for the caller.
    return agent_;
}

}  // namespace tapfold::server
