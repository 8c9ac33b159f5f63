/*
 * Opens, inspects and closes the server's listening socket through plain system calls. Binding
 * walks up a port range one attempt at a time, and the text of an attempt's error decides whether
 * the next port is tried. A Listener is a plain handle with no destructor, so whoever holds it
 * must close it or hand it on.
 */
#include "server/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tapfold::server {

Result<Listener> bind_listener(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Error::io(std::strerror(errno)));
    int one = 1;
    // Lets a restart take the port back while old connections sit in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // errno is saved first because close may overwrite it.
        int e = errno;
        ::close(fd);
        return fail(Error::io(std::string(std::strerror(e)) + (e == EADDRINUSE ? " (address in use)" : "")));
    }
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        int e = errno;
        ::close(fd);
        return fail(Error::io(std::strerror(e)));
    }
    // Reads the port back from the socket, since binding port 0 lets the system choose one.
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int e = errno;
        ::close(fd);
        return fail(Error::io(std::strerror(e)));
    }
    return Listener{fd, ntohs(addr.sin_port)};
}

// Depends on the exact suffix bind_listener appends; change both together, or the port search
// stops at the first busy port.
bool is_address_in_use(const Error& e) {
    return e.kind == Error::Kind::Io && e.text.ends_with("(address in use)");
}

void close_listener(Listener& l) {
    if (l.fd >= 0) ::close(l.fd);
    // Resetting to -1 makes a second close do nothing.
    l.fd = -1;
}

std::optional<std::string> listener_address(const Listener& l) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (l.fd < 0 || ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

Result<Listener> bind_lan_listener(std::uint16_t first) {
    // Counting in unsigned keeps the range from wrapping: 8150 gives 8150 to 8200, while 65500
    // stops at 65535.
    const unsigned last = std::min<unsigned>(first + 50u, 65535u);
    for (unsigned p = first; p <= last; ++p) {
        auto l = bind_listener(static_cast<std::uint16_t>(p));
        if (l) return l;
        if (!is_address_in_use(l.error())) return l;
    }
    return fail(Error::io("no free port found in range " + std::to_string(first) + "..=" + std::to_string(last) +
                          " (address in use)"));
}

}  // namespace tapfold::server
