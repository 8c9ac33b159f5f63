#pragma once
// One program per data folder. Two programs on one database share its write-ahead log, and
// the one that ends can delete it under the other.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"

namespace tapfold {

// The lock file in the data folder: held for the program's life, with the bound port in it.
inline constexpr const char* kFolderLockFile = "tapfold.lock";

class FolderLock {
public:
    FolderLock() = default;
    explicit FolderLock(int locked_fd) : fd_(locked_fd) {}
    FolderLock(FolderLock&& o) noexcept;
    FolderLock& operator=(FolderLock&& o) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    bool held() const { return fd_ >= 0; }
    // Notes the port this program serves on, for a second start to name.
    void note_port(std::uint16_t port);

private:
    int fd_ = -1;
};

struct FolderClaim {
    FolderLock lock;  // held when this program has the folder, else another running one has it
    // The port the other program noted, once it has got that far.
    std::optional<std::uint16_t> other_port;
};

// Takes the folder's lock, or says another program holds it. The lock is the kernel's,
// on an open file of the lock file's own, so it ends with the process however that ends:
// a lock left by a killed program never blocks a start.
Result<FolderClaim> claim_data_folder(const std::filesystem::path& dir);

// The plain line a refused start ends with.
std::string already_running_text(std::optional<std::uint16_t> port);

}  // namespace tapfold
