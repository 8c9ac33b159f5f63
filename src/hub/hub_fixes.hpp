#pragma once
// The fixes the support agent hands the application: a backup with a test restore, pruning
// old backups, tidying the database behind the upkeep gate and restarting the LAN server.
#include <filesystem>
#include <optional>

#include "agent.hpp"

namespace tapfold::server {

class HubHost;

// Runs one fix on the agent's fix thread and sums it up in one line.
zelwyn::FixOutcome run_hub_fix(HubHost& host, const zelwyn::Fix& fix);
// The prune fix: keeps `keep` backups (7 when none, never fewer than 7).
zelwyn::FixOutcome prune_backups_keep(const std::filesystem::path& data_dir, std::optional<std::int64_t> keep);

}  // namespace tapfold::server
