// The shell of a run without a desktop: the same set-up, no window and no tray.
#include <condition_variable>
#include <mutex>
#include <optional>

#include "desktop/shell.hpp"

namespace tapfold::desktop {

namespace {

// run() and quit() meet through `code_`, guarded by `mutex_`; window and tray set-up succeeds
// without effect, so the same start-up code works here.
class HeadlessShell final : public Shell {
public:
    void on_page_command(PageCommandHandler) override {}
    Result<void> make_window(const WindowSpec&) override { return {}; }
    Result<void> make_tray(TraySpec) override { return {}; }
    bool has_window(std::string_view) const override { return false; }
    void show(std::string_view) override {}
    void focus(std::string_view) override {}
    Result<void> open_in_browser(const std::string&) override { return fail(Error::io("no desktop to open it on")); }

    void tell(const std::string&, const std::string&) override {}
    int run() override {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so a quit() that came before run() returns at
        // once, and a spurious wake-up goes back to waiting.
        ended_.wait(lock, [&] { return code_.has_value(); });
        return *code_;
    }

    void quit(int code) override {
        {
            std::lock_guard lock(mutex_);
            // The first code wins: quit(0) followed by quit(3) makes run() answer 0.
            if (!code_) code_ = code;
        }
        // Notified after unlocking, so the woken thread needn't wait for this one to release the
        // mutex.
        ended_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<int> code_;
};

}  // namespace

std::shared_ptr<Shell> make_headless_shell() { return std::make_shared<HeadlessShell>(); }

}  // namespace tapfold::desktop
