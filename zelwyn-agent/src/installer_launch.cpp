// Starting a checked installer on Linux. The download can be rewritten in place by any program
// of the same account, so the installer that starts is a copy in a sealed memory file: checked
// from that descriptor and run from it (fexecve), the bytes that passed are the bytes that run.
// A pipe tells whether the child reached the installer.
#include "installer_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace zelwyn {
namespace {

// Asks for an executable memory file outright: left unsaid, newer kernels may make it
// non-executable for good. Older kernels don't know the flag and are asked without it.
#ifndef MFD_EXEC
constexpr unsigned kMfdExec = 0x0010U;
#else
constexpr unsigned kMfdExec = MFD_EXEC;
#endif

constexpr std::size_t kCopyPiece = 65'536;
// The child's descriptors: 0 to 2 the null device, 3 the installer, 4 the start report.
constexpr int kInstallerFd = 3;
constexpr int kReportFd = 4;
constexpr int kFirstOther = 5;

std::string start_failure(int error) { return "couldn't start the installer (code " + std::to_string(error) + ")"; }

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const auto put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// A script starts through its interpreter, which reads it by its descriptor's name: that one
// descriptor must stay open across the start.
bool is_script(int fd) {
    char head[2] = {};
    return ::pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
}

// In the child between fork and exec: async-signal-safe calls only. Leaves the child with
// exactly its descriptors 0 to 4 as above, everything else closed; `report` follows the
// start report's descriptor, for a failure to be told on.
bool arrange_child_descriptors(int installer, int& report, bool script, int close_limit) {
    // Above the five places first, so that filling them overwrites nothing still needed.
    const int high_report = ::fcntl(report, F_DUPFD_CLOEXEC, kFirstOther);
    if (high_report < 0) return false;
    report = high_report;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return false;
    const int high_null = ::fcntl(null_fd, F_DUPFD_CLOEXEC, kFirstOther);
    const int high_installer = ::fcntl(installer, F_DUPFD_CLOEXEC, kFirstOther);
    if (high_null < 0 || high_installer < 0) return false;
    for (int std_fd = 0; std_fd <= 2; ++std_fd)
        if (::dup2(high_null, std_fd) < 0) return false;
    if (::dup3(high_installer, kInstallerFd, script ? 0 : O_CLOEXEC) < 0) return false;
    if (::dup3(high_report, kReportFd, O_CLOEXEC) < 0) return false;
    report = kReportFd;
    if (::close_range(kFirstOther, ~0U, 0) != 0)
        for (int fd = kFirstOther; fd < close_limit; ++fd) ::close(fd);
    return true;
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
}

Outcome<OwnedFd> sealed_copy(int source, std::uint64_t most) {
    const auto cant_copy = [] { return std::unexpected("can't make a private copy of the installer: " + std::string(std::strerror(errno))); };
    int made = ::memfd_create("installer", MFD_CLOEXEC | MFD_ALLOW_SEALING | kMfdExec);
    if (made < 0 && errno == EINVAL) made = ::memfd_create("installer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (made < 0) return cant_copy();
    OwnedFd copy(made);
    std::vector<char> piece(kCopyPiece);
    for (std::uint64_t at = 0; at < most;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), most - at));
        const auto got = ::pread(source, piece.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected("can't read the download: " + std::string(std::strerror(errno)));
        if (got == 0) break;
        if (!write_all(copy.get(), piece.data(), static_cast<std::size_t>(got))) return cant_copy();
        at += static_cast<std::uint64_t>(got);
    }
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) return cant_copy();
    return copy;
}

Outcome<void> launch_installer(int fd, const std::filesystem::path& installer) {
    if (::fchmod(fd, 0700) != 0 && errno != EPERM) return std::unexpected(start_failure(errno));
    const bool script = is_script(fd);
    rlimit files{};
    const int close_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                                : 1 << 16;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(start_failure(errno));
    const std::string path = installer.string();
    char p[] = "/P", u[] = "/UPDATE", r[] = "/R";
    char* argv[] = {const_cast<char*>(path.c_str()), p, u, r, nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        const int failed = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(start_failure(failed));
    }
    if (child == 0) {
        ::setsid();  // outlives this program, which closes for the install
        // The program keeps its stop signals blocked for its own watcher; the installer starts
        // with none blocked, as any program would.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int report_fd = report[1];
        if (arrange_child_descriptors(fd, report_fd, script, close_limit)) ::fexecve(kInstallerFd, argv, environ);
        const int failed = errno;
        (void)!::write(report_fd, &failed, sizeof failed);
        ::_exit(127);
    }
    ::close(report[1]);
    int failed = 0;
    ssize_t got;
    do got = ::read(report[0], &failed, sizeof failed);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got <= 0) return {};  // the pipe closed on exec: the installer runs
    if (failed == ENOENT) return std::unexpected(std::string("the update file has gone missing"));
    return std::unexpected(start_failure(failed));
}

}  // namespace zelwyn
