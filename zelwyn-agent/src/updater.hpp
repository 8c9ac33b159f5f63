#pragma once
// The agent's updater: one pending update offer (kept in updates/update.json), its installer
// downloaded on the "zelwyn-updates" thread with resume and back-off, proven by size, SHA-256
// and the maker's minisign signature, and installed when a person asks for it.
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent.hpp"
#include "fix_workflow.hpp"
#include "host.hpp"
#include "installer_launch.hpp"
#include "update_offer.hpp"

namespace zelwyn {

struct UpdaterSetup {
    std::string key;  // base64 of the minisign public-key file
    std::string product;
    std::string running;
    std::filesystem::path data_dir;
    std::shared_ptr<Host> host;
    std::shared_ptr<Outbox> outbox;
    std::array<std::chrono::milliseconds, 4> retry_delays{std::chrono::seconds(60), std::chrono::seconds(300),
                                                          std::chrono::seconds(900), std::chrono::seconds(3600)};
    std::chrono::milliseconds idle_wait = std::chrono::seconds(60);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
    std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
    std::function<std::int64_t()> now;  // Unix seconds, for the items' times
    InstallerLauncher launch = launch_installer;
};

// What take_ready_update hands to the application.
struct ReadyUpdate {
    std::string version;
    std::filesystem::path installer;
    std::string notes;
    bool rollback = false;
    Offer offer;  // the facts the installer is proven against again before it starts
};

struct UpdateJob {
    std::optional<Offer> pending;
    bool ready = false;
    std::uint64_t generation = 0;
    std::uint64_t downloaded = 0;
    std::uint32_t failures = 0;
    std::chrono::steady_clock::time_point next_try;
    std::optional<std::string> last_error;
    std::optional<std::pair<std::string, std::string>> last_failure;
    // The version whose installer ran without installing it, and the words for why, until the
    // offer goes.
    std::optional<std::pair<std::string, std::string>> install_failed;
    bool wake = false;
};

class Updater : public std::enable_shared_from_this<Updater> {
public:
    ~Updater();
    // Reports the last install, reads update.json back and starts the download thread.
    static std::shared_ptr<Updater> start(UpdaterSetup setup);

    Outcome<OfferOutcome> handle_update_offer(std::string_view kind, const nlohmann::json& data);
    Outcome<ReadyUpdate> take_ready_update();
    Outcome<void> install_waiting_update(const ReadyUpdate& update);
    // The same for the version a take gave: installs the ready offer of that version.
    Outcome<void> install_waiting_version(std::string_view version);
    UpdateStatus update_status();
    // The link was switched on or off, or its address changed.
    void wake();
    // Ends the download thread (the program's end; tests).
    void stop();

    std::filesystem::path folder() const { return folder_; }
    std::filesystem::path installer_path(std::string_view version) const;
    UpdateJob job();

private:
    explicit Updater(UpdaterSetup setup);
    void download_loop();
    void download_once(const Offer& offer, std::uint64_t generation);
    void retry(std::uint64_t generation, const std::string& message);
    void fail_update(const std::string& version, const std::string& message);
    void push_update_result(std::string_view stage, std::string_view version, const nlohmann::json& extra);
    void save_update_state();  // with mutex_ held
    void remove_stray_downloads(const std::optional<std::string>& keep);
    void report_last_install();
    void read_saved_offer();
    bool link_on();
    // Why `to_write` more bytes of an installer don't fit beside the application's data on
    // the data folder's disk, or none.
    std::optional<std::string> no_room_for(std::uint64_t to_write);

    UpdaterSetup setup_;
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable cv_;
    UpdateJob job_;
    bool stopping_ = false;
    std::mutex thread_mutex_;
    std::thread thread_;
    friend struct DownloadAttempt;
};

}  // namespace zelwyn
