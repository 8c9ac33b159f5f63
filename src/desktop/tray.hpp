#pragma once
// What the tray icon and its menu do.
#include <string_view>

#include "desktop/shell.hpp"

namespace tapfold::desktop {

// "show" shows the main window and gives it the keyboard focus; "quit" ends the program with
// exit code 0; any other id does nothing.
void tray_menu_event(Shell& shell, std::string_view main_window, std::string_view item_id);
// A left click (the icon's activation) shows and focuses the window labelled "main", and so
// does a middle click (its secondary activation); nothing else on the icon does anything.
void tray_icon_event(Shell& shell, TrayIconEvent event);

}  // namespace tapfold::desktop
