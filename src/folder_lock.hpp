#pragma once
// One program per data folder. Two programs on one database share its write-ahead log, and
// the one that ends can delete it under the other.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace tapfold {

// The file in the data folder where the running program notes its port, for a second start
// to name.
inline constexpr const char* kFolderLockFile = "tapfold.lock";

class FolderLock {
public:
    FolderLock() = default;
    FolderLock(int locked_dir_fd, int port_file_fd) : dir_fd_(locked_dir_fd), port_fd_(port_file_fd) {}
    FolderLock(FolderLock&& o) noexcept;
    FolderLock& operator=(FolderLock&& o) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    bool held() const { return dir_fd_ >= 0; }
    // Notes the port this program serves on, for a second start to name.
    void note_port(std::uint16_t port);

private:
    void close_all();
    int dir_fd_ = -1;   // the data folder itself, locked
    int port_fd_ = -1;  // tapfold.lock
};

struct FolderClaim {
    FolderLock lock;  // held when this program has the folder
    // Why this program may not use the folder, as a sentence saying how to put it right;
    // empty when it was not refused.
    std::string refused;
    // When neither held nor refused another running program has the folder: the port it
    // noted, once it has got that far.
    std::optional<std::uint16_t> other_port;
    // Folders of the user's own that others could write to (the data folder or one in it), and
    // this start made owner-only (0700).
    std::vector<std::filesystem::path> made_owner_only;
    // How many other entries of the user's in the folder (files, or folders others could only
    // read or reach into) this start closed to everyone else.
    std::size_t closed_to_others = 0;
};

// Takes the folder's lock, or says why not. The folder must be the user's own and writable by
// nobody else (it holds the database key), and nothing in it, at any depth, may be another
// user's, whatever its mode: a start is refused, naming the first such entry and giving the one
// command that gives the whole folder back to this user, closed to others; nothing in it has
// to go. It is looked through without following links, within a bound on entries and depth
// that the program's own files never come near; a folder holding more is refused too. When it
// holds only the user's entries, each of them (the data folder too) that others may read, write
// or reach into is made the user's alone: files keep only the owner's rights (0600), folders
// 0700; links are left as they are. None of the program's own entries (db.key, bar.db with its
// -wal and -shm, a staged restore, backups/ and the copies in it) may be a symbolic link: a start
// that finds one names it and where it points, with the command that puts a copy of that in its
// place, made under a new name first so it never writes through anything already there. The
// same refusal names a folder of another user's the program can't even open. The lock is the
// kernel's, on a descriptor of the folder itself, so deleting tapfold.lock takes nothing away,
// and it ends with the process however that ends: a lock left by a killed program never blocks
// a start. The flock on tapfold.lock, which earlier releases
// took instead, is held as well, so they and this one never run on one folder together.
// tapfold.lock must be a plain file of the user's own: a link put there never leads the port
// note elsewhere.
Result<FolderClaim> claim_data_folder(const std::filesystem::path& dir);

// Creates the data folder, owner-only, with any missing parents; nothing when it exists.
Result<void> create_data_folder(const std::filesystem::path& dir);

// The plain line a refused start ends with.
std::string already_running_text(std::optional<std::uint16_t> port);

}  // namespace tapfold
