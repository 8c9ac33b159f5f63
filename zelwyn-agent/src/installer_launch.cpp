// Starting a proven installer on Linux: a child process runs the open file itself (fexecve),
// so the file that was checked is the one that runs, and a pipe tells whether it started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater.hpp"

extern char** environ;

namespace zelwyn {

Outcome<void> launch_installer(int fd, const std::filesystem::path& installer) {
    if (::fchmod(fd, 0700) != 0 && errno != EPERM)
        return std::unexpected("couldn't start the installer (code " + std::to_string(errno) + ")");
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected("couldn't start the installer (code " + std::to_string(errno) + ")");
    const std::string path = installer.string();
    char p[] = "/P", u[] = "/UPDATE", r[] = "/R";
    char* argv[] = {const_cast<char*>(path.c_str()), p, u, r, nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected("couldn't start the installer (code " + std::to_string(errno) + ")");
    }
    if (child == 0) {
        ::setsid();  // outlives this program, which closes for the install
        // The program keeps its stop signals blocked for its own watcher; the installer starts
        // with none blocked, as any program would.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::fexecve(fd, argv, environ);
        const int failed = errno;
        (void)!::write(report[1], &failed, sizeof failed);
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
    return std::unexpected("couldn't start the installer (code " + std::to_string(failed) + ")");
}

}  // namespace zelwyn
