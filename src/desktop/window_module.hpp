#pragma once
// The window shell is a module of its own in the program's folder, loaded only when a window is
// wanted: its toolkit's hundred and fifty libraries, linked into the program, made every start
// (headless ones too) cost several times what loading the program's own code does.
#include <memory>

#include <spdlog/spdlog.h>

#include "desktop/shell.hpp"

namespace tapfold::desktop {

// The module's file, beside the program's.
inline constexpr const char* kWindowModuleFile = "tapfold-window.so";
// Its one entry, which makes the window shell; warnings go to the logger.
inline constexpr const char* kWindowModuleEntry = "tapfold_make_window_shell";
using WindowModuleEntry = Result<std::shared_ptr<Shell>> (*)(std::shared_ptr<spdlog::logger> logger);

}  // namespace tapfold::desktop
