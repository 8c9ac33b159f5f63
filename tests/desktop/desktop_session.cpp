/*
 * Runs a virtual X display and a D-Bus session bus as child processes, and runs short command line
 * tools for their output. Each server's constructor waits until the server reports its display
 * number or address on descriptor 3, so an object that exists can take clients; its destructor
 * stops the process and collects it. Servers and tools share one pipe reader, but a server that
 * does not start throws, while a failed tool gives an empty string.
 */
#include "desktop_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/spawn.hpp"

namespace tapfold::test {

namespace {

// With a timeout of -1 it reads until the writer closes the pipe; otherwise it stops at the first
// line break. The timeout applies to each wait, not to the whole read.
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

// Starts a server that writes one line on descriptor 3 once it takes clients; that line.
std::string start_server(std::vector<std::string> args, pid_t& pid) {
    // O_CLOEXEC keeps the originals out of the child, which is left with the copies on 3, 1 and 2.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    try {
        pid = spawn(args, {.descriptors = {{ready[1], 3}, {null, 1}, {null, 2}}});
    } catch (const std::exception&) {
        for (int fd : {ready[0], ready[1], null}) ::close(fd);
        throw std::runtime_error(args[0] + " did not start (scripts/install-deps.sh installs it)");
    }
    ::close(null);
    ::close(ready[1]);
    // The parent's write end is closed by now, so a server that dies early ends the read at once
    // and not after 30 seconds.
    auto line = read_all(ready[0], 30'000);
    ::close(ready[0]);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error(args[0] + " did not start (scripts/install-deps.sh installs it)");
    }
    return line;
}

void stop_server(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
    // Xvfb picks a free display and writes its number once it accepts clients.
    name_ = ":" + start_server({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"}, pid_);
}

VirtualDisplay::~VirtualDisplay() { stop_server(pid_); }

SessionBus::SessionBus() {
    address_ = start_server({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=3"}, pid_);
}

SessionBus::~SessionBus() { stop_server(pid_); }

std::string run_x_tool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> command{"env", "DISPLAY=" + display};
    command.insert(command.end(), args.begin(), args.end());
    return run_tool(command);
}

std::string run_tool(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = -1;
    try {
        pid = spawn(args, {.descriptors = {{out[1], 1}, {null, 2}}});
    } catch (const std::exception&) {
    }
    ::close(null);
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {};
    }
    ::close(out[1]);
    // Read to the end before waiting: a child that fills the pipe would otherwise block, and the
    // wait would not return.
    auto text = read_all(out[0], -1);
    ::close(out[0]);
    // Output of a tool that failed is dropped, so a caller cannot tell it from no output.
    if (wait_for_child(pid) != 0) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace tapfold::test
