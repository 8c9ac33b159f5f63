/*
 * Decides whether a new backup is due by taking the latest modification time among the .db files
 * in the backups folder and comparing its age with the limit.
 */
#include "server/backup.hpp"

#include "clock.hpp"

namespace tapfold::server {
namespace fs = std::filesystem;

bool backup_due(const fs::path& data_dir, int hours) {
    std::error_code ec;
    fs::directory_iterator it(data_dir / "backups", ec);
    if (ec) return true;
    std::optional<fs::file_time_type> newest;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return true;
        const auto& p = it->path();
        if (p.extension() != ".db") continue;
        auto t = fs::last_write_time(p, ec);
        if (ec) continue;
        if (!newest || t > *newest) newest = t;
    }
    if (!newest) return true;
    auto modified = std::chrono::file_clock::to_sys(*newest);
    auto now = clock::now();
    if (modified > now) return true;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
    // Strictly older, in whole seconds: with 24 hours the limit is 86400, so an age of 86400 is
    // not due and 86401 is.
    return age.count() > static_cast<long long>(hours) * 3600;
}

}  // namespace tapfold::server
