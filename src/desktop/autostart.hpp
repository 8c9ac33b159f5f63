#pragma once
// Starting with the computer: an XDG autostart entry, "tapfold.desktop" in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart when that is unset), that runs the program
// with no arguments when the user logs in.
#include <filesystem>
#include <string>

#include "error.hpp"

namespace tapfold::desktop {

Result<std::filesystem::path> autostart_entry_path();
// The entry's text for the given program file.
std::string autostart_entry_text(const std::filesystem::path& program);

Result<bool> autostart_is_enabled();
Result<void> autostart_enable(const std::filesystem::path& program);
Result<void> autostart_disable();

// The running program's own file.
Result<std::filesystem::path> own_program_path();

}  // namespace tapfold::desktop
