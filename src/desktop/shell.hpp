#pragma once
// The desktop shell: the main window with the web client, the tray icon with its menu, and the
// event loop of the main thread. The window shell puts them on screen; the headless shell runs
// the same set-up with none of them. Toolkit headers stay inside the shells' own .cpp files.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace tapfold::desktop {

struct WindowSpec {
    std::string label;
    std::string title;
    std::string url;  // loaded as an outside address
    int width = 0;    // inner size, logical pixels
    int height = 0;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
};

// What the panel reports on the tray icon itself (not on its menu): a left click activates the
// icon, a middle click is its secondary activation; the panel opens the menu on a right click
// itself, or asks for a context menu.
enum class TrayIconEvent { activate, secondary_activate, context_menu, scroll };

struct TraySpec {
    std::string tooltip;
    std::string_view icon_png;  // the program's default window icon
    std::vector<TrayMenuItem> menu;
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(TrayIconEvent)> on_icon;
};

// Answers a command that the page sends through its bridge; runs on the main thread.
using PageCommandHandler =
    std::function<Result<nlohmann::json>(std::string_view command, const nlohmann::json& args)>;

class Shell {
public:
    virtual ~Shell() = default;
    // Set before the window is made; commands from any other page than the window's own are refused.
    virtual void on_page_command(PageCommandHandler handler) = 0;
    virtual Result<void> make_window(const WindowSpec& spec) = 0;
    virtual Result<void> make_tray(TraySpec spec) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual void show(std::string_view label) = 0;
    virtual void focus(std::string_view label) = 0;
    // Hands an address to the desktop's default browser.
    virtual Result<void> open_in_browser(const std::string& url) = 0;
    // Shows a message someone at the PC must see and waits until it is dismissed (or `quit`);
    // with no window there is no one to show it to.
    virtual void tell(const std::string& title, const std::string& text) = 0;
    // Runs the event loop on the calling thread until `quit`; answers the exit code.
    virtual int run() = 0;
    // Ends the event loop with the exit code; callable from any thread, also before `run`.
    virtual void quit(int code) = 0;
};

// The window shell; an error when the desktop cannot be reached (no display).
Result<std::shared_ptr<Shell>> make_window_shell();
// No window and no tray: `run` waits for `quit`.
std::shared_ptr<Shell> make_headless_shell();

}  // namespace tapfold::desktop
