#include "stations/print_jobs.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "clock.hpp"
#include "log.hpp"
#include "server/state.hpp"
#include "stations/print_layout.hpp"
#include "stations/ticket_records.hpp"

namespace tapfold::server {
namespace {

std::shared_ptr<spdlog::logger> printer_logger() { return log::get("tapfold_lib::server::printer"); }

using namespace std::chrono_literals;
// How long after its round a ticket still prints by itself; later, only a reprint prints it.
constexpr auto kPrintsByItselfWithin = 15s;
// How long a printer that failed is left alone before the next ticket tries it again.
constexpr auto kPrinterRests = 10s;
// How often a lane holding tickets for a resting printer looks at the clock again; the rest and
// the windows end by the monotonic clock, which tests move by hand.
constexpr auto kRestLooks = 200ms;
constexpr std::string_view kStoppedBeforePrinting =
    "not sent: the program stopped before this ticket printed; print it again";
constexpr std::string_view kTooLateToPrint = "it waited too long to print by itself; print it again if it's still needed";

// A ticket held for a resting printer whose window ran out before the printer was tried again:
// the words say it was never sent, so nobody blames the printer for this one or waits for it.
std::string untried_while_resting(std::string_view printer) {
    return "not sent: the printer at " + std::string(printer) +
           " had just failed and was resting when this ticket's time to print by itself ran out; print it again";
}

// A ticket whose send a stop cut short: some of it may be on paper, so it never prints by itself
// again.
std::string cut_short_by_stop(std::string_view printer) {
    return "the program stopped while the printer at " + std::string(printer) + " was taking this ticket; print it again";
}

// A ticket whose send was under way when the program ended without a stop (killed, or the PC lost
// power): what the program had handed the system still reached the printer, so the ticket may be
// on paper, whole or in part. It never prints by itself again; staff look before printing it.
std::string cut_off_by_end(std::string_view printer) {
    return "the program stopped while sending this ticket to the printer at " + std::string(printer) +
           ": it may be on paper, whole or in part, so check at the station before printing it again";
}

// Marks a ticket that was meant to print by itself but never went to the printer, unless it
// was printed or tried meanwhile (a reprint's outcome says more than this).
void mark_never_sent(const db::DbPool& pool, std::int64_t ticket_id, const std::string& why) {
    const auto marked = db::write_tx(pool, [&](db::Connection& c) { return api::stamp_never_sent(c, ticket_id, why); });
    if (marked && *marked) printer_logger()->warn("ticket {} didn't print: {}", ticket_id, why);
}

// The words for a ticket that didn't print: the staff's text, or what kept it from being read.
std::string failure_text(const Error& e) {
    if (e.is_server_fault()) return "couldn't read the ticket: " + e.text;
    return e.text;
}

// The ticket as it prints, or the words for why it can't: BadRequest for staff, a read fault
// as it came.
Result<TicketPrint> ticket_to_print(const db::DbPool& pool, std::int64_t ticket_id) {
    auto ticket = TRY(db::with_conn(pool, [&](db::Connection& c) { return api::read_ticket_print(c, ticket_id); }));
    if (!ticket) return fail(Error::bad_request("that ticket doesn't exist"));
    if (ticket->printer.empty())
        return fail(Error::bad_request("the " + ticket->station_name + " has no printer set (Setup \u2192 Menu \u2192 Stations)"));
    return std::move(*ticket);
}

// The stamp is only a record of the send: when it can't be written the outcome stands.
void stamp_outcome(const db::DbPool& pool, std::int64_t ticket_id, const PrintResult& sent) {
    (void)db::write_tx(pool, [&](db::Connection& c) -> Result<void> {
        return sent ? api::stamp_printed(c, ticket_id) : api::stamp_print_error(c, ticket_id, sent.error());
    });
}

// A printer takes one ticket at a time, whoever sends it: the jobs' tickets, a reprint by hand and
// a test page wait for each other's sends, so no printer has a second connection to serve while
// it prints (it would take none of it, and the waiting send would be called stopped). The same
// printer is the same address however it is written. A reprint that has to wait says so in the
// log: its answer comes only once the printer is done with the other ticket.
std::unique_lock<std::mutex> printers_turn(std::string_view printer, std::int64_t reprinted_ticket = 0) {
    static std::mutex registry;
    static std::map<std::string, std::mutex, std::less<>> turns;
    std::mutex* turn = nullptr;
    {
        std::lock_guard lock(registry);
        turn = &turns[printer_socket_address(printer)];
    }
    std::unique_lock lock(*turn, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    if (reprinted_ticket != 0)
        printer_logger()->info("ticket {} waits for the printer at {} to finish another print", reprinted_ticket, printer);
    lock.lock();
    return lock;
}

// A send made at the printer's turn.
struct Sent {
    PrintResult result;
    clock::MonoTime answered_at;  // when the send ended, before its outcome was stored
};

// Holding the printer's turn from the claim to the stored outcome: claims the ticket, which
// marks its send as begun in the database before the first byte goes out, sends it and stamps
// the outcome. None when it was printed since `ticket.printed_at` was read: whoever printed it
// held this turn, so of a queued print and a hand print of one ticket only one goes out. The
// mark outlives a kill or a power cut, so the next start never sends the ticket again by itself.
Result<std::optional<Sent>> send_at_turn(const db::DbPool& pool, std::int64_t ticket_id, const TicketPrint& ticket,
                                         [[maybe_unused]] std::unique_lock<std::mutex> turn, const PrinterTimeouts& timeouts,
                                         const std::stop_token& stop = {}) {
    const bool claimed = TRY(
        db::write_tx(pool, [&](db::Connection& c) { return api::claim_send(c, ticket_id, ticket.printed_at); }));
    if (!claimed) return std::optional<Sent>{};
    auto sent = send_to_printer(ticket.printer, ticket_bytes(ticket), timeouts, stop);
    if (!sent && stop.stop_requested()) sent = std::unexpected(cut_short_by_stop(ticket.printer));
    // The rest starts when the printer failed, not once the outcome is stored: whoever reads the
    // stored failure must find the rest already counted from before it.
    const auto answered_at = clock::mono_now();
    stamp_outcome(pool, ticket_id, sent);
    return std::optional<Sent>{Sent{std::move(sent), answered_at}};
}

}  // namespace

Result<void> print_ticket(const db::DbPool& pool, std::int64_t ticket_id, const PrinterTimeouts& timeouts) {
    const auto ticket = TRY(ticket_to_print(pool, ticket_id));
    const auto sent = TRY(send_at_turn(pool, ticket_id, ticket, printers_turn(ticket.printer, ticket_id), timeouts));
    // It came out while this print waited for the printer: once is what was asked for.
    if (!sent) {
        printer_logger()->info("ticket {} was printed while this print waited; not printed again", ticket_id);
        return {};
    }
    if (!sent->result) return fail(Error::bad_request(sent->result.error()));
    return {};
}

PrintResult print_test_page(std::string_view printer, std::string_view station_name, const PrinterTimeouts& timeouts) {
    const auto turn = printers_turn(printer);
    return send_to_printer(printer, build_test_print_page(station_name, clock::local_now()), timeouts);
}

struct PrintJobs::Impl {
    struct Job {
        db::DbPool pool;
        std::int64_t ticket_id = 0;
        clock::MonoTime queued_at;
        clock::MonoTime entered_at;               // when it reached its printer's lane
        clock::MonoTime::duration busy_before{};  // its lane's time on other tickets before it came
    };
    // A printer that just failed: the tickets for it wait until `until`, then the oldest tries it
    // again.
    struct Down {
        std::string printer;
        clock::MonoTime since, until;
        // Whether the printer was resting at that moment.
        bool covers(clock::MonoTime t) const { return since <= t && t <= until; }
    };
    // One printer's tickets, whichever station they are for, and the thread that prints them:
    // a printer takes one ticket at a time.
    struct Lane {
        std::deque<Job> queue;
        std::condition_variable wake;
        std::thread thread;
        std::optional<Down> down;
        bool holding = false;  // its tickets wait for the printer's rest to end
        // The time the printer spent taking tickets, the one in hand included while it lasts: a
        // ticket waiting for the printer to finish others never counts that wait against its
        // window. A try that failed (no connection, or a send the printer stopped taking) is the
        // printer's failure and counts for nothing, nor does a turn that sent nothing: a dead
        // printer's tickets are named by the end of their window and the try then under way.
        clock::MonoTime::duration busy{};
        std::optional<clock::MonoTime> turn_started;
        clock::MonoTime::duration busy_by(clock::MonoTime now) const {
            return busy + (turn_started ? now - *turn_started : clock::MonoTime::duration{});
        }
        // When the ticket stops printing by itself: its window from its round, less the time it
        // waited behind the printer's other tickets.
        clock::MonoTime window_ends(const Job& job, clock::MonoTime now) const {
            return job.queued_at + kPrintsByItselfWithin + (busy_by(now) - job.busy_before);
        }
        // Ends the turn in hand, counting its time only when the printer took the ticket. The
        // tickets that came during a turn that doesn't count had counted its time up to their
        // coming: that part goes too.
        void end_turn(clock::MonoTime now, bool printed) {
            if (printed) busy = busy_by(now);
            else
                for (auto& job : queue)
                    job.busy_before -= std::max(job.entered_at - *turn_started, clock::MonoTime::duration{});
            turn_started.reset();
        }
    };
    // A send that was made, and where to.
    struct Tried {
        std::string printer;
        bool printed = false;
        clock::MonoTime answered_at;  // when the send ended, before its outcome was stored
    };

