#pragma once
// An X server of its own for a test (Xvfb on a display it picks as free) and a session bus,
// and the tools that look at the windows.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tapfold::test {

class VirtualDisplay {
public:
    VirtualDisplay();  // throws when Xvfb can't start
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A D-Bus session bus of its own for a test, as the desktop session's bus would be.
class SessionBus {
public:
    SessionBus();  // throws when dbus-daemon can't start
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Runs a tool; its standard output, trimmed, or nothing when it failed.
std::string run_tool(const std::vector<std::string>& args);
// Runs an X tool on the display.
std::string run_x_tool(const std::string& display, const std::vector<std::string>& args);

}  // namespace tapfold::test
