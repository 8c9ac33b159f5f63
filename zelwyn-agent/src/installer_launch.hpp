#pragma once
// The installer's way from the downloaded file to a running process: a private, sealed copy
// that is checked and started itself, so nothing written to the download after the check can
// run, and a start that hands the installer no descriptor of this program.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "host.hpp"

namespace zelwyn {

// A descriptor that is closed when it goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// At most `most` bytes of `source`, from its first, in a memory file sealed against every
// change (no write, no growing, no shrinking, no unsealing), opened close-on-exec.
Outcome<OwnedFd> sealed_copy(int source, std::uint64_t most);

// Starts the checked installer from its open file; gives the failure's text.
using InstallerLauncher = std::function<Outcome<void>(int fd, const std::filesystem::path& installer)>;
// The launcher of this platform: the installer with the arguments "/P", "/UPDATE" and "/R",
// run from the open file itself in a session of its own, with the null device for its standard
// streams and no other descriptor but, for a script, the file its interpreter reads.
Outcome<void> launch_installer(int fd, const std::filesystem::path& installer);

}  // namespace zelwyn
