#pragma once
// The support link's shared records and readers: its settings and notices, the context the
// checks and fixes run on, the running-version notes and the start of the link.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server {

inline constexpr std::string_view kHubProduct = "tapfold";
inline constexpr std::string_view kHubVersion = TAPFOLD_VERSION;
// The relay address used while the owner has chosen none: a host name, completed with https.
inline constexpr std::string_view kBuiltInRelay = "relay.zelwyn.net";
inline constexpr std::string_view kNoAgent = "the Zelwyn connection didn't start on this PC; restart Tapfold";

// What the checks and fixes work on; it doesn't keep the server state alive.
struct HubAppContext {
    std::filesystem::path data_dir;
    db::DbPool pool;
    std::weak_ptr<ServerState> state;
};

// The running agent, or the bad request that says the link didn't start.
Result<std::shared_ptr<zelwyn::Agent>> running_agent(ServerState& state);

// The value of a hub_settings key; a missing row and every failure read as none.
std::optional<std::string> hub_setting(db::Connection& conn, std::string_view key);
// The one upsert of hub_settings, as its own statement.
Result<void> put_hub_setting(db::Connection& conn, std::string_view key, std::string_view value);
// The link is off only when "enabled" is exactly "0".
bool hub_enabled_value(const std::optional<std::string>& stored);

struct Notice {
    std::string id;
    std::string text;
    std::string received_at;
    bool dismissed = false;
};
// The 50 newest notices, newest first, dismissed ones included.
Result<std::vector<Notice>> list_notices(db::Connection& conn);

// bar.db plus bar.db-wal in the data folder; none when bar.db can't be read.
std::optional<std::uint64_t> database_size(const std::filesystem::path& data_dir);
// The bytes free to this user on the data folder's volume.
std::optional<std::uint64_t> free_space(const std::filesystem::path& data_dir);
// The start of the local day as UTC text "%Y-%m-%dT%H:%M:%S.000Z".
std::string day_start_iso();
// Other devices (never loopback) that signed in since `since` or still hold a live session.
std::optional<std::int64_t> count_devices_today(db::Connection& conn, std::string_view since);
// The venue name when it isn't blank.
std::optional<std::string> read_venue_name(db::Connection& conn);
// The update key of the built-in configuration, trimmed; none when missing or blank.
std::optional<std::string> updater_public_key();

// 16 lower-case hex digits: 64-bit FNV-1a over the sorted schema objects, leaving out
// SQLite's statistics tables (sqlite_stat1 to sqlite_stat4), which ANALYZE makes: a tidy
// changes no schema.
Result<std::string> schema_digest(db::Connection& conn);
// The same over every object, statistics tables included, as earlier builds noted it.
Result<std::string> schema_digest_with_statistics(db::Connection& conn);
// Notes the running version and schema fingerprint (and, after a version change, the version
// before it and whether the schema changed).
Result<void> note_running_version(db::Connection& conn, std::string_view version);

using AgentStarter = std::function<zelwyn::Outcome<std::shared_ptr<zelwyn::Agent>>(
    zelwyn::AgentConfig, std::shared_ptr<zelwyn::Host>, std::shared_ptr<zelwyn::Outbox>)>;

// Starts the support link; a failure is logged and the program runs without it.
void start_hub_agent(const std::shared_ptr<ServerState>& state);
// The same with the given way of starting the agent (tests start a stand-in).
void start_hub_agent(const std::shared_ptr<ServerState>& state, const AgentStarter& start);

}  // namespace tapfold::server
