#pragma once
// The agent's logger: every line begins "zelwyn agent: ".
#include <memory>
#include <spdlog/spdlog.h>

namespace zelwyn {

// The logger of one target, such as "zelwyn_agent::fixes"; made on first use.
std::shared_ptr<spdlog::logger> agent_logger(const std::string& target);

}  // namespace zelwyn
