// What the tray menu and the tray icon do.
#include <gtest/gtest.h>

#include "desktop/tray.hpp"
#include "recording_shell.hpp"

namespace tapfold::test {
namespace {

using Calls = std::vector<std::string>;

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
        EXPECT_EQ(shell.calls, c.calls) << c.id;
    }
}

TEST(TrayIcon, OnlyALeftClickAtItsReleaseShowsTheWindow) {
    using E = desktop::TrayIconEvent;
    struct Case {
        E event;
        bool shows;
    };
    for (const auto& c : std::vector<Case>{
             {{E::Kind::click, E::Button::left, E::State::up}, true},
             {{E::Kind::click, E::Button::left, E::State::down}, false},
             {{E::Kind::click, E::Button::right, E::State::up}, false},
             {{E::Kind::click, E::Button::middle, E::State::up}, false},
             {{E::Kind::double_click, E::Button::left, E::State::up}, false},
             {{E::Kind::enter, E::Button::left, E::State::up}, false},
             {{E::Kind::move, E::Button::left, E::State::up}, false},
             {{E::Kind::leave, E::Button::left, E::State::up}, false},
         }) {
        RecordingShell shell;
        desktop::tray_icon_event(shell, c.event);
        EXPECT_EQ(shell.calls, (c.shows ? Calls{"show main", "focus main"} : Calls{}))
            << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button) << " "
            << static_cast<int>(c.event.state);
    }
}

}  // namespace
}  // namespace tapfold::test
