#pragma once
// Printing station tickets: one ticket to its station's printer (print_ticket), the test page,
// and the background jobs that print the tickets of a round or a void after its commit.
//
// A job never runs on a request thread and never holds a pooled connection while a printer
// socket is open. Each printer address gets its tickets one at a time in the order they came,
// whichever station they are for, on a thread of its own, so a dead or slow printer delays only
// its own tickets; a reprint by hand or a test page waits for the ticket the printer is taking. A printer that fails is left alone for a few seconds while its next tickets
// wait for it; a ticket prints by itself only within 15 s of its round, not counting the time it
// waited for the printer to take other tickets, later only when reprinted, and never once it
// has been printed. A send is marked in the database before its first byte goes out, so one the
// program's end cut off is never sent again by itself. Tickets a stop left waiting are taken up
// again at the next start.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "error.hpp"
#include "stations/printer_socket.hpp"

namespace tapfold::server {

struct ServerState;

// Reads the ticket, sends it at its printer's turn and stamps the outcome on it (printed_at, or
// print_error with the send's failure). Printed once by whoever got the turn first: when the
// ticket came out while this print waited for the printer, nothing more is sent and the print
// has succeeded. BadRequest with the text staff see when the ticket doesn't exist, its station
// has no printer or the send failed; a database fault is passed on as it came (a 500, never
// shown to staff). No connection is held during the send.
Result<void> print_ticket(const db::DbPool& pool, std::int64_t ticket_id, const PrinterTimeouts& timeouts);

// Sends the station's test page; nothing is stored.
PrintResult print_test_page(std::string_view printer, std::string_view station_name, const PrinterTimeouts& timeouts);

class PrintJobs {
public:
    PrintJobs();
    // Drops the tickets still waiting and ends each send in progress: one still connecting ends
    // within its connect time-out, one connected ends at once and its ticket is marked as cut
    // short, for a reprint.
    ~PrintJobs();
    PrintJobs(const PrintJobs&) = delete;
    PrintJobs& operator=(const PrintJobs&) = delete;

    void set_timeouts(const PrinterTimeouts& timeouts);
    PrinterTimeouts timeouts() const;

    // Queues the tickets and returns at once. A ticket that fails is logged as a warning and
    // stays failed until someone reprints it.
    void spawn(const db::DbPool& pool, std::vector<std::int64_t> ticket_ids);

    // A ticket and how long ago its round was made.
    struct MadeTicket {
        std::int64_t id = 0;
        std::chrono::milliseconds made_ago{0};
    };
    // Queues tickets made a while ago, as spawn does; each prints by itself only within the
    // window counted from its round.
    void queue(const db::DbPool& pool, const std::vector<MadeTicket>& tickets);

    // How many tickets are held for a resting printer right now.
    std::size_t held_for_rest() const;

    // Waits until every queued ticket has been tried; false when the time ran out first.
    bool wait_idle(std::chrono::milliseconds limit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a start found of the tickets a stop left waiting for their printer.
struct ResumedTickets {
    std::size_t queued = 0;   // still within their window: they print now, in ticket order
    std::size_t marked = 0;   // past it: marked as never sent, for a reprint
    std::size_t cut_off = 0;  // being sent when the program ended: marked as maybe on paper
};
// At start-up: a ticket whose send had begun when the program ended (killed, or a power cut)
// may be on paper, whole or in part: it is marked so, for staff to look before printing it
// again, and never sent again by itself. The other tickets of printing stations that the
// screens still list and that were neither printed nor marked (the program stopped while they
// waited) either print by themselves within their window or are marked as never sent. Nothing
// waiting in memory is lost unseen.
Result<ResumedTickets> resume_waiting_tickets(const db::DbPool& pool, PrintJobs& jobs);

// The hand-off after a round's or a void's commit: the new tickets of printing stations, in
// the order given. Nothing for an empty list; never waits.
void spawn_print_job(ServerState& state, std::vector<std::int64_t> ticket_ids);

}  // namespace tapfold::server