    mutable std::mutex mutex;
    // Ends the sends in progress when the jobs stop.
    std::stop_source stop_sending;
    std::condition_variable intake_wake;
    mutable std::condition_variable idle;
    PrinterTimeouts timeouts;
    bool stopping = false;
    std::size_t unfinished = 0;  // queued anywhere or being printed
    // New tickets wait here until their printer is known.
    std::deque<Job> intake;
    std::thread intake_thread;
    // by printer address with its port, as the printer's turn; a map keeps each Lane in place
    std::map<std::string, Lane> lanes;

    void finish_one_locked() {
        if (--unfinished == 0) idle.notify_all();
    }

    // Finds each ticket's printer and hands it to that printer's lane, in the order the tickets
    // came. It only reads the database, so no printer ever holds it up.
    void sort_tickets() {
        std::unique_lock lock(mutex);
        while (true) {
            intake_wake.wait(lock, [&] { return stopping || !intake.empty(); });
            if (stopping) return;
            Job job = std::move(intake.front());
            intake.pop_front();
            lock.unlock();
            const auto printer =
                db::with_conn(job.pool, [&](db::Connection& c) { return api::ticket_printer(c, job.ticket_id); });
            if (!printer || !*printer) {
                const auto why = printer ? std::string("that ticket doesn't exist") : failure_text(printer.error());
                printer_logger()->warn("ticket {} didn't print: {}", job.ticket_id, why);
                lock.lock();
                finish_one_locked();
                continue;
            }
            lock.lock();
            if (stopping) {
                finish_one_locked();
                return;
            }
            Lane& lane = lanes[printer_socket_address(**printer)];
            job.entered_at = clock::mono_now();
            job.busy_before = lane.busy_by(job.entered_at);
            lane.queue.push_back(std::move(job));
            if (!lane.thread.joinable()) lane.thread = std::thread([this, &lane] { print_lane(lane); });
            lane.wake.notify_one();
        }
    }

