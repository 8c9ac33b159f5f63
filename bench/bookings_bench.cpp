// The booking lists of the coming fortnight and two months on two years of bookings, events,
// deposits and gate entries, beside the same lists on a database that holds only the window's
// own bookings. Each booking's deposits and each event's gate figures are looked up among all of
// them, so the ratio shows whether those lookups go through an index.
#include <chrono>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "compare.hpp"

namespace tapfold::bench {
namespace {

template <class... A>
void exec(db::Connection& c, const std::string& sql, const A&... args) {
    if (auto r = c.execute(sql, args...); !r) throw std::runtime_error(r.error().debug() + " in " + sql);
}

// Every day from `days_back` days ago to 70 days ahead: 30 reservations with three deposits each,
// and two events with ten deposits and 100 gate entries each.
void seed_bookings(Venue& v, int days_back) {
    auto conn = v.server.db.conn();
    auto& c = *conn;
    const int days = days_back + 70;
    exec(c, "BEGIN IMMEDIATE");
    exec(c, "INSERT INTO shifts (user_id, business_day, status, opened_by) VALUES (1, date('now'), 'CLOSED', 1)");
    exec(c,
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 * 30 - 1) "
         "INSERT INTO reservations (name, res_date, res_time, guests, min_spend, created_by) "
         "SELECT 'Guest ' || i, date('now', (i / 30 - ?2) || ' days'), (i % 14 + 9) || ':' || (i % 6) || '0', "
         "2 + i % 6, 1000 * (i % 3), 1 FROM n",
         days, days_back);
    exec(c,
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 * 2 - 1) "
         "INSERT INTO events (name, kind, event_date, start_time, package_price, guests, created_by) "
         "SELECT 'Party ' || i, 'BIRTHDAY', date('now', (i / 2 - ?2) || ' days'), '20:00', 500000, 40, 1 FROM n",
         days, days_back);
    exec(c,
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2) "
         "INSERT INTO deposits (receipt_no, reservation_id, method, amount, shift_id, taken_by, business_day) "
         "SELECT r.id * 3 + n.i, r.id, 'CASH', 1000, 1, 1, r.res_date FROM reservations r, n");
    exec(c,
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
         "INSERT INTO deposits (receipt_no, event_id, method, amount, shift_id, taken_by, business_day) "
         "SELECT 100000000 + e.id * 10 + n.i, e.id, 'CARD', 10000, 1, 1, e.event_date FROM events e, n");
    exec(c,
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
         "INSERT INTO door_entries (business_day, event_id, people, fee, method, amount, shift_id, taken_by) "
         "SELECT e.event_date, e.id, 2, 5000, 'CASH', 10000, 1, 1 FROM events e, n");
    exec(c, "COMMIT");
}

void BookingListsOnTwoYears(benchmark::State& state) {
    Venue window_only, busy;
    seed_bookings(window_only, 1);
    const auto seed_start = std::chrono::steady_clock::now();
    seed_bookings(busy, 730);
    const double seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
    compare_reads(state, window_only, busy, seed_s,
                  {{"reservations", "/api/reservations", 20}, {"events", "/api/events", 20}});
}

}  // namespace

BENCHMARK(BookingListsOnTwoYears)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace tapfold::bench
