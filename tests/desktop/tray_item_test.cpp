// The real program's tray icon as a panel sees it: a StatusNotifierItem on a session bus of the
// test's own, registered with a panel's watcher, its window on a virtual display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "fake_panel.hpp"
#include "scoped_env.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "desktop_session.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a loaded machine may take to start the program or to let the panel see it.
constexpr auto kStartLimit = 90s;

class TrayItem : public ::testing::Test {
protected:
    TrayItem() {
        for (auto sub : {"runtime", "config", "cache", "share"}) fs::create_directory(dir_ / sub);
        ::chmod((dir_ / "runtime").c_str(), 0700);
    }

    Program start() { return Program({"--data-dir", (dir_ / "data").string(), "--port", std::to_string(free_port())}); }

    // Waits for the program's start line; the port it serves on names its window.
    void wait_started(Program& p) {
        const auto served = serving_port(p);
        ASSERT_NE(served, 0) << p.errors();
        port_ = std::to_string(served);
    }

    // The program's window, once it is on the display (visible or not).
    std::string window() {
        return poll_x({"xdotool", "search", "--name", "port " + port_ + "$"});
    }

    bool hide(const std::string& window) {
        const auto& x = display_.name();
        run_x_tool(x, {"xdotool", "windowunmap", "--sync", window});
        return run_x_tool(x, {"xdotool", "search", "--onlyvisible", "--name", "port " + port_ + "$"}).empty();
    }

    // Waits until the window is visible and has the keyboard focus.
    bool shown_and_focused(const std::string& window) {
        return !poll_x({"xdotool", "search", "--onlyvisible", "--name", "port " + port_ + "$"}).empty() &&
               poll_x({"xdotool", "getwindowfocus"}, window) == window;
    }

    // Asks the X tool until it answers (the given answer, when one is given) or the time is up.
    std::string poll_x(const std::vector<std::string>& args, const std::string& wanted = {}) {
        auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (true) {
            auto answer = run_x_tool(display_.name(), args);
            if ((wanted.empty() ? !answer.empty() : answer == wanted) || std::chrono::steady_clock::now() >= deadline)
                return answer;
            std::this_thread::sleep_for(20ms);
        }
    }

    VirtualDisplay display_;
    SessionBus bus_;
    TempDir dir_;
    // Everything the window's toolkit keeps goes to the test's folder.
    ScopedEnv display_env_{"DISPLAY", display_.name()};
    ScopedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
    ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").string()};
    ScopedEnv share_{"XDG_DATA_HOME", (dir_ / "share").string()};
    ScopedEnv accessibility_{"NO_AT_BRIDGE", "1"};
    // The toolkit's own one-time allocations live until the process ends.
    ScopedEnv leaks_{"LSAN_OPTIONS",
                     "suppressions=" + (fs::path(__FILE__).parent_path() / "toolkit_leaks.supp").string()};
    ScopedEnv sanitizer_{"ASAN_OPTIONS", toolkit_sanitizer_options()};
    std::string port_;
};

