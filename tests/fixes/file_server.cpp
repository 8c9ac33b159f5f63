/*
 * Serves files held in memory to the update tests over plain sockets. One thread accepts
 * connections and gives each its own thread, which reads a single request, looks its path up,
 * answers and closes. The mutex guards the files, the noted ranges and the list of threads, and
 * isn't held while bytes are sent. A file has to be put before the client asks for it, or the
 * answer is 404.
 */
#include "fixes/file_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tapfold::test {
namespace {

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a client
        // that has gone an error here, where SIGPIPE would end the test program.
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The name must be given in lower case. The search runs on a lower-cased copy, while the value is
// cut from the original at the same offsets.
std::string header(const std::string& head, const std::string& name) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    // Skips the line break (2), the name and the colon (1).
    const auto start = at + 3 + name.size();
    auto value = head.substr(start, head.find("\r\n", start) - start);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

}  // namespace

FileServer::FileServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("the file server can't listen");
    // The port was left at 0, so the system picked a free one; this reads back which.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        while (!stopping_) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Shutting the listening socket down makes accept fail, which ends the loop.
            if (fd < 0) break;
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

FileServer::~FileServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // The acceptor goes first, so the list of threads can't grow while it is walked. The mutex
    // isn't taken, as the threads being joined may need it.
    acceptor_.join();
    for (auto& t : threads_) t.join();
}

void FileServer::put(const std::string& path, File file) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(file);
}

std::string FileServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<std::string> FileServer::ranges(const std::string& path) {
    std::lock_guard lock(mutex_);
    return ranges_[path];
}

void FileServer::serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        head.append(buf, static_cast<std::size_t>(n));
    }
    // Takes the request for a GET: "GET /a HTTP/1.1" gives "/a".
    const auto path = head.substr(4, head.find(' ', 4) - 4);
    const auto range = header(head, "range");
    File file;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        ranges_[path].push_back(range);
        if (auto it = files_.find(path); it != files_.end()) {
            known = true;
            file = it->second;
            // The copy above keeps the limit for this answer; the retry gets the whole body.
            it->second.drop_after.reset();  // only once
        }
    }
    if (!known || file.status != 200) {
        const int status = known ? file.status : 404;
        const std::string location = file.location.empty() ? "" : "Location: " + file.location + "\r\n";
        send_all(fd, "HTTP/1.1 " + std::to_string(status) + " No\r\n" + location +
                         "Content-Length: 9\r\nConnection: close\r\n\r\nnot here\n");
        ::close(fd);
        return;
    }
    std::size_t from = 0;
    // "bytes=400-" gives 400: the number ends at the dash, and an end to the range is ignored.
    if (file.honour_range && range.starts_with("bytes=")) from = std::stoull(range.substr(6));
    const std::string body = file.body.substr(std::min(from, file.body.size()));
    // For 1000 bytes from 400 this says "bytes 400-999/1000", with a length of 600. A start of 0
    // gets a plain 200.
    std::string reply = from > 0 ? "HTTP/1.1 206 Partial\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                       std::to_string(file.body.size() - 1) + "/" + std::to_string(file.body.size()) + "\r\n"
                                 : "HTTP/1.1 200 OK\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    send_all(fd, reply);
    // The length already sent is that of the full body, so the client can tell it was cut off.
    send_all(fd, file.drop_after ? std::string_view(body).substr(0, *file.drop_after) : std::string_view(body));
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace tapfold::test
