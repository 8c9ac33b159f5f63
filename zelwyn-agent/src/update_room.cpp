#include "update_room.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zelwyn {
namespace {

// A tidy rewrites the database whole, and a day brings the daily backup, its copy to a cloud
// folder on the same disk and the backup made before an install: four copies of it.
constexpr std::uint64_t kDatabaseCopies = 4;
// The system, the log and the database's write-ahead log need room of their own.
constexpr std::uint64_t kFloor = 1'000'000'000;
constexpr std::uint64_t kTenthGb = 100'000'000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::uint64_t room_to_keep(std::optional<std::uint64_t> db_bytes) {
    const auto db = db_bytes.value_or(0);
    const auto copies = db > std::numeric_limits<std::uint64_t>::max() / kDatabaseCopies ? std::numeric_limits<std::uint64_t>::max()
                                                                                          : db * kDatabaseCopies;
    return saturating_add(kFloor, copies);
}

std::optional<std::string> lacks_room(std::uint64_t to_write, std::uint64_t free_bytes, std::uint64_t keep) {
    const auto needs = saturating_add(to_write, keep);
    if (needs <= free_bytes) return std::nullopt;
    // Rounded up to a tenth of a GB: never less than it takes.
    const auto tenths = needs / kTenthGb + (needs % kTenthGb != 0);
    char text[96];
    std::snprintf(text, sizeof text, "not enough free disk for the update (needs %llu.%llu GB)",
                  static_cast<unsigned long long>(tenths / 10), static_cast<unsigned long long>(tenths % 10));
    return std::string(text);
}

std::string download_write_failure(int err) {
    if (err == ENOSPC || err == EDQUOT) return std::string(kDiskFullWords);
    return "can't write the download: " + std::string(std::strerror(err));
}

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder) {
    struct statvfs st{};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace zelwyn
