#include "support/fake_printer.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/raw_connection.hpp"

namespace tapfold::test {
namespace {

// A TCP socket bound to 127.0.0.1 on `port` (a free one when 0), listening with the given queue.
// A small receive buffer is set before listening, so the connections it takes have it from
// their first byte.
int loopback_listener(int backlog, std::uint16_t& port, bool small_buffer = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int least = 1;  // the kernel raises it to the least it allows
    if (small_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &least, sizeof least);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("can't listen on 127.0.0.1");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

std::string loopback_address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Waits for the socket or the stop pipe; false when the pipe says stop.
bool wait_readable(int fd, int stop_fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (::poll(p, 2, -1) < 0)
        if (errno != EINTR) return false;
    return (p[1].revents & POLLIN) == 0;
}

// Waits the given time unless the stop pipe says stop first; false when it does.
bool pause_for(int stop_fd, std::chrono::milliseconds time) {
    pollfd p{stop_fd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, static_cast<int>(time.count()))) < 0)
        if (errno != EINTR) return false;
    return r == 0;
}

// How often a paced printer reads what it printed since it last read.
constexpr std::chrono::milliseconds kPaceStep{20};

// Resets the connection as it closes.
void reset_and_close(int fd) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// The end of every ticket: the paper fed and cut.
bool ends_with_cut(const std::string& page) {
    static const std::string cut("\x1D\x56\x42\x00", 4);
    return page.size() >= cut.size() && page.compare(page.size() - cut.size(), cut.size(), cut) == 0;
}

}  // namespace

FakePrinter::FakePrinter(Behaviour behaviour, std::uint16_t port) : FakePrinter(behaviour, port, Buffer::roomy, 0) {}

FakePrinter::FakePrinter(Behaviour behaviour, Buffer buffer, int bytes_per_second)
    : FakePrinter(behaviour, 0, buffer, bytes_per_second) {}

FakePrinter::FakePrinter(Behaviour behaviour, std::uint16_t port, Buffer buffer, int bytes_per_second)
    : behaviour_(behaviour), bytes_per_second_(bytes_per_second), port_(port) {
    listen_fd_ = loopback_listener(16, port_, buffer == Buffer::small);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(); });
}

FakePrinter::~FakePrinter() {
    (void)!::write(stop_pipe_[1], "x", 1);
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string FakePrinter::address() const { return loopback_address(port_); }

std::vector<std::string> FakePrinter::pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

bool FakePrinter::wait_for_pages(std::size_t count, std::chrono::milliseconds limit) const {
    return eventually([&] { return pages().size() >= count; }, limit);
}

std::size_t FakePrinter::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void FakePrinter::on_connection(std::function<void(std::size_t)> fn) {
    std::lock_guard lock(mutex_);
    on_connection_ = std::move(fn);
}

void FakePrinter::clear_jam() {
    std::vector<int> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    for (const int fd : held) {
        std::string page = read_page(fd);
        ::close(fd);
        std::lock_guard lock(mutex_);
        pages_.push_back(std::move(page));
    }
}

void FakePrinter::serve() {
    while (wait_readable(listen_fd_, stop_pipe_[0])) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::function<void(std::size_t)> told;
        std::size_t taken = 0;
        {
            std::lock_guard lock(mutex_);
            taken = ++connections_;
            told = on_connection_;
        }
        if (told) told(taken);
        if (behaviour_ == Behaviour::stall) {
            std::lock_guard lock(mutex_);
            held_.push_back(fd);
            continue;
        }
        if (behaviour_ == Behaviour::reset) {
            char first[60];
            if (wait_readable(fd, stop_pipe_[0])) (void)!::read(fd, first, sizeof first);
            reset_and_close(fd);
            continue;
        }
        std::string page = read_page(fd);
        if (behaviour_ == Behaviour::reset_at_cut) reset_and_close(fd);
        else ::close(fd);
        std::lock_guard lock(mutex_);
        pages_.push_back(std::move(page));
    }
}

void FakePrinter::set_pace(int bytes_per_second) { bytes_per_second_ = bytes_per_second; }

std::string FakePrinter::read_page(int fd) const {
    std::string page;
    std::vector<char> buf(4096);
    while (true) {
        // A read of a paced printer takes what it printed in one step; a trickling one a byte a
        // second; a paused one looks again a step later.
        std::size_t most = buf.size();
        std::chrono::milliseconds pause{0};
        const int pace = bytes_per_second_;
        if (behaviour_ == Behaviour::trickle) {
            most = 1;
            pause = std::chrono::seconds(1);
        } else if (pace < 0) {
            if (!pause_for(stop_pipe_[0], kPaceStep)) break;
            continue;
        } else if (pace > 0) {
            most = std::clamp<std::size_t>(static_cast<std::size_t>(pace) * kPaceStep.count() / 1000, 1, buf.size());
            pause = kPaceStep;
        }
        if (!wait_readable(fd, stop_pipe_[0])) break;
        const ssize_t n = ::read(fd, buf.data(), most);
        if (n > 0) {
            page.append(buf.data(), static_cast<std::size_t>(n));
            if (behaviour_ == Behaviour::reset_at_cut && ends_with_cut(page)) break;
            if (pause.count() > 0 && !pause_for(stop_pipe_[0], pause)) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return page;
}

std::string refusing_printer_address() {
    std::uint16_t port = 0;
    ::close(loopback_listener(1, port));
    return loopback_address(port);
}

std::uint16_t address_port(const std::string& address) {
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

SilentPrinter::SilentPrinter(std::uint16_t port) : port_(port) {
    // A queue of none holds one finished connection; once this filler takes that place, the
    // kernel drops every further attempt unanswered.
    listen_fd_ = loopback_listener(0, port_);
    filler_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ::connect(filler_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{filler_fd_, POLLOUT, 0};
    if (::poll(&p, 1, 2000) != 1) throw std::runtime_error("the silent printer's queue didn't fill");
}

SilentPrinter::~SilentPrinter() { refuse(); }

void SilentPrinter::refuse() {
    if (filler_fd_ >= 0) ::close(filler_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    filler_fd_ = listen_fd_ = -1;
}

std::string SilentPrinter::address() const { return loopback_address(port_); }

}  // namespace tapfold::test
