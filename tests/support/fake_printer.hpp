#pragma once
// Stand-ins for network ticket printers on 127.0.0.1: one that keeps the bytes of each print,
// one that resets every connection, one that takes connections and never reads, and addresses
// where nothing answers; and timeouts short enough for them.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stations/printer_socket.hpp"

namespace tapfold::test {

// Every printer step waits at most 300 ms, so a printer that doesn't answer fails a test fast.
inline const server::PrinterTimeouts kShortPrinterTimeouts{.connect = std::chrono::milliseconds(300),
                                                           .write = std::chrono::milliseconds(300),
                                                           .probe = std::chrono::milliseconds(300)};

class FakePrinter {
public:
    enum class Behaviour {
        record,  // reads each connection to its end and keeps its bytes as one page
        reset,   // resets each connection once the first bytes have come
        stall,   // takes each connection and never reads from it
    };
    // On a free port, or on `port` (a printer coming back where one was refused).
    explicit FakePrinter(Behaviour behaviour = Behaviour::record, std::uint16_t port = 0);
    ~FakePrinter();
    FakePrinter(const FakePrinter&) = delete;
    FakePrinter& operator=(const FakePrinter&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:port", as a station's printer address.
    std::string address() const;
    // The pages received so far, in order.
    std::vector<std::string> pages() const;
    // Waits until at least `count` pages have arrived; the limit only stops a hung test.
    bool wait_for_pages(std::size_t count, std::chrono::milliseconds limit = std::chrono::minutes(2)) const;
    // Connections taken so far.
    std::size_t connections() const;

private:
    void serve();

    Behaviour behaviour_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> pages_;
    std::vector<int> held_;  // stalled connections, closed at the end
    std::size_t connections_ = 0;
    std::thread thread_;
};

// An address on 127.0.0.1 where nothing listens: connecting is refused at once.
std::string refusing_printer_address();
// The port of such an address.
std::uint16_t address_port(const std::string& address);

// A listener whose queue is already full and that never accepts: connecting to it waits until
// the connect time runs out.
class SilentPrinter {
public:
    SilentPrinter();
    ~SilentPrinter();
    SilentPrinter(const SilentPrinter&) = delete;
    SilentPrinter& operator=(const SilentPrinter&) = delete;
    std::string address() const;
    // Stops listening: each connect still waiting is refused at its next try (the kernel tries
    // again after a second or so), so a test that set long time-outs need not wait them out.
    void refuse();

private:
    int listen_fd_ = -1;
    int filler_fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tapfold::test
