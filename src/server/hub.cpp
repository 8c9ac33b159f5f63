/*
 * Gives start_hub_agent an empty body, so calling it changes nothing.
 */
#include "server/hub.hpp"

namespace tapfold::server {

void start_hub_agent(const std::shared_ptr<ServerState>&) {}

}  // namespace tapfold::server