// Reads the program's output until it holds the text.
bool output_holds(Program& p, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (p.output().find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (p.wait_for_line("", static_cast<int>(left.count())).empty() && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return true;
}

std::string string_property(GVariant* properties, const char* name) {
    const gchar* value = nullptr;
    return g_variant_lookup(properties, name, "&s", &value) ? value : "(none)";
}

TEST_F(TrayItem, RegistersWithThePanelAndItsClicksShowTheWindowAndItsMenuQuits) {
    FakePanel panel(bus_.address());
    Program p = start();
    ASSERT_NO_FATAL_FAILURE(wait_started(p));
    auto item = panel.wait_for_item(kStartLimit);
    ASSERT_FALSE(item.empty()) << p.errors();

    // What the panel shows: the program's icon with the tooltip "Tapfold", and no menu of its
    // own on a left click.
    auto properties = panel.item_properties(item);
    ASSERT_TRUE(properties);
    gboolean is_menu = TRUE;
    ASSERT_TRUE(g_variant_lookup(properties.get(), "ItemIsMenu", "b", &is_menu));
    EXPECT_FALSE(is_menu);
    EXPECT_EQ(string_property(properties.get(), "Status"), "Active");
    EXPECT_EQ(string_property(properties.get(), "Category"), "ApplicationStatus");
    Variant tooltip(g_variant_lookup_value(properties.get(), "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")));
    ASSERT_TRUE(tooltip);
    const gchar* tooltip_title = nullptr;
    g_variant_get_child(tooltip.get(), 2, "&s", &tooltip_title);
    EXPECT_STREQ(tooltip_title, "Tapfold");
    // The picture: the program's 64 × 64 icon, four bytes (ARGB) a pixel, not all transparent.
    Variant icons(g_variant_lookup_value(properties.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
    ASSERT_TRUE(icons);
    ASSERT_EQ(g_variant_n_children(icons.get()), 1u);
    Variant icon(g_variant_get_child_value(icons.get(), 0));
    gint32 width = 0, height = 0;
    g_variant_get_child(icon.get(), 0, "i", &width);
    g_variant_get_child(icon.get(), 1, "i", &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
    Variant pixels(g_variant_get_child_value(icon.get(), 2));
    gsize size = 0;
    auto* bytes = static_cast<const guint8*>(g_variant_get_fixed_array(pixels.get(), &size, 1));
    ASSERT_EQ(size, std::size_t(width) * height * 4);
    bool opaque_somewhere = false;
    for (gsize i = 0; i < size; i += 4) opaque_somewhere |= bytes[i] == 255;
    EXPECT_TRUE(opaque_somewhere);
    const gchar* menu = nullptr;
    ASSERT_TRUE(g_variant_lookup(properties.get(), "Menu", "&o", &menu));

    // A left click (the panel's Activate) brings the hidden window back with the keyboard
    // focus; so does a middle click (SecondaryActivate).
    auto main_window = window();
    ASSERT_FALSE(main_window.empty());
    for (const char* click : {"Activate", "SecondaryActivate"}) {
        ASSERT_TRUE(hide(main_window)) << click;
        ASSERT_TRUE(panel.click_item(item, click)) << click;
        EXPECT_TRUE(shown_and_focused(main_window)) << click;
    }

    // The right click's menu: Show, then Quit. Show brings the window back too.
    auto entries = panel.menu_entries(item, menu);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "Show");
    EXPECT_EQ(entries[1].second, "Quit");
    ASSERT_TRUE(hide(main_window));
    ASSERT_TRUE(panel.click_menu_entry(item, menu, entries[0].first));
    EXPECT_TRUE(shown_and_focused(main_window));

    // Quit ends the program with exit code 0 (it may end before the panel's call has its answer).
    panel.click_menu_entry(item, menu, entries[1].first);
    EXPECT_EQ(p.wait_for_exit(60'000), 0) << p.errors();
    EXPECT_EQ(p.output().find("no tray icon"), std::string::npos) << p.output();
}

TEST_F(TrayItem, WithoutAPanelWatcherTheProgramStartsAndRegistersWhenOneAppears) {
    Program p = start();
    ASSERT_NO_FATAL_FAILURE(wait_started(p));
    EXPECT_TRUE(output_holds(p, "no tray icon: the session bus has no StatusNotifierWatcher")) << p.output();
    EXPECT_FALSE(poll_x({"xdotool", "search", "--onlyvisible", "--name", "port " + port_ + "$"}).empty());

    // A panel started after the program (as at login) gets the icon, and its Quit works.
    FakePanel panel(bus_.address());
    auto item = panel.wait_for_item(kStartLimit);
    ASSERT_FALSE(item.empty()) << p.errors();
    ASSERT_TRUE(panel.choose(item, "Quit"));
    EXPECT_EQ(p.wait_for_exit(60'000), 0) << p.errors();
    auto output = p.output();
    EXPECT_EQ(output.find("no tray icon", output.find("no tray icon") + 1), std::string::npos) << output;
}

}  // namespace
}  // namespace tapfold::test
