/*
 * Gathers what the hub agent needs from the application (stored settings, notices, figures on the
 * data folder, a digest of the schema) and starts the agent. start_hub_agent notes the running
 * version first, then builds the agent's config, host and outbox around the shared ServerState and
 * leaves the agent in state->hub, where running_agent looks for it. The readers that return an
 * optional give nullopt on failure instead of an error.
 */
#include "hub/hub.hpp"

#include <sys/statvfs.h>

#include <ctime>
#include <spdlog/fmt/chrono.h>
#include <spdlog/fmt/fmt.h>

#include "build_info.hpp"
#include "clock.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "hub/hub_host.hpp"
#include "log.hpp"

namespace tapfold::server {
namespace fs = std::filesystem;
namespace {

// Writes t in UTC, so a local midnight seldom shows as 00:00: midnight of 5 June at UTC+2 becomes
// 06-04T22:00:00.000Z. The fixed width lets such strings be compared as times.
std::string format_utc_midnight(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

Result<std::shared_ptr<zelwyn::Agent>> running_agent(ServerState& state) {
    auto agent = state.hub.get();
    if (!agent) return fail(Error::bad_request(std::string(kNoAgent)));
    return agent;
}

// A failed read and a missing key both come back as nullopt. note_running_version does its own
// reads for that reason: there an error has to stop the work, not pass for a first run.
std::optional<std::string> hub_setting(db::Connection& conn, std::string_view key) {
    auto value = db::read_first_text(conn, "SELECT value FROM hub_settings WHERE key = ?1", key);
    if (!value) return std::nullopt;
    return *value;
}

// ON CONFLICT(key) needs a unique index or primary key on that column; SQLite rejects the
// statement without one.
Result<void> put_hub_setting(db::Connection& conn, std::string_view key, std::string_view value) {
    TRY(conn.execute("INSERT INTO hub_settings (key, value) VALUES (?1, ?2) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                     key, value));
    return {};
}

// Only an exact "0" means off. A key not stored yet, or any other text, counts as on.
bool hub_enabled_value(const std::optional<std::string>& stored) { return !(stored && *stored == "0"); }

Result<std::vector<Notice>> list_notices(db::Connection& conn) {
    return db::read_all<Notice>(
        conn,
        "SELECT id, text, received_at, dismissed_at IS NOT NULL FROM hub_notices ORDER BY received_at DESC LIMIT 50",
        [](const db::Statement& st) -> Result<Notice> {
            // Columns are read by position, so the SELECT and Notice's fields must keep the same
            // order.
            return Notice{TRY(db::read_text(st, 0)), TRY(db::read_text(st, 1)), TRY(db::read_text(st, 2)),
                          TRY(db::read_bool(st, 3))};
        });
}

// Counts the write-ahead log too, since recent changes can still be there and not in bar.db. With
// no log file the main file's size stands alone.
std::optional<std::uint64_t> database_size(const fs::path& data_dir) {
    std::error_code ec;
    const auto main = fs::file_size(data_dir / "bar.db", ec);
    if (ec) return std::nullopt;
    const auto wal = fs::file_size(data_dir / "bar.db-wal", ec);
    return ec ? main : main + wal;
}

std::optional<std::uint64_t> free_space(const fs::path& data_dir) {
    struct statvfs st{};
    if (::statvfs(data_dir.c_str(), &st) != 0) return std::nullopt;
    // Widened before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000, more than 32
    // bits hold.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string day_start_iso() {
    const auto local = clock::to_local(clock::now());
    std::tm midnight{};
    midnight.tm_year = local.year - 1900;
    midnight.tm_mon = local.month - 1;
    midnight.tm_mday = local.day;
    // Lets mktime work out whether summer time applies on that date; a fixed 0 would be an hour
    // off in summer.
    midnight.tm_isdst = -1;
    const std::time_t t = std::mktime(&midnight);
    // mktime moves a time that doesn't exist to a nearby one, so the result is turned back into
    // local time to see whether it's still 00:00 on the same day.
    std::tm back{};
    if (t != -1 && localtime_r(&t, &back) && back.tm_hour == 0 && back.tm_min == 0 && back.tm_mday == local.day)
        return format_utc_midnight(t);
    // No local midnight today (a clock change at midnight): the UTC date's midnight.
    const auto today = std::chrono::floor<std::chrono::days>(clock::now());
    return api::format_day(std::chrono::year_month_day(today)) + "T00:00:00.000Z";
}

// Counts an address once however many sessions it has. A session begun before since still counts
// while it hasn't expired. The dates are compared as text, so both columns must hold the same
// format strftime writes here.
std::optional<std::int64_t> count_devices_today(db::Connection& conn, std::string_view since) {
    auto n = db::read_count(conn,
                            "SELECT count(DISTINCT ip) FROM sessions WHERE ip <> '' AND ip NOT IN ('127.0.0.1', '::1')\n"
                            "AND (created_at >= ?1 OR expires_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                            since);
    if (!n) return std::nullopt;
    return *n;
}

// Trimming only decides whether the name is blank; the name is returned as stored, outer spaces
// included.
std::optional<std::string> read_venue_name(db::Connection& conn) {
    auto name = db::read_first_text(conn, "SELECT venue_name FROM app_settings WHERE id = 'singleton'");
    if (!name || !*name || api::trim_unicode(**name).empty()) return std::nullopt;
    return **name;
}

std::optional<std::string> updater_public_key() {
    // Without a key (a release build) updates can't be verified and the rollback fix is not offered.
    const auto config = nlohmann::json::parse(built_in_config(), nullptr, false);
    const auto ptr = nlohmann::json::json_pointer("/plugins/updater/pubkey");
    if (config.is_discarded() || !config.contains(ptr) || !config.at(ptr).is_string()) return std::nullopt;
    const auto key = api::trim_unicode(config.at(ptr).get_ref<const std::string&>());
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

namespace {

// 64-bit FNV-1a over the rows, for noticing change. The newline between rows keeps "ab", "c" apart
// from "a", "bc". Row order changes the result, so the query must sort.
Result<std::string> digest_of(db::Connection& conn, std::string_view sql) {
    auto rows = TRY(db::read_all<std::string>(conn, sql, [](const db::Statement& st) { return db::read_text(st, 0); }));
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    auto feed = [&](std::string_view bytes) {
        for (unsigned char b : bytes) {
            hash ^= b;
            hash *= 0x100000001b3ULL;
        }
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) feed("\n");
        feed(rows[i]);
    }
    return fmt::format("{:016x}", hash);
}

}  // namespace

// ANALYZE creates the sqlite_stat tables, and counting them would make it look like a schema
// change. coalesce is needed because automatic indexes have a NULL sql, which would turn the whole
// joined row NULL.
Result<std::string> schema_digest(db::Connection& conn) {
    return digest_of(conn,
                     "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master "
                     "WHERE name NOT IN ('sqlite_stat1', 'sqlite_stat2', 'sqlite_stat3', 'sqlite_stat4') "
                     "ORDER BY type, name");
}

Result<std::string> schema_digest_with_statistics(db::Connection& conn) {
    return digest_of(conn, "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
}

// Going from 1.4 to 1.5 on an unchanged schema stores 1.4 as version_before_update and "0" as
// update_changed_db. A later start of 1.5 that finds another schema turns the flag to "1"; only a
// change of version can set it back to "0". A first run, with no stored version, writes neither.
Result<void> note_running_version(db::Connection& conn, std::string_view version) {
    const auto digest = TRY(schema_digest(conn));
    const auto stored_version = TRY(db::read_first_text(conn, "SELECT value FROM hub_settings WHERE key = ?1",
                                                        std::string_view("running_version")));
    const auto stored_digest = TRY(db::read_first_text(conn, "SELECT value FROM hub_settings WHERE key = ?1",
                                                       std::string_view("schema_fingerprint")));
    // A fingerprint an earlier build noted counted the statistics tables too.
    const bool same_schema =
        stored_digest && (*stored_digest == digest || *stored_digest == TRY(schema_digest_with_statistics(conn)));
    if (stored_version && *stored_version != version) {
        TRY(put_hub_setting(conn, "version_before_update", *stored_version));
        TRY(put_hub_setting(conn, "update_changed_db", same_schema ? "0" : "1"));
    } else if (stored_version && !same_schema) {
        TRY(put_hub_setting(conn, "update_changed_db", "1"));
    }
    // Written last: if a write above fails, the old version stays stored and the next start makes
    // the same comparison again.
    TRY(put_hub_setting(conn, "running_version", version));
    TRY(put_hub_setting(conn, "schema_fingerprint", digest));
    return {};
}

void start_hub_agent(const std::shared_ptr<ServerState>& state) { start_hub_agent(state, zelwyn::start_agent); }

// Failing to note the version doesn't hold up the agent. When the agent itself fails to start,
// that is logged and state->hub is left as it was.
void start_hub_agent(const std::shared_ptr<ServerState>& state, const AgentStarter& start) {
    auto logger = log::get("tapfold_lib::server::hub");
    if (auto conn = state->pool.get()) {
        if (auto noted = note_running_version(**conn, kHubVersion); !noted)
            logger->warn("couldn't note the running version: {}", noted.error().display());
    }
    // The agent's own lines go through the application's sink, under the application's filter.
    if (!spdlog::get("zelwyn_agent")) {
        auto agent_logger = log::get("tapfold_lib::zelwyn_agent")->clone("zelwyn_agent");
        try {
            spdlog::register_logger(agent_logger);
        } catch (const spdlog::spdlog_ex&) {
            // Another start made it first.
        }
    }
    auto config = zelwyn::new_agent_config(std::string(kHubProduct), std::string(kHubVersion), state->data_dir);
    if (auto key = updater_public_key()) config.updater = zelwyn::updater_config(*key);
    config.fix_key = built_in_fix_key();  // a test build only: a release build takes no fixes
    auto context = std::make_shared<HubAppContext>(HubAppContext{state->data_dir, state->pool, state});
    auto host = std::make_shared<HubHost>(state->data_dir, state->pool, context);
    auto outbox = std::make_shared<HubOutbox>(state->pool);
    auto agent = start(std::move(config), std::move(host), std::move(outbox));
    if (!agent) {
        logger->warn("the Zelwyn connection didn't start: {}", agent.error());
        return;
    }
    state->hub.set(std::move(*agent));
}

}  // namespace tapfold::server
