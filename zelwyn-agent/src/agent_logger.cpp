/*
 * Clones the default logger under the target's name and registers the clone, so that later calls
 * for that target share one logger.
 */
#include "agent_logger.hpp"

namespace zelwyn {

std::shared_ptr<spdlog::logger> agent_logger(const std::string& target) {
    if (auto found = spdlog::get(target)) return found;
    auto made = spdlog::default_logger()->clone(target);
    try {
        spdlog::register_logger(made);
    } catch (const spdlog::spdlog_ex&) {
        if (auto found = spdlog::get(target)) return found;  // another thread made it first
    }
    return made;
}

}  // namespace zelwyn
