#pragma once
// The agent's own log lines go to the logger named "zelwyn_agent" when the application made one,
// else to the default logger.
#include <spdlog/spdlog.h>

namespace zelwyn {

inline spdlog::logger& agent_log() {
    if (auto named = spdlog::get("zelwyn_agent")) return *named;
    return *spdlog::default_logger_raw();
}

}  // namespace zelwyn
