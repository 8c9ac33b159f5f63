#pragma once
// An X server of its own for a test (Xvfb on a display it picks as free), and the X tools
// that look at its windows.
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

// Runs an X tool on the display; its standard output, trimmed, or nothing when it failed.
std::string run_x_tool(const std::string& display, const std::vector<std::string>& args);

}  // namespace tapfold::test
