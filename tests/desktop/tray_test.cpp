// What the tray menu and the tray icon do.
#include <gtest/gtest.h>

#include "desktop/tray.hpp"
#include "recording_shell.hpp"

namespace tapfold::test {
namespace {

using Calls = std::vector<std::string>;

// Ids match by exact case: "show" acts, while "Show" and an empty id must leave the shell
// untouched.
TEST(TrayMenu, ShowBringsTheWindowBackFocusedAndQuitEndsWithZero) {
    struct Case {
        std::string id;
        Calls calls;
    };
    for (const auto& c : std::vector<Case>{
             {"show", {"show main", "focus main"}},
             {"quit", {"quit 0"}},
             {"Show", {}},
             {"", {}},
         }) {
        RecordingShell shell;
        desktop::tray_menu_event(shell, "main", c.id);
        // Comparing whole lists also checks the order, show before focus, and that nothing extra
        // was called.
        EXPECT_EQ(shell.calls, c.calls) << c.id;
    }
}

// The context menu and scroll events must reach the shell with no call at all.
TEST(TrayIcon, TheLeftAndMiddleClicksShowTheWindowFocused) {
    using E = desktop::TrayIconEvent;
    for (auto [event, shows] : std::vector<std::pair<E, bool>>{
             {E::activate, true},
             {E::secondary_activate, true},
             {E::context_menu, false},
             {E::scroll, false},
         }) {
        // A new shell for each event keeps earlier calls out of the comparison.
        RecordingShell shell;
        desktop::tray_icon_event(shell, event);
        EXPECT_EQ(shell.calls, (shows ? Calls{"show main", "focus main"} : Calls{})) << static_cast<int>(event);
    }
}

}  // namespace
}  // namespace tapfold::test
