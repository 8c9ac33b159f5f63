#pragma once
#include <memory>

#include "server/state.hpp"

namespace tapfold::server {

// Starts the support link; a failure is logged and the program runs without it.
void start_hub_agent(const std::shared_ptr<ServerState>& state);

}  // namespace tapfold::server