    // A printer that fails rests a while, so a dead one costs each ticket no connect time of its
    // own. What comes for it meanwhile is held, not failed: a blip of a second must not cost the
    // kitchen the orders of the next ten. When the rest ends the oldest held ticket tries the
    // printer, and the rest follow it if it printed. A ticket whose window runs out while held is
    // marked as never sent, in words that don't blame the printer for a try it never had.
    void print_lane(Lane& lane) {
        std::unique_lock lock(mutex);
        while (true) {
            lane.wake.wait(lock, [&] { return stopping || !lane.queue.empty(); });
            if (stopping) return;
            const auto now = clock::mono_now();
            const bool resting = lane.down && now < lane.down->until;
            const auto window_ends = lane.window_ends(lane.queue.front(), now);
            lane.holding = resting && now < window_ends;
            if (lane.holding) {
                const auto next = std::min(lane.down->until, window_ends);
                lane.wake.wait_for(lock, std::min<clock::MonoTime::duration>(next - now, kRestLooks));
                continue;
            }
            // Its window ran out while the printer rested, even if the lane only looks now.
            const bool ran_out_held = now >= window_ends && lane.down && lane.down->covers(window_ends);
            Job job = std::move(lane.queue.front());
            lane.queue.pop_front();
            const PrinterTimeouts t = timeouts;
            const std::optional<std::string> held_for =
                ran_out_held ? std::optional(lane.down->printer) : std::nullopt;
            lane.turn_started = now;
            lock.unlock();
            std::optional<Tried> tried;
            if (held_for) mark_never_sent(job.pool, job.ticket_id, untried_while_resting(*held_for));
            else tried = print_one(job, window_ends, t, stop_sending.get_token());
            lock.lock();
            lane.end_turn(clock::mono_now(), tried && tried->printed);
            if (tried && tried->printed) lane.down.reset();
            else if (tried)
                lane.down = Down{tried->printer, tried->answered_at, tried->answered_at + kPrinterRests};
            finish_one_locked();
        }
    }

