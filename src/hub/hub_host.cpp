#include "hub/hub_host.hpp"

#include <spdlog/fmt/chrono.h>
#include <spdlog/fmt/fmt.h>

#include "db/columns.hpp"
#include "core/util.hpp"
#include "core/audit.hpp"
#include "hub/hub.hpp"
#include "hub/hub_checks.hpp"
#include "server/long_work.hpp"
#include "hub/hub_fixes.hpp"

namespace tapfold::server {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kNoticeChars = 2000;

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < n; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

std::string rfc3339(fs::file_time_type t) {
    const auto sys = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(t));
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", sys);
}

// The newest last-write time of the regular files directly inside the backups folder.
std::optional<std::string> newest_backup_time(const fs::path& data_dir) {
    std::error_code ec;
    fs::directory_iterator it(data_dir / "backups", ec);
    if (ec) return std::nullopt;
    std::optional<fs::file_time_type> newest;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code fec;
        if (!it->is_regular_file(fec) || it->is_symlink(fec)) continue;
        auto t = it->last_write_time(fec);
        if (!fec && (!newest || t > *newest)) newest = t;
    }
    if (!newest) return std::nullopt;
    return rfc3339(*newest);
}

// The outbox's failures in plain words: the pool's text, or the database engine's.
std::unexpected<std::string> failure(const Error& e) { return std::unexpected(e.text.empty() ? e.display() : e.text); }

}  // namespace

HubHost::HubHost(fs::path data_dir, db::DbPool pool, std::shared_ptr<HubAppContext> context)
    : data_dir_(std::move(data_dir)), pool_(std::move(pool)), context_(std::move(context)) {}

zelwyn::Heartbeat HubHost::checkin_facts() {
    zelwyn::Heartbeat facts;
    facts.last_backup_at = newest_backup_time(data_dir_);
    facts.db_bytes = database_size(data_dir_);
    facts.disk_free_bytes = free_space(data_dir_);
    if (auto conn = pool_.get()) facts.devices_today = count_devices_today(**conn, day_start_iso());
    return facts;
}

std::string HubHost::site_name() {
    auto conn = pool_.get();
    if (!conn) return "Tapfold";
    return read_venue_name(**conn).value_or("Tapfold");
}

zelwyn::InstructionOutcome HubHost::apply_instruction(const zelwyn::Instruction& instruction) {
    auto conn = pool_.get();
    if (!conn) return zelwyn::InstructionOutcome::failed("the database is busy: " + conn.error().text);
    if (instruction.kind != "notice.show") return zelwyn::InstructionOutcome::not_mine();
    const auto& data = instruction.data;
    const char* key = data.is_object() && data.contains("text") ? "text" : "message";
    if (!data.is_object() || !data.contains(key) || !data[key].is_string())
        return zelwyn::InstructionOutcome::failed("the notice has no text");
    const auto text = api::trim_unicode(data[key].get_ref<const std::string&>());
    if (text.empty()) return zelwyn::InstructionOutcome::failed("the notice has no text");
    auto stored = (*conn)->execute("INSERT OR IGNORE INTO hub_notices (id, text) VALUES (?1, ?2)", instruction.id,
                                   first_chars(text, kNoticeChars));
    if (!stored) return zelwyn::InstructionOutcome::failed("can't keep the notice: " + stored.error().text);
    return zelwyn::InstructionOutcome::handled();
}

bool HubHost::enabled() {
    auto conn = pool_.get();
    return conn && hub_enabled_value(hub_setting(**conn, "enabled"));
}

std::string HubHost::post_office_url() {
    if (auto conn = pool_.get()) {
        auto stored = hub_setting(**conn, "post_office_url");
        if (stored && !api::trim_unicode(*stored).empty()) return *stored;
    }
    return std::string(kBuiltInRelay);
}

std::vector<std::shared_ptr<zelwyn::AppCheck>> HubHost::app_checks() { return app_check_list(context_); }

bool HubHost::can_do_fix(zelwyn::FixKind kind) {
    return kind != zelwyn::FixKind::update_rollback || updater_public_key().has_value();
}

