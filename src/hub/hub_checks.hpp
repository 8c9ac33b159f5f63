#pragma once
// The application's self-diagnosis: nine read-only checks, each ending in a CheckResult, and
// the size text and port probe they share with the fixes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent.hpp"

namespace tapfold::server {

struct HubAppContext;

// Below 1 GiB whole MB rounded up ("{} MB"), else GB with one decimal ("{:.1} GB").
std::string format_db_size(std::uint64_t bytes);
// Whether the server answers on its own port on this PC within two seconds.
bool port_answers(std::uint16_t port);

zelwyn::CheckResult check_db_integrity(const HubAppContext& ctx);
zelwyn::CheckResult check_db_size(const HubAppContext& ctx);
zelwyn::CheckResult check_test_restore(const HubAppContext& ctx);
zelwyn::CheckResult check_backups_folder(const HubAppContext& ctx);
zelwyn::CheckResult check_server_speed(const HubAppContext& ctx);
zelwyn::CheckResult check_network_sharing(const HubAppContext& ctx);
zelwyn::CheckResult check_devices_today(const HubAppContext& ctx);
zelwyn::CheckResult check_day_close(const HubAppContext& ctx);
zelwyn::CheckResult check_station_printers(const HubAppContext& ctx);

// The nine checks in order, each holding its own reference to the context.
std::vector<std::shared_ptr<zelwyn::AppCheck>> app_check_list(const std::shared_ptr<HubAppContext>& ctx);

}  // namespace tapfold::server
