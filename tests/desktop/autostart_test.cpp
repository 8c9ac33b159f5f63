// Starting with the computer: the autostart entry the page's switch writes and removes.
#include <gtest/gtest.h>


#include "desktop/autostart.hpp"
#include "desktop/page_bridge.hpp"
#include "recording_shell.hpp"
#include "scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;

TEST(Autostart, TheSwitchWritesAndRemovesTheEntryUnderXdgConfigHome) {
    TempDir dir;
    // Points the entry into the temporary folder, so the test does not touch the autostart folder
    // of whoever runs it.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    RecordingShell shell;
    auto entry = dir / "config" / "autostart" / "tapfold.desktop";

    // Goes through the page's commands and not the autostart functions, so the command names and
    // the JSON answers are tested too.
    auto ask = [&](const char* command) { return desktop::answer_page_command(shell, command, nlohmann::json::object()); };
    // The autostart folder does not exist yet; that must answer false and not an error.
    ASSERT_EQ(ask("plugin:autostart|is_enabled").value(), false);

    // A command with nothing to report answers with JSON null.
    ASSERT_EQ(ask("plugin:autostart|enable").value(), nullptr);
    EXPECT_EQ(ask("plugin:autostart|is_enabled").value(), true);
    // The entry starts this very program, with no arguments.
    auto self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(read_file(entry), desktop::autostart_entry_text(self));
    // The line breaks on both sides make this match the whole line, so an argument after the path
    // would fail it.
    EXPECT_NE(read_file(entry).find("\nExec=" + self.string() + "\n"), std::string::npos);
    // No temporary file may stay behind next to the entry.
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

    // Enabling twice keeps one entry; disabling twice is no fault.
    ASSERT_TRUE(ask("plugin:autostart|enable").has_value());
    ASSERT_EQ(ask("plugin:autostart|disable").value(), nullptr);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(ask("plugin:autostart|is_enabled").value(), false);
    EXPECT_TRUE(ask("plugin:autostart|disable").has_value());
    // None of these commands may reach the shell.
    EXPECT_TRUE(shell.calls.empty());
}

TEST(Autostart, TheEntryGoesUnderHomeWhenXdgConfigHomeIsUnsetOrRelative) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    // An empty optional stands for the unset variable. The XDG rules tell programs to ignore a
    // relative path, so both cases end in the same folder under HOME.
    for (std::optional<std::string> xdg : {std::optional<std::string>{}, std::optional<std::string>{"relative/config"}}) {
        ScopedEnv config("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(desktop::autostart_entry_path().value(), dir / ".config" / "autostart" / "tapfold.desktop");
    }
}

TEST(Autostart, AProgramPathWithReservedCharactersIsQuotedInExec) {
    struct Case {
        std::string path;
        std::string exec;
    };
    for (const auto& c : std::vector<Case>{
             {"/opt/tapfold/tapfold", "/opt/tapfold/tapfold"},
             {"/home/ann/My Apps/tapfold", R"("/home/ann/My Apps/tapfold")"},
             {"/opt/100%/tapfold", "/opt/100%%/tapfold"},
             {"/opt/$HOME/tap\"fold", R"("/opt/\\$HOME/tap\\"fold")"},
             {"/opt/back\\slash/tapfold", R"("/opt/back\\\\slash/tapfold")"},
         }) {
        // Two layers of escaping apply. Inside quotes, Exec puts a backslash before $, " and \,
        // and the desktop file format then doubles each backslash. So $ becomes \\$ and one
        // backslash becomes four. A percent sign is doubled instead, as Exec uses it for field
        // codes, and needs no quotes.
        auto text = desktop::autostart_entry_text(c.path);
        EXPECT_NE(text.find("\nExec=" + c.exec + "\n"), std::string::npos) << c.path << "\n" << text;
    }
}

TEST(PageBridge, OpensOnlyWebMailAndPhoneAddressesAndRefusesUnknownCommands) {
    struct Case {
        nlohmann::json args;
        bool opens;
    };
    // Beyond the scheme, an address must have something after it and no line break. A path that is
    // a number, a missing path, or an array in place of the object must give an error and not an
    // exception.
    for (const auto& c : std::vector<Case>{
             {{{"path", "http://192.168.1.20:8150"}}, true},
             {{{"path", "https://example.com/help"}}, true},
             {{{"path", "mailto:help@example.com"}}, true},
             {{{"path", "file:///etc/passwd"}}, false},
             {{{"path", "/usr/bin/xterm"}}, false},
             {{{"path", "https://"}}, false},
             {{{"path", "http://a\nb"}}, false},
             {{{"path", 7}}, false},
             {nlohmann::json::object(), false},
             {nlohmann::json::array(), false},
         }) {
        RecordingShell shell;
        auto answer = desktop::answer_page_command(shell, "plugin:shell|open", c.args);
        EXPECT_EQ(answer.has_value(), c.opens) << c.args.dump();
        // Checks the effect as well as the answer: a refused address must not have reached the
        // shell.
        EXPECT_EQ(shell.calls.size(), c.opens ? 1u : 0u) << c.args.dump();
    }
    RecordingShell shell;
    EXPECT_FALSE(desktop::answer_page_command(shell, "plugin:fs|read", nlohmann::json::object()).has_value());
}

}  // namespace
}  // namespace tapfold::test