    // Reads the ticket and sends it when it is still within its window. A ticket prints by
    // itself only soon after its round: one that waited longer would come out as if new and be
    // made twice. The send made, if any.
    static std::optional<Tried> print_one(const Job& job, clock::MonoTime window_ends, const PrinterTimeouts& t,
                                          const std::stop_token& stop) {
        try {
            const auto ticket = ticket_to_print(job.pool, job.ticket_id);
            if (!ticket) {
                printer_logger()->warn("ticket {} didn't print: {}", job.ticket_id, failure_text(ticket.error()));
                return std::nullopt;
            }
            // Someone printed it by hand while it waited, before its turn or at it (the claim
            // then finds it printed): once is what the kitchen asked for.
            const auto printed_meanwhile = [&] {
                printer_logger()->info("ticket {} was printed while it waited; not printed again", job.ticket_id);
                return std::nullopt;
            };
            if (ticket->printed_at) return printed_meanwhile();
            if (clock::mono_now() > window_ends) {
                mark_never_sent(job.pool, job.ticket_id, std::string(kTooLateToPrint));
                return std::nullopt;
            }
            const auto sent = send_at_turn(job.pool, job.ticket_id, *ticket, printers_turn(ticket->printer), t, stop);
            if (!sent) {
                printer_logger()->warn("ticket {} didn't print: {}", job.ticket_id, failure_text(sent.error()));
                return std::nullopt;
            }
            if (!*sent) return printed_meanwhile();
            const auto& result = (*sent)->result;
            if (!result) printer_logger()->warn("ticket {} didn't print: {}", job.ticket_id, result.error());
            return Tried{ticket->printer, result.has_value(), (*sent)->answered_at};
        } catch (const std::exception& e) {
            printer_logger()->error("printing ticket {} threw: {}", job.ticket_id, e.what());
        } catch (...) {
            printer_logger()->error("printing ticket {} threw an exception of unknown type", job.ticket_id);
        }
        return std::nullopt;
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            unfinished -= intake.size();
            intake.clear();
            for (auto& [printer, lane] : lanes) {
                unfinished -= lane.queue.size();
                lane.queue.clear();
                lane.wake.notify_all();
            }
            intake_wake.notify_all();
        }
        stop_sending.request_stop();
        // Once the sorter has ended no lane is added, so the map can be walked unlocked.
        if (intake_thread.joinable()) intake_thread.join();
        for (auto& [printer, lane] : lanes)
            if (lane.thread.joinable()) lane.thread.join();
    }
};

PrintJobs::PrintJobs() : impl_(std::make_unique<Impl>()) {}

PrintJobs::~PrintJobs() { impl_->stop(); }

void PrintJobs::set_timeouts(const PrinterTimeouts& timeouts) {
    std::lock_guard lock(impl_->mutex);
    impl_->timeouts = timeouts;
}

PrinterTimeouts PrintJobs::timeouts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->timeouts;
}

