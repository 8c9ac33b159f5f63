/*
 * Turns tray events into shell calls, showing a window before focusing it; the menu uses the
 * caller's window label, the icon a fixed one.
 */
#include "desktop/tray.hpp"

namespace tapfold::desktop {

void tray_menu_event(Shell& shell, std::string_view main_window, std::string_view item_id) {
    if (item_id == "show") {
        shell.show(main_window);
        shell.focus(main_window);
    } else if (item_id == "quit") {
        shell.quit(0);
    }
}

void tray_icon_event(Shell& shell, TrayIconEvent event) {
    if (event != TrayIconEvent::activate && event != TrayIconEvent::secondary_activate) return;
    // The headless shell answers false here.
    if (!shell.has_window("main")) return;
    shell.show("main");
    shell.focus("main");
}

}  // namespace tapfold::desktop
