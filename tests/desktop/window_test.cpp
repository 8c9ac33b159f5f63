// The real program with its window on a virtual display of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "desktop/autostart.hpp"
#include "fake_panel.hpp"
#include "scoped_env.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "desktop_session.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Asks until the answer is not empty or the time is up; the last answer.
std::string ask_until(const std::function<std::string()>& ask, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto answer = ask();
        if (!answer.empty() || std::chrono::steady_clock::now() >= deadline) return answer;
        std::this_thread::sleep_for(50ms);
    }
}

// Reads the program's output until a line holds the text.
bool wait_for_output(Program& p, const std::string& text, std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (p.output().find(text) != std::string::npos) return true;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        auto line = p.wait_for_line("", static_cast<int>(left.count()));
        if (line.empty() && std::chrono::steady_clock::now() >= deadline) return false;
        if (line.find(text) != std::string::npos) return true;
    }
}

// A display, a session bus and a folder of the test's own, with everything the window's toolkit
// keeps pointed into that folder.
struct DesktopSandbox {
    VirtualDisplay display;
    SessionBus bus;
    TempDir dir;
    bool folders_made = [this] {
        for (auto sub : {"runtime", "config", "cache", "share"}) fs::create_directory(dir / sub);
        return ::chmod((dir / "runtime").c_str(), 0700) == 0;
    }();
    ScopedEnv display_env{"DISPLAY", display.name()};
    ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    ScopedEnv share{"XDG_DATA_HOME", (dir / "share").string()};
    ScopedEnv accessibility{"NO_AT_BRIDGE", "1"};
    // The toolkit's own one-time allocations live until the process ends.
    ScopedEnv leaks{"LSAN_OPTIONS",
                    "suppressions=" + (fs::path(__FILE__).parent_path() / "toolkit_leaks.supp").string()};
    ScopedEnv sanitizer{"ASAN_OPTIONS", toolkit_sanitizer_options()};
};