void PrintJobs::spawn(const db::DbPool& pool, std::vector<std::int64_t> ticket_ids) {
    std::vector<MadeTicket> made;
    made.reserve(ticket_ids.size());
    for (const auto id : ticket_ids) made.push_back({id, std::chrono::milliseconds(0)});
    queue(pool, made);
}

void PrintJobs::queue(const db::DbPool& pool, const std::vector<MadeTicket>& tickets) {
    if (tickets.empty()) return;
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    const auto now = clock::mono_now();
    // A ticket's window counts from its round, however long ago that was.
    for (const auto& t : tickets) impl_->intake.push_back({pool, t.id, now - t.made_ago});
    impl_->unfinished += tickets.size();
    if (!impl_->intake_thread.joinable()) impl_->intake_thread = std::thread([impl = impl_.get()] { impl->sort_tickets(); });
    impl_->intake_wake.notify_one();
}

std::size_t PrintJobs::held_for_rest() const {
    std::lock_guard lock(impl_->mutex);
    std::size_t held = 0;
    for (const auto& [printer, lane] : impl_->lanes)
        if (lane.holding) held += lane.queue.size();
    return held;
}

bool PrintJobs::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->idle.wait_for(lock, limit, [&] { return impl_->unfinished == 0; });
}

Result<ResumedTickets> resume_waiting_tickets(const db::DbPool& pool, PrintJobs& jobs) {
    // First the sends the program's end cut off, so none of them is taken for a waiting ticket.
    const auto cut_off =
        TRY(db::write_tx(pool, [](db::Connection& c) { return api::mark_cut_off_sends(c, cut_off_by_end); }));
    for (const auto& c : cut_off) printer_logger()->warn("ticket {} may be on paper: {}", c.id, cut_off_by_end(c.printer));
    const auto waiting = TRY(db::with_conn(pool, [](db::Connection& c) {
        return api::unprinted_tickets(c, api::minutes_ago_utc(api::kListedMinutes));
    }));
    const auto now = clock::now();
    std::vector<PrintJobs::MadeTicket> in_window;
    std::vector<std::int64_t> too_late;
    for (const auto& w : waiting) {
        // A time that can't be read, or one ahead of the clock, gives no window to trust.
        const auto made = clock::parse_rfc3339(w.created_at);
        if (made && *made <= now && now - *made <= kPrintsByItselfWithin)
            in_window.push_back({w.id, std::chrono::duration_cast<std::chrono::milliseconds>(now - *made)});
        else
            too_late.push_back(w.id);
    }
    for (const auto id : too_late) mark_never_sent(pool, id, std::string(kStoppedBeforePrinting));
    jobs.queue(pool, in_window);
    return ResumedTickets{in_window.size(), too_late.size(), cut_off.size()};
}

void spawn_print_job(ServerState& state, std::vector<std::int64_t> ticket_ids) {
    state.printing->spawn(state.pool, std::move(ticket_ids));
}

}  // namespace tapfold::server
