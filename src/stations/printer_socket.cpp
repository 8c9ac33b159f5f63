#include "stations/printer_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tapfold::server {
namespace {

using Clock = std::chrono::steady_clock;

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

// Waits until the socket can take bytes (or has failed); false when the time runs out.
bool wait_writable(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// A connected, non-blocking socket, or none when the address refuses or doesn't answer in time.
std::optional<int> connect_within(const Endpoint& e, std::chrono::milliseconds limit) {
    const int fd = ::socket(e.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    Socket s(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&e.addr), e.len) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
        if (!wait_writable(fd, limit)) return std::nullopt;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return std::nullopt;
    }
    s.fd = -1;
    return fd;
}

// Writes every byte; false when the printer resets the connection or stops taking bytes for
// longer than the write time. MSG_NOSIGNAL: a closed connection must not raise SIGPIPE.
bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(fd, limit)) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

std::string printer_socket_address(std::string_view address) {
    std::string out(address);
    if (address.find(':') == std::string_view::npos) out += ":9100";
    return out;
}

PrintResult send_to_printer(std::string_view address, std::string_view bytes, const PrinterTimeouts& timeouts) {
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
        if (!write_all(*fd, bytes, timeouts.write)) return std::unexpected("the printer at " + name + " stopped answering");
        return {};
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