// A fix runs on a thread the agent starts for it: backups and tidying at long work's priority.
zelwyn::FixOutcome HubHost::run_fix(const zelwyn::Fix& fix) {
    lower_to_long_work_priority();
    return run_hub_fix(*this, fix);
}

void HubHost::help_logged(const zelwyn::HelpEntry& entry) {
    auto conn = pool_.get();
    if (!conn) return;
    std::string summary = entry.what + " \u2014 " + entry.outcome;
    if (entry.by) summary += " by " + *entry.by;
    if (!entry.detail.empty()) summary += ": " + entry.detail;
    (void)write_system_audit(**conn, "Zelwyn Hub", "zelwyn", entry.kind, summary);
}

std::optional<std::string> HubHost::rollback_target() {
    auto conn = pool_.get();
    if (!conn) return std::nullopt;
    auto before = hub_setting(**conn, "version_before_update");
    if (!before) return std::nullopt;
    auto changed = hub_setting(**conn, "update_changed_db");
    if (changed && *changed == "0") return before;
    return std::nullopt;
}

zelwyn::Outcome<void> HubOutbox::push(std::string_view kind, std::string_view data, std::string_view at) {
    auto conn = pool_.get();
    if (!conn) return failure(conn.error());
    auto r = (*conn)->execute("INSERT INTO hub_outbox (kind, data, at) VALUES (?1, ?2, ?3)", kind, data, at);
    if (!r) return failure(r.error());
    return {};
}

zelwyn::Outcome<std::vector<zelwyn::OutboxRow>> HubOutbox::peek(std::size_t limit) {
    auto conn = pool_.get();
    if (!conn) return failure(conn.error());
    auto rows = db::read_all<zelwyn::OutboxRow>(
        **conn, "SELECT id, kind, data, at FROM hub_outbox ORDER BY id LIMIT ?1",
        [](const db::Statement& st) -> Result<zelwyn::OutboxRow> {
            return zelwyn::OutboxRow{TRY(db::read_int(st, 0)), TRY(db::read_text(st, 1)), TRY(db::read_text(st, 2)),
                                     TRY(db::read_text(st, 3))};
        },
        static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    if (!rows) return failure(rows.error());
    return std::move(*rows);
}

zelwyn::Outcome<void> HubOutbox::remove(const std::vector<std::int64_t>& ids) {
    auto conn = pool_.get();
    if (!conn) return failure(conn.error());
    db::Connection& c = **conn;
    if (auto begun = c.exec("BEGIN DEFERRED"); !begun) return failure(begun.error());
    auto undo = [&](const Error& e) {
        if (c.in_transaction()) (void)c.exec("ROLLBACK");
        return failure(e);
    };
    for (auto id : ids)
        if (auto r = c.execute_cached("DELETE FROM hub_outbox WHERE id = ?1", id); !r) return undo(r.error());
    if (auto done = c.exec("COMMIT"); !done) return undo(done.error());
    return {};
}

zelwyn::Outcome<std::vector<zelwyn::OutboxSize>> HubOutbox::sizes() {
    auto conn = pool_.get();
    if (!conn) return failure(conn.error());
    auto rows = db::read_all<zelwyn::OutboxSize>(
        **conn, "SELECT id, at, length(kind) + length(data) + length(at) FROM hub_outbox ORDER BY id",
        [](const db::Statement& st) -> Result<zelwyn::OutboxSize> {
            return zelwyn::OutboxSize{TRY(db::read_int(st, 0)), TRY(db::read_text(st, 1)), TRY(db::read_int(st, 2))};
        });
    if (!rows) return failure(rows.error());
    return std::move(*rows);
}

zelwyn::Outcome<std::int64_t> HubOutbox::count() {
    auto conn = pool_.get();
    if (!conn) return failure(conn.error());
    auto n = db::read_count(**conn, "SELECT count(*) FROM hub_outbox");
    if (!n) return failure(n.error());
    return *n;
}

zelwyn::Outcome<void> HubOutbox::clear() {
    auto conn = pool_.get();
    if (!conn) return failure(conn.error());
    if (auto r = (*conn)->execute("DELETE FROM hub_outbox"); !r) return failure(r.error());
    return {};
}

}  // namespace tapfold::server
