#include "stations/printer_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tapfold::server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest a wait goes without looking at a stop and at how much of the ticket the printer
// has yet to acknowledge.
constexpr auto kLooks = 20ms;

// A socket closed when it goes out of scope.
struct Socket {
    int fd = -1;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

struct Endpoint {
    int family = 0;
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// The socket addresses of a printer address, in the resolver's order; none when it can't be
// resolved. The port is always a number, so no service name is ever looked up.
std::optional<std::vector<Endpoint>> resolve(std::string_view address) {
    const std::string socket_address = printer_socket_address(address);
    const auto colon = socket_address.rfind(':');
    const std::string host = socket_address.substr(0, colon);
    const std::string port = socket_address.substr(colon + 1);
    if (host.empty() || port.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
    std::vector<Endpoint> out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Endpoint e;
        e.family = a->ai_family;
        e.len = a->ai_addrlen;
        std::memcpy(&e.addr, a->ai_addr, a->ai_addrlen);
        out.push_back(e);
    }
    ::freeaddrinfo(found);
    return out;
}

// Waits until the socket can take bytes (or has failed); false when the deadline passes or a
// stop comes first.
bool wait_writable(int fd, Clock::time_point deadline, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto look = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(left, kLooks));
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(look.count()));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

// Whether the connection has failed (a reset, most often).
bool connection_failed(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0;
}

// A connected, non-blocking socket, or none when the address refuses or doesn't answer in time.
std::optional<int> connect_within(const Endpoint& e, std::chrono::milliseconds limit) {
    const int fd = ::socket(e.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    Socket s(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&e.addr), e.len) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
        if (!wait_writable(fd, Clock::now() + limit, {}) || connection_failed(fd)) return std::nullopt;
    }
    s.fd = -1;
    return fd;
}

// Hands the printer the ticket and waits until it acknowledged every byte. The PC's send buffer
// takes a whole ticket at once, so a written ticket says nothing of the printer: what counts is
// the bytes it has yet to acknowledge. A printer still taking them is printing, however slowly;
// it stopped when it took nothing for the write time, reset the connection before it had taken
// everything, or took longer than even the slowest printer needs. What it does with the
// connection once it has taken everything (a reset, a close, nothing) changes nothing. No event
// tells when an acknowledgement comes: the wait looks again, soon at first (a healthy printer
// answers within milliseconds), then every kLooks. MSG_NOSIGNAL: a closed connection must not
// raise SIGPIPE.
bool printer_took_all(int fd, std::string_view bytes, const PrinterTimeouts& timeouts, const std::stop_token& stop) {
    const auto started = Clock::now();
    const auto gives_up_at = started + timeouts.write + timeouts.per_byte * static_cast<std::int64_t>(bytes.size());
    auto last_progress = started;
    int unacknowledged = 0;
    for (Clock::duration look = 1ms;; look = std::min<Clock::duration>(look * 2, kLooks)) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
            if (n > 0) written += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR) continue;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            else return false;
        }
        bytes.remove_prefix(written);
        const int before = unacknowledged;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return false;
        // Taken whole comes first: a reset after the last acknowledgement is only how this
        // printer ends a job.
        if (bytes.empty() && unacknowledged == 0) return true;
        if (connection_failed(fd)) return false;
        const auto now = Clock::now();
        if (written > 0 || unacknowledged < before) {
            last_progress = now;
            look = 1ms;
        }
        if (now - last_progress >= timeouts.write || now >= gives_up_at || stop.stop_requested()) return false;
        const auto wait = std::min<Clock::duration>({look, timeouts.write - (now - last_progress), gives_up_at - now});
        if (bytes.empty()) std::this_thread::sleep_for(wait);
        else {
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        }
    }
}

// Resets the connection as it closes, so the printer gets nothing more of a ticket that is
// called unprinted (a jammed printer would otherwise print it once cleared, after a reprint).
void drop_connection(int fd) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace

std::string printer_socket_address(std::string_view address) {
    std::string out(address);
    if (address.find(':') == std::string_view::npos) out += ":9100";
    return out;
}

PrintResult send_to_printer(std::string_view address, std::string_view bytes, const PrinterTimeouts& timeouts,
                            std::stop_token stop) {
    const std::string name(address);
    const auto endpoints = resolve(address);
    std::string failure = "can't find the printer at " + name;
    if (!endpoints) return std::unexpected(failure);
    for (const auto& e : *endpoints) {
        const auto fd = connect_within(e, timeouts.connect);
        if (!fd) {
            failure = "the printer at " + name + " isn't answering \u2014 is it on and on the network?";
            continue;
        }
        Socket s(*fd);
        if (printer_took_all(*fd, bytes, timeouts, stop)) return {};
        drop_connection(*fd);
        return std::unexpected("the printer at " + name + " stopped answering");
    }
    return std::unexpected(failure);
}

bool printer_answers(std::string_view address, const PrinterTimeouts& timeouts) {
    const auto endpoints = resolve(address);
    if (!endpoints) return false;
    for (const auto& e : *endpoints) {
        if (const auto fd = connect_within(e, timeouts.probe)) {
            Socket s(*fd);
            return true;
        }
    }
    return false;
}

}  // namespace tapfold::server
