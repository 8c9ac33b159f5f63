#pragma once
// ServerState: the one record shared by every route, gate and background task for the run.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "auth/lock.hpp"
#include "auth/login_attempts.hpp"
#include "db/pool.hpp"
#include "server/sharing.hpp"
#include "server/signed_in_addresses.hpp"
#include "server/upkeep.hpp"
#include "stations/print_jobs.hpp"

namespace zelwyn {
class Agent;
}

namespace tapfold::server {

// The support agent's handle: set at most once, at start-up, and then kept until the end.
class HubSlot {
public:
    // False when the slot already held an agent (the new one is dropped).
    bool set(std::shared_ptr<zelwyn::Agent> agent);
    // Empty when the support link didn't start.
    std::shared_ptr<zelwyn::Agent> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<zelwyn::Agent> agent_;
};

// Random text that tells one run of the server from another.
std::string new_run_tag();

// The last full menu answer and the ETag it went out under. Phones fetch the whole menu (with
// its pictures, megabytes) together after each change; one of them builds it, the rest copy it.
struct MenuAnswer {
    std::mutex mutex;
    std::string etag;
    std::string body;
};

struct ServerState {
    std::filesystem::path data_dir;
    db::DbPool pool;
    std::shared_ptr<SharingState> sharing = std::make_shared<SharingState>();
    std::shared_ptr<Upkeep> upkeep = std::make_shared<Upkeep>();
    // Wrong PINs per client address and account, and the settings lock.
    LoginAttempts login_attempts;
    LockState lock;
    // Where staff are signed in: the connection caps keep room for these addresses.
    SignedInAddresses signed_in_addresses;
    // The background printing of new station tickets, with the printers' time-outs.
    std::shared_ptr<PrintJobs> printing = std::make_shared<PrintJobs>();
    std::uint16_t port = 0;
    // True for the instance inside the desktop application on the main PC.
    bool main_pc = false;
    HubSlot hub;
    // Ends the program for an update install: the desktop set-up stops it the way a stop signal
    // does (no new requests, running handlers end, the database closes). Empty in tests.
    std::function<void()> close_for_update;
    // Held from an install request's start: a refused install lets it go, an accepted one keeps
    // it until the program has closed for the installer, so one backup and one installer run.
    std::atomic<bool> installing_update{false};
    // Part of the menu's ETag: a tag handed out before a restart (or before a restore put an
    // older database back) never matches again.
    std::string run_tag = new_run_tag();
    std::shared_ptr<MenuAnswer> menu_answer = std::make_shared<MenuAnswer>();
};

// With the mDNS responder as start_mdns_responder left it (a failure is logged).
std::shared_ptr<ServerState> new_server_state(db::DbPool pool, std::uint16_t port, std::filesystem::path data_dir,
                                              Result<std::shared_ptr<MdnsResponder>> responder);
// Without an mDNS responder: sharing works by IP address alone.
std::shared_ptr<ServerState> new_server_state(db::DbPool pool, std::uint16_t port, std::filesystem::path data_dir);

}  // namespace tapfold::server
