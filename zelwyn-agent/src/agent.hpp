#pragma once
// The support agent. For now only its crash hook, which leaves no report yet.
#include <filesystem>
#include <string>

namespace zelwyn {

// Installs the handler of fatal stops; it cannot fail.
void install_crash_hook(std::filesystem::path data_dir, std::string version);

}  // namespace zelwyn
