// The owner's side of the maker's fixes and updates: waiting fixes and their answers, the
// help log and installing a downloaded update.
#include <algorithm>

#include <spdlog/fmt/fmt.h>
#include <thread>

#include "agent.hpp"
#include "backups/backup.hpp"
#include "close/day_status.hpp"
#include "core/audit.hpp"
#include "core/util.hpp"
#include "hub/hub.hpp"
#include "hub/hub_routes.hpp"
#include "log.hpp"
#include "server/sharing.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {
namespace {

// Time for the answer to reach the browser before the server that sends it closes.
constexpr auto kCloseAfter = std::chrono::milliseconds(1'500);

// What the route needs after the installer has started: the update for its version and direction,
// the backup for its file name.
struct Installed {
    zelwyn::WaitingUpdate update;
    std::filesystem::path backup;
};

// Takes the waiting update, backs up, then starts the installer.
Result<Installed> install_job(ServerState& state, zelwyn::Agent& agent) {
    // The order matters: without an update to take, no backup is made, and without a backup the
    // installer isn't started. Each failure becomes a bad request that carries its reason.
    auto update = agent.take_waiting_update();
    if (!update) return fail(Error::bad_request(update.error()));
    auto backup = backup_now(state);
    if (!backup)
        return fail(Error::bad_request("the backup before the update failed, so nothing was installed: " +
                                       backup.error().told()));
    if (auto started = agent.install_waiting_update(*update); !started) return fail(Error::bad_request(started.error()));
    return Installed{std::move(*update), std::move(backup->local)};
}

// The one install at a time: taken if free, and given back when it goes unless kept.
class InstallTurn {
public:
    // exchange sets the flag and returns its earlier value in one atomic step, so of two calls at
    // once exactly one sees false and takes the turn.
    explicit InstallTurn(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
    ~InstallTurn() {
        // A refused turn must leave the flag alone, or it would free the install that is still
        // going on.
        if (taken_ && !kept_) flag_ = false;
    }
    InstallTurn(const InstallTurn&) = delete;
    InstallTurn& operator=(const InstallTurn&) = delete;
    bool taken() const { return taken_; }
    void keep() { kept_ = true; }

private:
    std::atomic<bool>& flag_;
    bool taken_;
    bool kept_ = false;
};

// Ends the program a moment after the answer has gone out, the way a stop signal does.
void close_soon(std::function<void()> close) {
    // The thread is detached so that the route can return its answer at once. It owns the moved
    // callback and uses nothing of the request, which is over by the time it wakes.
    std::thread([close = std::move(close)] {
        std::this_thread::sleep_for(kCloseAfter);
        log::get("tapfold_lib::server::hub")->info("closing for the update");
        if (close) close();
    }).detach();
}

}  // namespace

// None means that the install may go on. With both lists filled, the two demands are joined by a
// semicolon, so the owner sees everything to settle at once.
std::optional<std::string> open_bills_text(const std::vector<std::string>& bills, const std::vector<std::string>& drawers) {
    std::vector<std::string> parts;
    if (!bills.empty()) parts.push_back("settle or cancel the open bills first: " + joined(bills));
    if (!drawers.empty()) parts.push_back("cash up every drawer first: " + joined(drawers));
    if (parts.empty()) return std::nullopt;
    return joined(parts, "; ");
}

// Without a running agent the list is empty and the device count is still given, so the page works
// when the link is off.
Result<Json> get_hub_fixes(ServerState& state) {
    Json asks = Json::array();
    if (auto agent = state.hub.get()) {
        for (const auto& f : agent->list_waiting_fixes()) {
            // Fixes that aren't due yet, and resets, are left out of what the owner is asked.
            if (!f.due || f.is_reset) continue;
            asks.push_back({{"fixId", f.fix_id}, {"kind", f.kind}, {"name", f.title}, {"about", f.description},
                            {"receivedAt", f.received_at}, {"expiresAt", f.expires_at}});
        }
    }
    return Json{{"asks", std::move(asks)}, {"devicesNow", count_connected_clients(*state.sharing)}};
}

Result<HttpResponse> post_hub_fixes_by_id_answer(ServerState& state, const Actor& actor, const std::string& id,
                                                 const AnswerInput& input) {
    // Checked before the agent is looked up, so a wrong word gets this message even when the link
    // didn't start.
    if (input.answer != "allow" && input.answer != "later" && input.answer != "no")
        return fail(Error::bad_request("the answer is allow, later or no"));
    auto agent = TRY(running_agent(state));
    if (auto r = agent->answer_fix(id, input.answer, actor.name); !r) return fail(Error::bad_request(r.error()));
    return empty_response(204);
}

// A missing agent and a log that can't be read both give an empty array, not an error.
Result<Json> get_hub_help_log(ServerState& state) {
    std::vector<zelwyn::HelpEntry> entries;
    if (auto agent = state.hub.get())
        if (auto log = agent->help_log()) entries = std::move(*log);
    // The greatest time comes first; the stable sort keeps entries with the same time in the order
    // of the log.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
    Json out = Json::array();
    for (const auto& e : entries) {
        Json j = {{"at", e.at}, {"kind", e.kind}, {"what", e.what}};
        // fix_id and by are left out when they have no value, so a reader must expect the keys to
        // be absent, not null.
        if (e.fix_id) j["fix_id"] = *e.fix_id;
        j["outcome"] = e.outcome;
        if (e.by) j["by"] = *e.by;
        j["detail"] = e.detail;
        out.push_back(std::move(j));
    }
    return out;
}

Result<HttpResponse> post_hub_update_install(ServerState& state, const Actor& actor) {
    if (!state.main_pc) return fail(Error::bad_request("updates are installed only by the installed Tapfold on the main PC"));
    auto agent = TRY(running_agent(state));
    // A double tap or two managers at once: the first install goes on, the others are told.
    InstallTurn turn(state.installing_update);
    if (!turn.taken()) return json_response(409, Json{{"error", "an update is already being installed"}});

    // Looked up only once the turn is held. A failure or refusal from here to keep() returns
    // early, and the destructor frees the turn for another try.
    const auto open = TRY(db::with_conn(state.pool, open_bills_and_drawers));
    if (auto refusal = open_bills_text(open.bills, open.drawer_holders)) return fail(Error::bad_request(*refusal));

    const auto done = TRY(install_job(state, *agent));
    // The installer runs: the turn stays taken until the program has closed for it.
    turn.keep();
    const std::string backup_name = done.backup.filename().string();
    const std::string summary = fmt::format("{} {} (backup {})", done.update.rollback ? "Going back to" : "Installing update",
                                            done.update.version, backup_name);
    auto audited = db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        return write_audit(c, actor, "settings", "update.install", summary);
    });
    // The installer is already running and can't be called back, so a failed audit row is only
    // logged: an error answer would tell the owner that nothing was installed.
    if (!audited)
        log::get("tapfold_lib::server::hub")->error("couldn't write the audit row of the update: {}", audited.error().display());
    // Called last: the countdown to closing starts here, and the answer below has to go out within
    // it.
    close_soon(state.close_for_update);
    return json_response(200, Json{{"version", done.update.version}, {"backup", backup_name}});
}

}  // namespace tapfold::server::api
