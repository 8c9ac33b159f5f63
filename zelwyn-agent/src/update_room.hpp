#pragma once
// Whether an update's installer fits on the disk it downloads to. That disk holds the
// application's database and backups: a download that filled it would stop every sale and
// every backup, so it must leave room for them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelwyn {

// What the disk keeps free beside a download, given the database's size (none when unknown).
std::uint64_t room_to_keep(std::optional<std::uint64_t> db_bytes);

// Why `to_write` more bytes don't fit in `free_bytes` while `keep` stays free, or none when
// they do: "not enough free disk for the update (needs {} GB)", the free space it takes.
std::optional<std::string> lacks_room(std::uint64_t to_write, std::uint64_t free_bytes, std::uint64_t keep);

// What the owner is told when the disk took no more of a download: the application's own words
// for a full disk.
inline constexpr std::string_view kDiskFullWords =
    "the main computer's disk is full: free some space (old files, the recycle bin) and try again";

// Why writing the download failed, from the system's error number: a full disk (ENOSPC,
// EDQUOT) in those words.
std::string download_write_failure(int err);

// The bytes this program may still write on the disk of `folder`, or none.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);

}  // namespace zelwyn
