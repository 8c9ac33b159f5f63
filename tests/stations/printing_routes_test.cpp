// Printing on demand through HTTP: a ticket again, a station's test page, who may ask, and
// that a printer's time-outs never hold up the other requests.
#include <cstdlib>
#include <ctime>
#include <future>

#include "stations/print_jobs.hpp"
#include "stations_fixture.hpp"
#include "support/fake_printer.hpp"
#include "support/raw_connection.hpp"
#include "support/server_runs.hpp"
#include "support/sessions.hpp"

namespace tapfold::test {
namespace {

using namespace std::chrono_literals;

// Adds short printer time-outs and print requests to the stations fixture, so each test can set up
// rows, ask for a print over HTTP and look at both the answer and what the printer received.
class PrintingRoutesTest : public StationsTest {
protected:
    void SetUp() override {
        StationsTest::SetUp();
        // Set before a test sends anything, so a print that gets no answer fails after a fraction
        // of a second instead of the longer built-in wait.
        server.state->printing->set_timeouts({.connect = 300ms, .write = 300ms, .probe = 300ms});
    }
    // The caller's cookie is a parameter because reprints are tried under different roles;
    // test_print below always asks as the admin.
    ClientResponse reprint(std::int64_t ticket, const std::string& cookie) {
        return send("POST", "/api/tickets/" + std::to_string(ticket) + "/print", "", cookie);
    }
    ClientResponse test_print(std::int64_t station) {
        return send("POST", "/api/menu/stations/" + std::to_string(station) + "/test-print", "", admin);
    }
    // Makes a new bill with one line on one ticket for the Bar and returns the ticket's id, not
    // its printed number.
    std::int64_t bar_ticket() {
        const auto order = rows.bill();
        const auto ticket = rows.ticket(order, kBar);
        rows.line(order, ticket);
        return ticket;
    }
};

// The PC's time zone one hour east of UTC while it lives.
struct ZoneOneHourEast {
    // Empty when TZ wasn't set, so the destructor knows to remove the variable instead of
    // restoring a value.
    std::optional<std::string> old;
    // The server under test runs in this process, so changing the environment here also changes
    // the zone its ticket times are printed in.
    ZoneOneHourEast() {
        if (const char* tz = std::getenv("TZ")) old = tz;
        setenv("TZ", "WAT-1", 1);
        tzset();
    }
    // A failed ASSERT returns from the test early, and the destructor still runs then, so the
    // changed zone can't leak into later tests.
    ~ZoneOneHourEast() {
        if (old) setenv("TZ", old->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

TEST_F(PrintingRoutesTest, AReprintSendsTheTicketsExactBytes) {
    ZoneOneHourEast zone;
    FakePrinter printer;
    rows.set_printer(kBar, printer.address());
    const auto waiter = add_user("Waiter 1", server::Role::WAITER, "1111");
    // The rows are written with fixed values because the bill number, covers, ticket number and
    // creation time all appear in the expected bytes.
    rows.sql("INSERT INTO orders (order_no, kind, label, covers, business_day, opened_by) "
             "VALUES (57, 'TABLE', 'Table 4', 2, '2026-03-05', ?1)", waiter);
    // This has to be read before the next insert on the same connection, which would replace it
    // with the ticket's id.
    const auto order = rows.conn().last_insert_rowid();
    const auto ticket = rows.sql("INSERT INTO tickets (ticket_no, order_id, station_id, created_by, business_day, "
                                 "created_at) VALUES (12, ?1, ?2, ?3, '2026-03-05', '2026-03-05T20:05:00.000Z')",
                                 order, kBar, waiter);
    rows.line(order, ticket, {.name = "Club beer", .quantity = 2, .modifiers = "cold", .note = "no glass"});

    auto res = reprint(ticket, admin);
    EXPECT_EQ(res.status, 204) << res.body;
    ASSERT_TRUE(printer.wait_for_pages(1));
    const auto esc = [](std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); };
    const std::string rule = std::string(42, '-') + "\n";
    // The same page the layout test expects for two Club beers, here after a trip through the
    // database, the route and the socket. The stored 20:05 UTC prints as 21:05.
    const std::string expected =
        esc({0x1B, 0x40, 0x1B, 0x61, 0x01, 0x1D, 0x21, 0x11}) + "BAR\nTable 4\n" + esc({0x1D, 0x21, 0x00}) +
        "Ticket 12 - Bill #57\n2 guests - Waiter 1 - 21:05\n" + esc({0x1B, 0x61, 0x00}) + rule +
        esc({0x1D, 0x21, 0x11}) + "2 x Club beer\n" + esc({0x1D, 0x21, 0x00}) + "   + cold\n" + esc({0x1B, 0x45, 0x01}) +
        "   Note: no glass\n" + esc({0x1B, 0x45, 0x00}) + rule + "\n\n\n\n" + esc({0x1D, 0x56, 0x42, 0x00});
    EXPECT_EQ(printer.pages()[0], expected);
    // A reprint that succeeds also stamps the ticket as printed.
    EXPECT_NE(rows.text("SELECT printed_at FROM tickets WHERE id = ?1", ticket), "");
}

TEST_F(PrintingRoutesTest, AReprintThatFailsSaysWhyAndTheScreenShowsIt) {
    const auto ticket = bar_ticket();
    const auto refusing = refusing_printer_address();
    struct Case {
        std::string what, printer;
        std::int64_t ticket;
        std::string message, print_error;
    };
    const std::string not_answering = "the printer at " + refusing + " isn't answering \u2014 is it on and on the network?";
    // The order matters, because all cases share one ticket. Only the refused connection leaves an
    // error on it, so that case comes last; run earlier, its message would still show where the
    // others expect none.
    const std::vector<Case> cases = {
        {"no printer", "", ticket, "the Bar has no printer set (Setup \u2192 Menu \u2192 Stations)", ""},
        {"no such ticket", refusing, 999, "that ticket doesn't exist", ""},
        {"printer off", refusing, ticket, not_answering, not_answering},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rows.set_printer(kBar, c.printer);
        // Each case signs in its own kitchen user, named after the case, which also shows that the
        // kitchen may reprint.
        auto res = reprint(c.ticket, add_signed_in("Cook " + c.what, server::Role::KITCHEN).cookie);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(refusal_text(res), c.message);
        // This looks at the real ticket even when the request named 999, so a failed request for
        // another id must leave it untouched. No case prints anything, so printedAt stays null.
        const auto shown = by_id(tickets(), ticket);
        EXPECT_EQ(shown["printError"], c.print_error);
        EXPECT_EQ(shown["printedAt"], nullptr);
    }
}

TEST_F(PrintingRoutesTest, AnyTicketReprintsWhateverItsKindAgeOrStation) {
    FakePrinter printer;
    rows.set_printer(kGrill, printer.address());
    // Switching the station off doesn't stop its tickets from being printed again.
    rows.sql("UPDATE stations SET active = 0 WHERE id = ?1", kGrill);
    const auto order = rows.bill();
    const auto old_ticket = rows.ticket(order, kGrill, "NEW", 3000);
    const auto item = rows.line(order, old_ticket, {.station = kGrill, .status = "SERVED"});
    // The void slip is a ticket of its own. It carries the voided line with its reason, and it is
    // acknowledged before the reprint.
    const auto slip = rows.ticket(order, kGrill, "VOID");
    rows.void_line(order, item, 1, "burnt", slip);
    ASSERT_EQ(post("/api/tickets/" + std::to_string(slip) + "/ack", Json::object()).status, 204);

    EXPECT_EQ(reprint(old_ticket, admin).status, 204);
    EXPECT_EQ(reprint(slip, admin).status, 204);
    ASSERT_TRUE(printer.wait_for_pages(2));
    // The requests run one after the other, so the slip is the second page. Its reason has to come
    // from the void record, as the slip has no line added to it directly.
    EXPECT_NE(printer.pages()[1].find("   Why: burnt\n"), std::string::npos);
}

TEST_F(PrintingRoutesTest, AReprintOfATicketThatCantBeReadIsAServerError) {
    const auto ticket = bar_ticket();
    rows.set_printer(kBar, refusing_printer_address());
    // The text can't be read as a ticket number, so the reprint fails while loading. Had it got as
    // far as the refusing printer, the answer would be a 400 with the printer's message instead of
    // a 500.
    rows.sql("UPDATE tickets SET ticket_no = 'twelve' WHERE id = ?1", ticket);
    auto res = reprint(ticket, admin);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.json(), Json({{"error", "internal server error"}}));
}

TEST_F(PrintingRoutesTest, TheTestPageGoesToTheSavedAddress) {
    FakePrinter printer;
    rows.set_printer(kBar, printer.address());
    // A station that is switched off can still print its test page.
    rows.sql("UPDATE stations SET active = 0 WHERE id = ?1", kBar);
    EXPECT_EQ(test_print(kBar).status, 204);
    ASSERT_TRUE(printer.wait_for_pages(1));
    const auto page = printer.pages()[0];
    // Only the fixed lines are looked for, since the page also carries the current date and time;
    // the layout test checks the full bytes.
    EXPECT_NE(page.find("BAR\n"), std::string::npos);
    EXPECT_NE(page.find("Tapfold test print\n"), std::string::npos);
    EXPECT_NE(page.find("Tickets for this station will print here.\n"), std::string::npos);

    // A station that doesn't exist is a 404 here, while a reprint of an unknown ticket is refused
    // with a 400.
    EXPECT_EQ(test_print(999).status, 404);
    // The new name must show up in the refusal, which proves the message is built from the
    // station's row and not from a fixed word.
    rows.sql("UPDATE stations SET name = 'Pizza oven' WHERE id = ?1", kKitchen);
    auto res = test_print(kKitchen);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(refusal_text(res), "enter the Pizza oven printer's address and save it first");
    const auto refusing = refusing_printer_address();
    rows.set_printer(kKitchen, refusing);
    res = test_print(kKitchen);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(refusal_text(res), "the printer at " + refusing + " isn't answering \u2014 is it on and on the network?");
}

TEST_F(PrintingRoutesTest, EachTicketRouteAdmitsItsRoles) {
    // Callers: KITCHEN, WAITER, MANAGER, price-editing MANAGER.
    const std::vector<bool> everyone = {true, true, true, true}, staff = {false, true, true, true},
                            editors = {false, false, false, true};
    // Flags and cookies are matched by position, so the sign-ins below must keep the order of the
    // callers listed above. For example, only the fourth, Pat, may ask for a test page.
    expect_access(
        {
            {"GET", "/api/stations", everyone},
            {"GET", "/api/tickets", everyone},
            {"POST", "/api/tickets/status", everyone},
            {"POST", "/api/tickets/1/ack", everyone},
            {"POST", "/api/tickets/1/print", everyone},
            {"GET", "/api/tickets/ready", staff},
            {"POST", "/api/menu/stations/1/test-print", editors},
        },
        {
            add_signed_in("Cook", server::Role::KITCHEN).cookie,
            add_signed_in("Sam", server::Role::WAITER).cookie,
            add_signed_in("Mo", server::Role::MANAGER).cookie,
            add_signed_in("Pat", server::Role::MANAGER, true).cookie,
        });
}

// Fills the server with prints that can't finish, checks that other requests are still answered,
// then lets the printer refuse and checks how each print ends.
TEST(PrintingLane, PrintersThatDontAnswerHoldUpNoOtherRequest) {
    RouterRun server;
    const auto admin = add_signed_in_user(server.db.pool, "Ama", "ADMIN");
    TicketRows rows(server.db.conn());
    SilentPrinter dead;
    rows.set_printer(kBar, dead.address());
    // Each print waits on the dead printer until the test lets it refuse.
    server.state->printing->set_timeouts({.connect = 10min, .write = 10min, .probe = 10min});
    const auto order = rows.bill();
    const auto ticket = rows.ticket(order, kBar);
    const auto item = rows.line(order, ticket);
    // The returned function keeps its own copy of the path, as the argument is gone by the time it
    // runs on another thread. The server and the cookie are held by reference and must outlive the
    // requests.
    const auto post = [&](const std::string& path) {
        return [&server, &admin, path] { return http({"POST", server.url(path), "", {admin}}); };
    };
    const auto reprint = post("/api/tickets/" + std::to_string(ticket) + "/print");
    const auto test_page = post("/api/menu/stations/" + std::to_string(kBar) + "/test-print");

    // More prints waiting on the printer than the server has threads for changes, and a
    // round's job for the same printer.
    std::vector<std::future<ClientResponse>> waiting;
    // The async policy starts every request at once on its own thread; a deferred one would not be
    // sent until its result was asked for.
    for (const auto& request : {reprint, reprint, test_page}) waiting.push_back(std::async(std::launch::async, request));
    server::spawn_print_job(*server.state, {ticket});
    // Without this wait the checks below could pass before the prints had reached the server. The
    // round's job isn't an HTTP request, so the count to reach is three.
    ASSERT_TRUE(eventually([&] { return server.run->busy_connections() == waiting.size(); }));

    // Answered while every print still waits.
    EXPECT_EQ(http_json("POST", server.url("/api/tickets/status"),
                        Json({{"itemIds", {item}}, {"status", "READY"}}).dump(), {admin})
                  .status,
              204);
    EXPECT_EQ(http_get(server.url("/api/tickets"), {admin}).status, 200);
    EXPECT_EQ(http_get(server.url("/api/tickets/ready"), {admin}).status, 200);
    // A wait of zero only looks at the state. All three still pending proves that the answers
    // above came while the printer was holding them up.
    for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);

    // Ends the wait for every print at once, so each of the three requests comes back as a
    // refusal.
    dead.refuse();
    for (auto& w : waiting) EXPECT_EQ(w.get().status, 400);
    // The round's job has no response to wait for, so the lane must be idle before the ticket's
    // error is read.
    ASSERT_TRUE(server.state->printing->wait_idle(2min));
    EXPECT_EQ(rows.text("SELECT print_error FROM tickets WHERE id = ?1", ticket),
              "the printer at " + dead.address() + " isn't answering \u2014 is it on and on the network?");
}

}  // namespace
}  // namespace tapfold::test
