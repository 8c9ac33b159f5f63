/*
 * Prints tickets in the background, so that a slow printer delays its own station and not the
 * others. Ticket ids queue in one intake, where a single sorter thread looks up each one's station
 * and passes it to that station's lane, whose own thread prints one ticket at a time; tickets of a
 * station therefore keep the order they were spawned in. One mutex guards the queues, the
 * timeouts, the stop flag and the count of unfinished tickets, and is released during database and
 * printer work. Destruction drops what is still queued and joins the threads.
 */
#include "server/print_jobs.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "clock.hpp"
#include "log.hpp"
#include "server/api/ticket_records.hpp"
#include "server/print_layout.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

std::shared_ptr<spdlog::logger> printer_logger() { return log::get("tapfold_lib::server::printer"); }

// The words for a ticket that didn't print: the staff's text, or what kept it from being read.
std::string failure_text(const Error& e) {
    if (e.is_server_fault()) return "couldn't read the ticket: " + e.text;
    return e.text;
}

}  // namespace

// Reads the ticket, sends it, then records the outcome in a separate write, so the database isn't
// held while the printer is waited on. An unknown ticket or a station without a printer returns
// before anything is sent or stamped.
Result<void> print_ticket(const db::DbPool& pool, std::int64_t ticket_id, const PrinterTimeouts& timeouts) {
    const auto ticket = TRY(db::with_conn(pool, [&](db::Connection& c) { return api::read_ticket_print(c, ticket_id); }));
    if (!ticket) return fail(Error::bad_request("that ticket doesn't exist"));
    if (ticket->printer.empty())
        return fail(Error::bad_request("the " + ticket->station_name + " has no printer set (Setup \u2192 Menu \u2192 Stations)"));
    const auto sent = send_to_printer(ticket->printer, ticket_bytes(*ticket), timeouts);
    // The stamp is only a record of the send: when it can't be written the outcome stands.
    (void)db::write_tx(pool, [&](db::Connection& c) -> Result<void> {
        return sent ? api::stamp_printed(c, ticket_id) : api::stamp_print_error(c, ticket_id, sent.error());
    });
    if (!sent) return fail(Error::bad_request(sent.error()));
    return {};
}

PrintResult print_test_page(std::string_view printer, std::string_view station_name, const PrinterTimeouts& timeouts) {
    return send_to_printer(printer, build_test_print_page(station_name, clock::local_now()), timeouts);
}

struct PrintJobs::Impl {
    struct Job {
        db::DbPool pool;
        std::int64_t ticket_id = 0;
    };
    // One station's tickets and the thread that prints them.
    struct Lane {
        std::deque<Job> queue;
        std::condition_variable wake;
        std::thread thread;
    };

    mutable std::mutex mutex;
    std::condition_variable intake_wake;
    mutable std::condition_variable idle;
    PrinterTimeouts timeouts;
    bool stopping = false;
    // Goes up in spawn and down once per ticket, whether it printed, failed or was dropped by
    // stop.
    std::size_t unfinished = 0;  // queued anywhere or being printed
    // New tickets wait here until their station is known.
    std::deque<Job> intake;
    std::thread intake_thread;
    std::map<std::int64_t, Lane> lanes;  // by station id; a map keeps each Lane in place

    // The caller must hold the mutex, since waiters in wait_idle test the same count.
    void finish_one_locked() {
        if (--unfinished == 0) idle.notify_all();
    }

    // Finds each ticket's station and hands it to that station's lane. It only reads the
    // database, so no printer ever holds it up.
    void sort_tickets() {
        std::unique_lock lock(mutex);
        while (true) {
            intake_wake.wait(lock, [&] { return stopping || !intake.empty(); });
            if (stopping) return;
            Job job = std::move(intake.front());
            intake.pop_front();
            lock.unlock();
            const auto station =
                db::with_conn(job.pool, [&](db::Connection& c) { return api::ticket_station(c, job.ticket_id); });
            // A failed lookup and an unknown ticket both end here, and still count as finished;
            // otherwise wait_idle would wait for them until its limit.
            if (!station || !*station) {
                const auto why = station ? std::string("that ticket doesn't exist") : failure_text(station.error());
                printer_logger()->warn("ticket {} didn't print: {}", job.ticket_id, why);
                lock.lock();
                finish_one_locked();
                continue;
            }
            lock.lock();
            // stop() may have run during the lookup. It subtracted only queued jobs, not this one,
            // so the count is settled here; a lane given the job now would exit without printing
            // it.
            if (stopping) {
                finish_one_locked();
                return;
            }
            Lane& lane = lanes[**station];
            lane.queue.push_back(std::move(job));
            // The lane's thread starts with its first ticket. It needs the mutex held here, so it
            // can't look at the queue before this block is done.
            if (!lane.thread.joinable()) lane.thread = std::thread([this, &lane] { print_lane(lane); });
            lane.wake.notify_one();
        }
    }

    void print_lane(Lane& lane) {
        std::unique_lock lock(mutex);
        while (true) {
            lane.wake.wait(lock, [&] { return stopping || !lane.queue.empty(); });
            if (stopping) return;
            Job job = std::move(lane.queue.front());
            lane.queue.pop_front();
            // Copied under the lock, so a change by set_timeouts applies from the lane's next
            // ticket.
            const PrinterTimeouts t = timeouts;
            lock.unlock();
            print_one(job, t);
            lock.lock();
            finish_one_locked();
        }
    }

    // Catches everything, because an exception leaving a thread ends the program, and the lane
    // must still count the ticket as finished.
    static void print_one(const Job& job, const PrinterTimeouts& t) {
        try {
            if (auto printed = print_ticket(job.pool, job.ticket_id, t); !printed)
                printer_logger()->warn("ticket {} didn't print: {}", job.ticket_id, failure_text(printed.error()));
        } catch (const std::exception& e) {
            printer_logger()->error("printing ticket {} threw: {}", job.ticket_id, e.what());
        } catch (...) {
            printer_logger()->error("printing ticket {} threw an exception of unknown type", job.ticket_id);
        }
    }

    // Tickets already being printed run to their end. With 5 unfinished, 3 in the intake, 1 in a
    // lane and 1 printing, the count drops to 1, and the printing thread takes off the last.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            unfinished -= intake.size();
            intake.clear();
            for (auto& [station, lane] : lanes) {
                unfinished -= lane.queue.size();
                lane.queue.clear();
                lane.wake.notify_all();
            }
            intake_wake.notify_all();
        }
        // Once the sorter has ended no lane is added, so the map can be walked unlocked.
        if (intake_thread.joinable()) intake_thread.join();
        for (auto& [station, lane] : lanes)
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
    if (ticket_ids.empty()) return;
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    for (const auto id : ticket_ids) impl_->intake.push_back({pool, id});
    // Raised under the same lock as the push, so the sorter can't finish a ticket before it is
    // counted and wrap the unsigned count below zero.
    impl_->unfinished += ticket_ids.size();
    if (!impl_->intake_thread.joinable()) impl_->intake_thread = std::thread([impl = impl_.get()] { impl->sort_tickets(); });
    impl_->intake_wake.notify_one();
}

// True as soon as nothing is unfinished, at once if that is already so; false when the limit
// passes first.
bool PrintJobs::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->idle.wait_for(lock, limit, [&] { return impl_->unfinished == 0; });
}

void spawn_print_job(ServerState& state, std::vector<std::int64_t> ticket_ids) {
    state.printing->spawn(state.pool, std::move(ticket_ids));
}

}  // namespace tapfold::server
