#include "folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace tapfold {

namespace fs = std::filesystem;

FolderLock::FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderLock::note_port(std::uint16_t port) {
    if (fd_ < 0) return;
    const std::string text = std::to_string(port) + "\n";
    if (::ftruncate(fd_, 0) != 0) return;
    [[maybe_unused]] auto written = ::pwrite(fd_, text.data(), text.size(), 0);
}

namespace {

std::optional<std::uint16_t> read_port(int fd) {
    char buf[16] = {};
    const auto n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    unsigned port = 0;
    auto [end, ec] = std::from_chars(buf, buf + n, port);
    if (ec != std::errc{} || port == 0 || port > 65535 || (end != buf + n && *end != '\n')) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace

Result<FolderClaim> claim_data_folder(const fs::path& dir) {
    const fs::path path = dir / kFolderLockFile;
    // Close-on-exec: a program this one starts (a browser, an installer) must not keep the
    // folder held after this one has ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Error::io("open " + path.string() + ": " + std::strerror(errno)));
    // flock, not a POSIX record lock: closing some other descriptor of the file in this
    // process would silently drop a record lock, never this one.
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    FolderClaim claim;
    if (rc == 0) {
        claim.lock = FolderLock(fd);
        return claim;
    }
    const int err = errno;
    if (err != EWOULDBLOCK) {
        ::close(fd);
        return fail(Error::io("lock " + path.string() + ": " + std::strerror(err)));
    }
    claim.other_port = read_port(fd);
    ::close(fd);
    return claim;
}

std::string already_running_text(std::optional<std::uint16_t> port) {
    std::string text = "Tapfold is already running with this data folder";
    if (port) text += " (port " + std::to_string(*port) + ")";
    return text;
}

}  // namespace tapfold
