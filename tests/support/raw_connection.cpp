#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tapfold::test {

RawConnection::RawConnection(std::uint16_t port, const std::string& from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view data) {
    while (!data.empty()) {
        // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into a failed send instead of SIGPIPE.
        auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::read_some(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A negative time would make poll wait forever, so it is ruled out first; 0 still picks up
    // bytes already here.
    if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    char buf[4096];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        closed_ = true;  // an orderly close or a reset
        return false;
    }
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Searches all bytes received so far, so text that came earlier matches at once.
bool RawConnection::read_until(std::string_view text, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (received_.find(text) == std::string::npos)
        if (!read_some(deadline)) return false;
    return true;
}

// The close shows only after the bytes before it are read, so those are taken into received_
// first.
bool RawConnection::closed_by_server(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (read_some(deadline)) {
    }
    return closed_;
}

}  // namespace tapfold::test
