#pragma once
// The venue the benchmarks load: a real server on a loopback port over a database made for
// the run, with the Owner signed in.
#include <cstdint>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace tapfold::bench {

struct Venue {
    Venue();
    test::TestServer server;
    std::string owner_cookie;  // "Cookie: bar_session=..."

    test::ClientResponse get(const std::string& path, std::vector<std::string> headers = {}) const;
    test::ClientResponse send(const std::string& method, const std::string& path, const std::string& json) const;
    test::ClientResponse sign_in_owner() const;
    // A full night's catalogue and floor: 150 items with photos in 10 categories, 60 tables
    // and 40 open bills of three lines each. Made once.
    void seed_menu_and_floor();
    // Years of trade: `lines` order lines (nine in ten sold, the rest voids and moves of them)
    // on closed bills of 40 lines, written in one transaction.
    void seed_order_history(int lines);
    // A stock ledger of `moves` movements: 200 items at four locations, a delivery of ten lines
    // on each of the last 60 days (the rest of the rows are sales spread over the same days),
    // written in one transaction.
    void seed_stock_ledger(int moves);
    // An open bill of 40 lines (30 sold, 6 voids, 4 moves to another bill) with two payments;
    // its id.
    std::int64_t seed_forty_line_bill();
    // A busy night at the stations: 500 tickets of the last six hours over three stations, three
    // lines each, most of them served, some voided, with void slips; and 3000 tickets of earlier
    // nights. Made once.
    void seed_night_of_tickets();
    // A night at stations that never bump their tickets: `count` open tickets of three NEW lines
    // over the last ten hours, spread over the three stations.
    void seed_unbumped_tickets(int count);

    // A closed-out night on `day`: `bills` paid bills of `lines_per_bill` lines each (of the
    // menu's items once the menu is seeded), every one paid in full in cash; nothing left open.
    // Bills and receipts are numbered on from the last number so far, so nights can follow
    // each other.
    void seed_paid_night(const std::string& day, int bills, int lines_per_bill);

private:
    bool seeded_ = false;
    bool tickets_seeded_ = false;
};

// A venue with nothing seeded, made on first use, for the cases that only read or change what
// every new database holds (settings, sign-ins). A case that seeds rows makes a venue of its
// own, so no case's rows or numbers depend on which cases ran before it.
Venue& venue();

}  // namespace tapfold::bench
