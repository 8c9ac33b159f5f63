#include "desktop/page_bridge.hpp"

#include <array>
#include <string>

#include "desktop/autostart.hpp"

namespace tapfold::desktop {

namespace {

// Only addresses for a browser, mail or phone program: a page must not get a local file or a
// program started through the desktop's default handlers.
bool openable(std::string_view url) {
    constexpr std::array<std::string_view, 4> schemes{"http://", "https://", "mailto:", "tel:"};
    if (url.find_first_of("\r\n") != std::string_view::npos) return false;
    for (auto s : schemes) {
        if (url.size() > s.size() && url.substr(0, s.size()) == s) return true;
    }
    return false;
}

}  // namespace

Result<nlohmann::json> answer_page_command(Shell& shell, std::string_view command, const nlohmann::json& args) {
    if (command == "plugin:autostart|is_enabled") return TRY(autostart_is_enabled());
    if (command == "plugin:autostart|enable") {
        TRY(autostart_enable(TRY(own_program_path())));
        return nullptr;
    }
    if (command == "plugin:autostart|disable") {
        TRY(autostart_disable());
        return nullptr;
    }
    if (command == "plugin:shell|open") {
        auto path = args.is_object() ? args.find("path") : args.end();
        if (path == args.end() || !path->is_string() || !openable(path->get_ref<const std::string&>()))
            return fail(Error::bad_request("not an address this window opens"));
        TRY(shell.open_in_browser(path->get<std::string>()));
        return nullptr;
    }
    return fail(Error::not_found());
}

}  // namespace tapfold::desktop
