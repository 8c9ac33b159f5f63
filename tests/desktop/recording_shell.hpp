/*
 * Stands in for a real shell: requests to show, focus, open, tell or quit are appended to one list
 * as text, in the order made, for a test to compare. Setup requests succeed and leave no trace.
 */
#pragma once
// A shell that records what it is asked to do, for the tray and bridge handlers.
#include <string>
#include <vector>

#include "desktop/shell.hpp"

namespace tapfold::test {

class RecordingShell final : public desktop::Shell {
public:
    std::vector<std::string> calls;

    void on_page_command(desktop::PageCommandHandler) override {}
    Result<void> make_window(const desktop::WindowSpec&) override { return {}; }
    Result<void> make_tray(desktop::TraySpec) override { return {}; }
    // Only "main" exists, so a handler that checks first sees any other label as missing.
    bool has_window(std::string_view label) const override { return label == "main"; }
    void show(std::string_view label) override { calls.push_back("show " + std::string(label)); }
    void focus(std::string_view label) override { calls.push_back("focus " + std::string(label)); }
    Result<void> open_in_browser(const std::string& url) override {
        calls.push_back("open " + url);
        return {};
    }
    // The first argument is not recorded, so tests can compare the text alone.
    void tell(const std::string&, const std::string& text) override { calls.push_back("tell " + text); }
    int run() override { return 0; }
    void quit(int code) override { calls.push_back("quit " + std::to_string(code)); }
};

}  // namespace tapfold::test
