#pragma once
// The commands the web client sends through the window's page bridge: starting with the
// computer, and opening a link in the default browser.
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/shell.hpp"

namespace tapfold::desktop {

// "plugin:autostart|is_enabled" answers a bool; "plugin:autostart|enable" and
// "plugin:autostart|disable" answer null; "plugin:shell|open" with {"path": url} opens a web,
// mail or phone address. Anything else is refused.
Result<nlohmann::json> answer_page_command(Shell& shell, std::string_view command, const nlohmann::json& args);

}  // namespace tapfold::desktop
