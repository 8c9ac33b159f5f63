/*
 * Runs child processes and reads what they write through a pipe. The constructor starts Xvfb and
 * blocks until it reports its display number, which becomes the name to pass to run_x_tool; the
 * destructor stops the server and reaps it.
 */
#include "virtual_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace tapfold::test {

namespace {

// With a timeout it returns at the first newline, without waiting for the writer to close; with -1
// it reads to the end. The timeout applies to each wait, not to the whole read.
std::string read_all(int fd, int timeout_ms) {
    std::string text;
    char chunk[512];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) > 0) {
        auto n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        if (timeout_ms != -1 && text.find('\n') != std::string::npos) break;
    }
    return text;
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        // Xvfb writes the display number it took to this descriptor once it accepts clients.
        ::dup2(ready[1], 3);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // The parent's write end is closed by now, so if Xvfb can't be run the read ends at once
    // instead of after 30 seconds.
    auto number = read_all(ready[0], 30'000);
    ::close(ready[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start (scripts/install-deps.sh installs it)");
    }
    // An answer of "99" and a newline gives ":99".
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::string run_x_tool(const std::string& display, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    // Going through env sets DISPLAY for the tool alone, not for the test's process.
    std::vector<std::string> argv_text{"env", "DISPLAY=" + display};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not change from here on.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    auto text = read_all(out[0], -1);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A tool that can't be run exits with 127 and so also gives an empty answer.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace tapfold::test
