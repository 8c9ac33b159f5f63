/*
 * Answers the application's support calls from fields that a test sets beforehand, and records
 * what was asked so that the test can check it afterwards. start_fake_agent hands the application
 * a starter; the host and outbox are null until that starter runs, so calls that use them must
 * come later. A reset request moves through its states under the mutex, which covers that request
 * alone. The end of the code builds a set of dated local backups from one real backup.
 */
#include "fake_agent.hpp"

#include <ctime>

#include "support/sessions.hpp"

namespace tapfold::test {
namespace {

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The casts matter because isspace is undefined for negative char values. An all-blank text comes
// back empty, which ask_for_help refuses.
std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// Does nothing without a request; with one, any state becomes ready, even a used one.
void FakeAgent::make_reset_ready() {
    std::lock_guard lock(mutex_);
    if (reset_) reset_->state = "ready";
}

zelwyn::AgentStatus FakeAgent::agent_status() {
    // Works on a copy, so the switched-off state and the live count never overwrite what the test
    // set.
    auto s = status;
    if (host && !host->enabled()) s.state = "off";
    if (auto n = outbox->count()) s.waiting = static_cast<std::uint64_t>(*n);
    return s;
}

zelwyn::Outcome<void> FakeAgent::check_in_now() {
    if (!host->enabled()) return std::unexpected<std::string>("Connect to Zelwyn is switched off");
    if (status.state == "disconnected") return std::unexpected<std::string>("press Reconnect first");
    if (status.check_in_now_in > 0) {
        // Rounds up to whole minutes: 60 seconds gives 119 / 60 = 1, and 61 gives 120 / 60 = 2.
        const auto minutes = (status.check_in_now_in + 59) / 60;
        return std::unexpected("the last check-in was moments ago: try again in " + std::to_string(minutes) + " minute" +
                               (minutes == 1 ? "" : "s"));
    }
    ++check_ins;
    return {};
}

void FakeAgent::reconnect_agent() {
    ++reconnects;
    // Leaving "disconnected" is what lets check_in_now through again.
    status.state = "never_connected";
}

void FakeAgent::wake_for_settings() { ++wakes; }

zelwyn::Outcome<void> FakeAgent::ask_for_help(std::string_view message, const std::optional<std::string>& screen) {
    std::string text = trimmed(message);
    if (text.empty()) return std::unexpected<std::string>("say what went wrong");
    // A text of exactly 4000 bytes passes unchanged; one of 4001 keeps 4000 and gains the
    // ellipsis.
    if (text.size() > 4000) text = text.substr(0, 4000) + "\u2026";  // the tests send ASCII
    const nlohmann::json data = {{"message", text},
                                 {"version", config.version},
                                 {"screen", screen ? nlohmann::json(*screen) : nlohmann::json(nullptr)},
                                 {"errors", nlohmann::json::array()}};
    // Queued before the check-in, whose refusal is dropped: with the link off the call still
    // succeeds and the message is already in the outbox.
    if (auto pushed = outbox->push("help", data.dump(), "2026-12-14T10:00:00Z"); !pushed) return pushed;
    (void)check_in_now();
    return {};
}

std::vector<zelwyn::FixView> FakeAgent::list_waiting_fixes() { return fixes; }

// An answered fix stays in the list, so answering it again is recorded again.
zelwyn::Outcome<void> FakeAgent::answer_fix(std::string_view fix_id, std::string_view answer, std::string_view by) {
    for (const auto& f : fixes)
        if (f.fix_id == fix_id) {
            answers.push_back({std::string(fix_id), std::string(answer), std::string(by)});
            return {};
        }
    return std::unexpected<std::string>("that fix isn't waiting for an answer");
}

std::optional<std::vector<zelwyn::HelpEntry>> FakeAgent::help_log() { return log; }

bool FakeAgent::takes_fix(zelwyn::FixKind kind) { return host->can_do_fix(kind); }

std::optional<zelwyn::RecoveryView> FakeAgent::reset_request_view() {
    std::lock_guard lock(mutex_);
    return reset_;
}

zelwyn::Outcome<zelwyn::RecoveryView> FakeAgent::request_reset() {
    std::lock_guard lock(mutex_);
    // An open request is returned as it stands, with its first expiry; a used or expired one is
    // replaced.
    if (reset_ && (reset_->state == "waiting" || reset_->state == "ready")) return *reset_;
    reset_ = zelwyn::RecoveryView{"7KQ2-M9XD-4HTR-PZ3A", "waiting", unix_now() + 86'400};
    return *reset_;
}

zelwyn::Outcome<zelwyn::ResetToken> FakeAgent::begin_reset_at_pc(std::string_view) {
    std::lock_guard lock(mutex_);
    if (!reset_) return std::unexpected<std::string>("No staff login reset was asked for");
    if (reset_->state == "used") return std::unexpected<std::string>("This reset has been used already");
    if (reset_->state == "waiting") return std::unexpected<std::string>("Zelwyn hasn't sent the reset yet");
    if (reset_->state == "expired") return std::unexpected<std::string>("This reset has expired: ask Zelwyn again");
    // Marked under the same lock as the checks, so two calls at once can't both get a token.
    reset_->state = "used";
    return zelwyn::ResetToken{"reset-1"};
}

void FakeAgent::finish_reset_at_pc(const zelwyn::ResetToken&, bool saved) { reset_saved = saved; }

void FakeAgent::decline_reset_at_pc(std::string_view) {
    std::lock_guard lock(mutex_);
    // A declined request ends as "used", so begin_reset_at_pc then refuses it and request_reset
    // makes a new one.
    if (reset_ && (reset_->state == "waiting" || reset_->state == "ready")) reset_->state = "used";
}

zelwyn::Outcome<zelwyn::WaitingUpdate> FakeAgent::take_waiting_update() {
    if (!update) return std::unexpected<std::string>("there is no update waiting");
    return *update;
}

zelwyn::Outcome<void> FakeAgent::install_waiting_update(const zelwyn::WaitingUpdate& u) {
    if (install_refusal) return std::unexpected(*install_refusal);
    installed.push_back(u);
    return {};
}

std::shared_ptr<FakeAgent> start_fake_agent(const std::shared_ptr<server::ServerState>& state) {
    auto agent = std::make_shared<FakeAgent>();
    agent->status.state = "connected";
    agent->status.install_id = "inst-1";
    server::start_hub_agent(state, [agent](zelwyn::AgentConfig config, std::shared_ptr<zelwyn::Host> host,
                                           std::shared_ptr<zelwyn::Outbox> outbox) -> zelwyn::Outcome<std::shared_ptr<zelwyn::Agent>> {
        agent->config = std::move(config);
        agent->host = std::move(host);
        agent->outbox = std::move(outbox);
        return agent;
    });
    return agent;
}

// Members are built in their declared order, so the server exists before the agent and the
// sign-ins that use it.
HubServer::HubServer()
    : agent(start_fake_agent(server.state)),
      admin(add_signed_in_user(server.db.pool, "Ama", "ADMIN")),
      manager(add_signed_in_user(server.db.pool, "Kofi", "MANAGER")) {}

std::int64_t HubServer::count(const std::string& sql) const { return server.db.conn()->query_int(sql).value(); }

std::optional<std::string> HubServer::setting(const std::string& key) const {
    auto conn = server.db.conn();
    return server::hub_setting(*conn, key);
}

}  // namespace tapfold::test

#include "backups/backup.hpp"

namespace tapfold::test {

std::vector<std::filesystem::path> make_backups(db::DbPool& pool, const std::filesystem::path& data_dir, std::size_t n) {
    namespace fs = std::filesystem;
    // Without this, n - 1 would wrap round to a huge count.
    if (n == 0) return {};
    const auto newest = server::make_local_backup(pool, data_dir).value();
    const auto now = fs::last_write_time(newest);
    std::vector<fs::path> out;
    // For n = 3, i = 2 makes a copy dated 48 hours back and i = 1 one dated 24 hours back, then
    // the real backup follows. The names run the other way (20200102 is older than 20200101), so
    // age shows only in the file time.
    for (std::size_t i = n - 1; i >= 1; --i) {
        const auto copy = newest.parent_path() / ("backup-2020010" + std::to_string(i % 10) + "T" +
                                                  std::to_string(100000 + i) + ".db");
        fs::copy_file(newest, copy);
        fs::last_write_time(copy, now - std::chrono::hours(24 * static_cast<int>(i)));
        out.push_back(copy);
    }
    out.push_back(newest);
    return out;
}

}  // namespace tapfold::test
