#pragma once
// A plain TCP connection to 127.0.0.1 for clients that misbehave: half a request, a stalled
// body, garbage, or a flood of connections from one source address.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace tapfold::test {

class RawConnection {
public:
    // Connects to 127.0.0.1:port, from the given local IPv4 address when one is given (another
    // loopback address, or one that a test's network namespace holds).
    explicit RawConnection(std::uint16_t port, const std::string& from = "");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // Sends all of it; false when the connection took less.
    bool send(std::string_view data);
    // Reads until the text has arrived, the server closed, or the wait ended; true when it arrived.
    bool read_until(std::string_view text, std::chrono::milliseconds wait);
    // Reads until the server closes the connection; false when the wait ended first.
    bool closed_by_server(std::chrono::milliseconds wait);
    // Everything read so far.
    const std::string& received() const { return received_; }

private:
    // One wait for data; false when nothing more will come within the deadline.
    bool read_some(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// Polls a condition every 10 ms for at most the limit.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace tapfold::test
