#pragma once
// Stand-ins for network ticket printers on 127.0.0.1: one that keeps the bytes of each print,
// at a set pace or as fast as it can, one that resets each connection at the cut or after a few
// bytes, one that takes connections and never reads, one that reads a byte a second, and
// addresses where nothing answers; and timeouts short enough for them. Like a real printer,
// each takes one job at a time: the next connection waits in its queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
// For a printer that takes everything: its time-outs only stop a hung test, so a busy machine
// never fails the print.
inline const server::PrinterTimeouts kPatientPrinterTimeouts{
    .connect = std::chrono::minutes(1), .write = std::chrono::minutes(1), .probe = std::chrono::minutes(1)};

class FakePrinter {
public:
    enum class Behaviour {
        record,        // reads each connection to its end and keeps its bytes as one page
        reset_at_cut,  // reads each connection to the ticket's cut, keeps it as a page, then resets it
        reset,         // reads the first few bytes of each connection, then resets it
        stall,    // takes each connection and never reads from it (its paper jammed)
        trickle,  // reads one byte a second and keeps them as one page
    };
    // What a connection's receive buffer holds: what the PC gives, or the least it allows (a
    // couple of kilobytes), so a long ticket can't sit whole in it with the printer not reading.
    enum class Buffer { roomy, small };
    // On a free port, or on `port` (a printer coming back where one was refused).
    explicit FakePrinter(Behaviour behaviour = Behaviour::record, std::uint16_t port = 0);
    // `bytes_per_second` paces the reading of a recording printer; 0 reads as fast as it can.
    FakePrinter(Behaviour behaviour, Buffer buffer, int bytes_per_second = 0);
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
    // Called on the printer's thread as it takes each connection, with how many it has taken.
    void on_connection(std::function<void(std::size_t)> fn);
    // A stalled printer cleared: reads each connection it holds to its end, or to its reset, and
    // keeps what came as a page.
    void clear_jam();
    // A recording printer's pace from now on, in the connection it is reading too: 0 as fast as it
    // can, a negative pace takes nothing until the next change (a printer paused mid-ticket).
    void set_pace(int bytes_per_second);

private:
    FakePrinter(Behaviour behaviour, std::uint16_t port, Buffer buffer, int bytes_per_second);
    void serve();
    // A connection's bytes until it ends or the printer stops, at the printer's pace.
    std::string read_page(int fd) const;

    Behaviour behaviour_;
    std::atomic<int> bytes_per_second_ = 0;
    std::function<void(std::size_t)> on_connection_;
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
    // On a free port, or on `port` (one where an earlier silent printer was refused).
    explicit SilentPrinter(std::uint16_t port = 0);
    ~SilentPrinter();
    SilentPrinter(const SilentPrinter&) = delete;
    SilentPrinter& operator=(const SilentPrinter&) = delete;
    std::string address() const;
    std::uint16_t port() const { return port_; }
    // Stops listening: each connect still waiting is refused at its next try (the kernel tries
    // again after a second or so), so a test that set long time-outs need not wait them out.
    void refuse();

private:
    int listen_fd_ = -1;
    int filler_fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tapfold::test