TEST(DesktopWindow, OpensTheClientOnTheBoundPortWithThePageBridge) {
    DesktopSandbox sandbox;
    auto& display = sandbox.display;
    auto& dir = sandbox.dir;
    auto& bus = sandbox.bus;
    ScopedEnv page_input("TAPFOLD_TEST_PAGE_INPUT", "1");
    // The request trace shows what the window asked the server for.
    ScopedEnv trace("SPDLOG_LEVEL", "http::trace=debug");

    FakePanel panel(bus.address());
    Program p({"--data-dir", (dir / "data").string(), "--port", std::to_string(free_port())});
    const auto served = serving_port(p);
    ASSERT_NE(served, 0) << p.errors();
    const auto port = std::to_string(served);
    const std::string title = "Tapfold \u2014 port " + port;

    const auto& x = display.name();
    auto window = ask_until([&] { return run_x_tool(x, {"xdotool", "search", "--onlyvisible", "--name", "port " + port + "$"}); });
    ASSERT_FALSE(window.empty()) << p.errors();
    EXPECT_EQ(run_x_tool(x, {"xdotool", "getwindowname", window}), title);
    auto geometry = run_x_tool(x, {"xdotool", "getwindowgeometry", "--shell", window});
    EXPECT_NE(geometry.find("WIDTH=1320\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=880\n"), std::string::npos) << geometry;

    // The window loaded the client from the server: the page, its script, and the script ran.
    EXPECT_TRUE(wait_for_output(p, "method=GET uri=/ ")) << p.output();
    EXPECT_TRUE(wait_for_output(p, "method=GET uri=/assets/index-")) << p.output();
    EXPECT_TRUE(wait_for_output(p, "method=GET uri=/auth/me ")) << p.output();

    // The Owner signs in on the window's own sign-in screen: the first tile, then the PIN pad's
    // keys. The signed-in client then reads the venue's settings.
    ASSERT_TRUE(p.send_line(
        "page (async () => {"
        " const until = async (find) => { for (;;) { const found = find(); if (found) return found;"
        " await new Promise((done) => setTimeout(done, 50)); } };"
        " (await until(() => document.querySelector('.staff-tile'))).click();"
        " await until(() => document.querySelector('.pin-key:not(:disabled)'));"
        " for (const digit of '" TAPFOLD_TEST_OWNER_PIN "')"
        " [...document.querySelectorAll('.pin-key')].find((key) => key.textContent === digit).click();"
        " })()"));
    ASSERT_TRUE(wait_for_output(p, "method=POST uri=/auth/login ")) << p.output();
    EXPECT_TRUE(wait_for_output(p, "method=GET uri=/api/settings ")) << p.output();

    // At the counter's 1024 × 768 the day report shows each drawer whole in the window's own
    // engine: a cashier with a long name whose drawer was cashed up Le5,000 short, seeded through
    // the page's session. Each cell of the Drawers card, scrolled to, must be what is drawn at its
    // middle, inside the card, and the page no wider than the window.
    run_x_tool(x, {"xdotool", "windowsize", window, "1024", "768"});
    ASSERT_TRUE(p.send_line(
        "page (async () => {"
        " const until = async (find) => { for (;;) { const found = find(); if (found) return found;"
        " await new Promise((done) => setTimeout(done, 50)); } };"
        " const ask = (method, url, body) => fetch(url, { method, headers: { 'Content-Type': 'application/json' },"
        " body: JSON.stringify(body) }).then((r) => r.json());"
        " const name = 'Christiana Oluwaseun Bangura-Kamara';"
        " await ask('POST', '/api/users', { name, pin: '4826', role: 'CASHIER', canEditPrices: false });"
        " const id = (await ask('GET', '/auth/staff')).find((s) => s.name === name).id;"
        " const drawer = await ask('POST', '/api/shifts', { userId: id, openingFloat: 5000, approval: null,"
        " barId: null, isDoor: false, openingFloatUsd: 0 });"
        " await ask('POST', '/api/shifts/' + drawer.id + '/close', { counts: { CASH: 0 }, note: '', approval: null });"
        " await new Promise((done) => { const sized = () => innerWidth === 1024 && (done(), true);"
        " if (!sized()) addEventListener('resize', sized); });"
        " history.pushState(null, '', '/reports'); dispatchEvent(new PopStateEvent('popstate'));"
        " const card = await until(() => [...document.querySelectorAll('.report-card')].find((c) =>"
        " c.querySelector('h2').textContent === 'Drawers' && c.textContent.includes('Short by')));"
        " let hidden = 0; const box = () => card.getBoundingClientRect();"
        " for (const cell of card.querySelectorAll('td, th')) { cell.scrollIntoView({ block: 'center', inline: 'center' });"
        " const r = cell.getBoundingClientRect(); const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
        " if (!hit || !cell.contains(hit) || r.left < box().left - 0.5 || r.right > box().right + 0.5) hidden++; }"
        " const root = document.documentElement;"
        " fetch('/api/server-info?hidden=' + hidden + '&past=' + Math.max(0, root.scrollWidth - root.clientWidth));"
        " })()"));
    EXPECT_TRUE(wait_for_output(p, "uri=/api/server-info?hidden=0&past=0 ")) << p.output();

    // The page's bridge: the start switch's commands write and remove the autostart entry.
    auto entry = dir / "config" / "autostart" / "tapfold.desktop";
    auto page_asks = [&](const std::string& steps, const std::string& report) {
        EXPECT_TRUE(p.send_line("page { const shell = window.__TAPFOLD_SHELL__; " + steps +
                                ".then(v => fetch('/api/server-info?" + report + "=' + v), e => fetch('/api/server-info?" +
                                report + "=refused')) }"));
    };
    page_asks("shell.invoke('plugin:autostart|enable').then(() => shell.invoke('plugin:autostart|is_enabled'))", "on");
    EXPECT_TRUE(wait_for_output(p, "uri=/api/server-info?on=true ")) << p.output();
    EXPECT_EQ(read_file(entry), desktop::autostart_entry_text(fs::canonical(program_path())));
    page_asks("shell.invoke('plugin:autostart|disable').then(() => shell.invoke('plugin:autostart|is_enabled'))", "off");
    EXPECT_TRUE(wait_for_output(p, "uri=/api/server-info?off=false ")) << p.output();
    EXPECT_FALSE(fs::exists(entry));
    page_asks("shell.invoke('plugin:shell|open', { path: 'file:///etc/passwd' })", "open");
    EXPECT_TRUE(wait_for_output(p, "uri=/api/server-info?open=refused ")) << p.output();

    // The tray's Quit ends the program with exit code 0.
    auto item = panel.wait_for_item(60s);
    ASSERT_FALSE(item.empty()) << p.errors();
    ASSERT_TRUE(panel.choose(item, "Quit"));
    EXPECT_EQ(p.wait_for_exit(60'000), 0) << p.errors();
}

// A double click while the program already runs on the folder: the second start says so in a
// dialog of its own, not only on an output no one sees, and ends without touching the folder.
TEST(DesktopWindow, ASecondStartOnTheSameFolderSaysTheProgramIsRunning) {
    DesktopSandbox sandbox;
    auto& display = sandbox.display;
    auto& dir = sandbox.dir;

    const auto data = (dir / "data").string();
    Program first({"--headless", "--data-dir", data, "--port", std::to_string(free_port())});
    const auto served = serving_port(first);
    ASSERT_NE(served, 0) << first.errors();
    const auto port = std::to_string(served);

    Program second({"--data-dir", data, "--port", std::to_string(free_port())});
    const auto& x = display.name();
    auto dialog = ask_until([&] { return run_x_tool(x, {"xdotool", "search", "--onlyvisible", "--name", "^Tapfold$"}); });
    EXPECT_FALSE(dialog.empty()) << second.errors();
    // A stop closes the dialog as it would the window; the refused start still ends with 1.
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait_for_exit(180'000), 1) << second.errors();
    EXPECT_NE(second.errors().find("Tapfold is already running with this data folder (port " + port + ")"),
              std::string::npos)
        << second.errors();
    EXPECT_EQ(first.stop(SIGTERM), 0) << first.errors();
}

// The window's toolkit is loaded only for a window: a headless start maps none of its libraries.
TEST(DesktopWindow, AHeadlessStartLoadsNoneOfTheWindowsLibraries) {
    TempDir dir;
    auto run = start_program(dir / "data");
    const auto maps = read_file(fs::path("/proc") / std::to_string(run.program->pid()) / "maps");
    ASSERT_NE(maps.find("/tapfold"), std::string::npos) << maps;
    for (auto library : {"tapfold-window.so", "libgtk-3.so", "libwebkit2gtk-4.1.so"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    }
}

// A program whose folder lacks the window's module: a start that wants the window says what it
// could not load and ends with 1, before it makes its data folder.
TEST(DesktopWindow, AStartWithoutTheWindowsModuleSaysSoAndEnds) {
    TempDir dir;
    fs::create_directory(dir / "bin");
    const auto alone = dir / "bin" / "tapfold";
    fs::copy_file(program_path(), alone);
    Program p({"--data-dir", (dir / "data").string(), "--port", std::to_string(free_port())}, {},
              {.binary = alone.string()});
    EXPECT_EQ(p.wait_for_exit(180'000), 1) << p.errors();
    EXPECT_NE(p.errors().find("the desktop window can't be loaded"), std::string::npos) << p.errors();
    EXPECT_FALSE(fs::exists(dir / "data"));
}

}  // namespace
}  // namespace tapfold::test
