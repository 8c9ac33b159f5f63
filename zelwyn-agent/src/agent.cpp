#include "agent.hpp"

namespace zelwyn {

void install_crash_hook(std::filesystem::path, std::string) {}

}  // namespace zelwyn
