// Printing a stored ticket and the background jobs of new tickets, on a real database and
// stand-in printers on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "stations/print_jobs.hpp"
#include "stations/print_layout.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_printer.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"
#include "ticket_rows.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using test::kShortPrinterTimeouts;
using test::kBar;
using test::kGrill;
using test::kKitchen;

class PrintJobsTest : public ::testing::Test {
protected:
    test::TestDb db;
    test::TicketRows rows{db.conn()};

    // A bill with one NEW ticket for the station holding the given lines.
    std::int64_t ticket_with(std::int64_t station, const std::vector<test::LineRow>& lines) {
        const auto order = rows.bill();
        const auto ticket = rows.ticket(order, station);
        for (const auto& l : lines) rows.line(order, ticket, l);
        return ticket;
    }
    std::string column(const std::string& name, std::int64_t ticket) {
        return rows.text("SELECT " + name + " FROM tickets WHERE id = ?1", ticket);
    }
    // The printed lines of a page between the rule lines, without the size commands.
    static std::vector<std::string> body_lines(const std::string& page) {
        const std::string rule(42, '-');
        const auto from = page.find(rule) + rule.size() + 1;
        const auto to = page.rfind(rule);
        std::vector<std::string> out;
        std::string line;
        for (char c : page.substr(from, to - from)) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else if (static_cast<unsigned char>(c) >= 0x20) {
                line += c;
            } else {
                line.clear();  // a command: its bytes and the parameter after it
            }
        }
        return out;
    }
};

TEST_F(PrintJobsTest, ATicketPrintsItsOwnBillsLinesWithTheirOrderedQuantitiesAndIsStamped) {
    FakePrinter printer;
    rows.set_printer(kBar, printer.address());
    const auto order = rows.bill({.label = "Table 4", .covers = 2});
    const auto ticket = rows.ticket(order, kBar);
    const auto beer = rows.line(order, ticket, {.name = "Club beer", .quantity = 3, .modifiers = "cold"});
    const auto water = rows.line(order, ticket, {.name = "Water", .quantity = 2, .note = "no ice"});
    rows.void_line(order, beer, 1, "spilt");
    rows.move_line(water, rows.bill({.kind = "TAB", .label = ""}), 1);

    ASSERT_TRUE(print_ticket(db.pool, ticket, kShortPrinterTimeouts));
    ASSERT_TRUE(printer.wait_for_pages(1));
    // A reprint shows the round as it was ordered; the copy moved to the tab is not its line.
    EXPECT_EQ(body_lines(printer.pages()[0]),
              (std::vector<std::string>{"3 x Club beer", "   + cold", "2 x Water", "   Note: no ice"}));
    EXPECT_NE(column("printed_at", ticket), "");
    EXPECT_EQ(column("print_error", ticket), "");
}

TEST_F(PrintJobsTest, AVoidSlipPrintsWhatWasVoidedAndWhy) {
    FakePrinter printer;
    rows.set_printer(kKitchen, printer.address());
    const auto order = rows.bill();
    const auto item = rows.line(order, rows.ticket(order, kKitchen),
                                {.name = "Cr\u00E8me br\u00FBl\u00E9e", .quantity = 4, .station = kKitchen});
    const auto slip = rows.ticket(order, kKitchen, "VOID");
    rows.void_line(order, item, 3, "guest \u201Cchanged\u201D mind", slip);

    ASSERT_TRUE(print_ticket(db.pool, slip, kShortPrinterTimeouts));
    ASSERT_TRUE(printer.wait_for_pages(1));
    const auto page = printer.pages()[0];
    const std::string reverse_off{'\x1D', '\x42', '\0'};
    EXPECT_NE(page.find(" VOID - DO NOT MAKE \n" + reverse_off + "KITCHEN\n"), std::string::npos);
    EXPECT_EQ(body_lines(page), (std::vector<std::string>{"3 x Creme brulee", "   Why: guest \"changed\" mind"}));
}

TEST_F(PrintJobsTest, AFailedSendIsStampedAndTheNextGoodPrintClearsIt) {
    const auto ticket = ticket_with(kBar, {test::LineRow{}});
    rows.sql("UPDATE tickets SET printed_at = '2026-03-05T20:00:00.000Z' WHERE id = ?1", ticket);
    const auto refusing = test::refusing_printer_address();
    rows.set_printer(kBar, refusing);

    const auto failed = print_ticket(db.pool, ticket, kShortPrinterTimeouts);
    ASSERT_FALSE(failed);
    const auto words = "the printer at " + refusing + " isn't answering \u2014 is it on and on the network?";
    EXPECT_EQ(failed.error().status(), 400u);
    EXPECT_EQ(failed.error().text, words);
    EXPECT_EQ(column("print_error", ticket), words);
    EXPECT_EQ(column("printed_at", ticket), "2026-03-05T20:00:00.000Z");

    FakePrinter printer;
    rows.set_printer(kBar, printer.address());
    ASSERT_TRUE(print_ticket(db.pool, ticket, kShortPrinterTimeouts));
    EXPECT_EQ(column("print_error", ticket), "");
    EXPECT_NE(column("printed_at", ticket), "2026-03-05T20:00:00.000Z");
}

TEST_F(PrintJobsTest, WhatStopsAPrintBeforeAnySendLeavesTheTicketAsItWas) {
    const auto ticket = ticket_with(kGrill, {{.station = kGrill}});
    rows.sql("UPDATE stations SET name = 'Gr\u00EEll' WHERE id = ?1", kGrill);

    auto r = print_ticket(db.pool, ticket, kShortPrinterTimeouts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the Gr\u00EEll has no printer set (Setup \u2192 Menu \u2192 Stations)");
    r = print_ticket(db.pool, 999, kShortPrinterTimeouts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "that ticket doesn't exist");
    EXPECT_EQ(column("printed_at", ticket), "");
    EXPECT_EQ(column("print_error", ticket), "");

    // A row that can't be read is a fault of the system, not words for staff.
    rows.set_printer(kGrill, test::refusing_printer_address());
    rows.sql("UPDATE tickets SET ticket_no = 'twelve' WHERE id = ?1", ticket);
    r = print_ticket(db.pool, ticket, kShortPrinterTimeouts);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_server_fault()) << r.error().debug();
    EXPECT_EQ(column("print_error", ticket), "");
}

TEST_F(PrintJobsTest, ADeadPrinterDelaysNoOtherStationAndIsLoggedByTicketId) {
    test::FakeMonoClock mono;  // however long the bar takes, its tickets are never too late to print
    test::LogCapture logs("tapfold_lib::server::printer");
    test::SilentPrinter dead;
    FakePrinter bar;
    rows.set_printer(kKitchen, dead.address());
    rows.set_printer(kBar, bar.address());
    const auto kitchen_ticket = ticket_with(kKitchen, {{.name = "Chips", .station = kKitchen}});
    const auto bar_ticket = ticket_with(kBar, {{.name = "Club beer"}});
    const auto second_bar_ticket = ticket_with(kBar, {{.name = "Water"}});

    PrintJobs jobs;
    // The dead printer holds its station until the test lets it refuse: the bar prints meanwhile.
    jobs.set_timeouts({.connect = 10min, .write = 10min, .probe = 10min});
    jobs.spawn(db.pool, {kitchen_ticket, bar_ticket});
    jobs.spawn(db.pool, {second_bar_ticket});
    ASSERT_TRUE(bar.wait_for_pages(2));
    // The kitchen's printer is still being waited for; the bar's tickets printed, in order.
    EXPECT_EQ(logs.count("didn't print"), 0u);
    EXPECT_EQ(column("print_error", kitchen_ticket), "");
    EXPECT_NE(bar.pages()[0].find("1 x Club beer"), std::string::npos);
    EXPECT_NE(bar.pages()[1].find("1 x Water"), std::string::npos);

    dead.refuse();
    ASSERT_TRUE(jobs.wait_idle(2min));
    EXPECT_EQ(logs.count("warning tapfold_lib::server::printer: ticket " + std::to_string(kitchen_ticket) +
                         " didn't print: the printer at " + dead.address() + " isn't answering"),
              1u)
        << logs.dump();
    EXPECT_NE(column("print_error", kitchen_ticket), "");
    EXPECT_NE(column("printed_at", bar_ticket), "");
}

TEST_F(PrintJobsTest, ATicketThatCantBeFoundIsLoggedAndTheJobGoesOn) {
    test::LogCapture logs("tapfold_lib::server::printer");
    FakePrinter bar;
    rows.set_printer(kBar, bar.address());
    const auto ticket = ticket_with(kBar, {test::LineRow{}});
    PrintJobs jobs;
    jobs.set_timeouts(kShortPrinterTimeouts);
    jobs.spawn(db.pool, {});
    jobs.spawn(db.pool, {999, ticket});
    ASSERT_TRUE(jobs.wait_idle(2min));
    // The printer keeps a page once the connection has ended on its side too.
    ASSERT_TRUE(bar.wait_for_pages(1));
    EXPECT_EQ(bar.pages().size(), 1u);
    EXPECT_EQ(logs.count("warning tapfold_lib::server::printer: ticket 999 didn't print: that ticket doesn't exist"), 1u)
        << logs.dump();
}

// The stop comes while the first ticket still waits on the printer: the others are never tried,
// and the stop itself ends once that one send's time-outs have run.
TEST_F(PrintJobsTest, StoppingDropsWhatWaitsAndEndsWithinTheTimeOuts) {
    test::SilentPrinter dead;
    rows.set_printer(kKitchen, dead.address());
    std::vector<std::int64_t> tickets;
    for (int i = 0; i < 20; ++i) tickets.push_back(ticket_with(kKitchen, {{.station = kKitchen}}));
    {
        PrintJobs jobs;
        jobs.set_timeouts({.connect = 3s, .write = 3s, .probe = 3s});
        jobs.spawn(db.pool, tickets);
    }
    // A dropped ticket is neither printed nor failed: it waits for a reprint.
    for (std::size_t i = 1; i < tickets.size(); ++i) {
        EXPECT_EQ(column("print_error", tickets[i]), "") << "ticket " << i;
        EXPECT_EQ(column("printed_at", tickets[i]), "") << "ticket " << i;
    }
}

// Forty rounds in a few seconds for a kitchen printer that never takes a connection: every ticket
// is marked failed without waiting its turn behind the others' connects, and nothing is left to
// print by itself once the printer is back; a reprint then prints.
TEST_F(PrintJobsTest, ADeadPrinterFailsEveryTicketSoonAfterItsRoundAndPrintsNothingLater) {
    using Clock = std::chrono::steady_clock;
    // The printer's rest lasts until the test moves this clock, and no ticket grows too old.
    test::FakeMonoClock mono;
    test::SilentPrinter dead;
    rows.set_printer(kKitchen, dead.address());
    constexpr int kRounds = 40;
    std::vector<std::int64_t> tickets;
    for (int i = 0; i < kRounds; ++i) tickets.push_back(ticket_with(kKitchen, {{.station = kKitchen}}));

    PrintJobs jobs;
    const PrinterTimeouts timeouts{.connect = 1s, .write = 1s, .probe = 300ms};
    jobs.set_timeouts(timeouts);
    std::vector<Clock::time_point> sent_at, failed_at(kRounds);
    for (const auto id : tickets) {
        sent_at.push_back(Clock::now());
        jobs.spawn(db.pool, {id});
        std::this_thread::sleep_for(50ms);
    }
    // When each ticket was first seen failed; the watch only stops a hung test.
    int failed = 0;
    for (const auto give_up = Clock::now() + 3min; failed < kRounds && Clock::now() < give_up;
         std::this_thread::sleep_for(20ms)) {
        for (int i = 0; i < kRounds; ++i)
            if (failed_at[i] == Clock::time_point{} && !column("print_error", tickets[i]).empty()) {
                failed_at[i] = Clock::now();
                ++failed;
            }
    }
    ASSERT_EQ(failed, kRounds);
    // Tickets that each waited out their own connect would take forty connect times; this is
    // half of that, far above the one or two connects a resting printer costs.
    EXPECT_LT(*std::max_element(failed_at.begin(), failed_at.end()) - sent_at.front(), kRounds * timeouts.connect / 2);
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(column("print_error", tickets[i]),
                  "the printer at " + dead.address() + " isn't answering \u2014 is it on and on the network?");
    }
    // Nothing waits any more: the printer coming back prints none of them by itself.
    EXPECT_TRUE(jobs.wait_idle(0ms));
    FakePrinter back;
    rows.set_printer(kKitchen, back.address());
    ASSERT_TRUE(jobs.wait_idle(1s));
    EXPECT_EQ(back.connections(), 0u);
    EXPECT_EQ(rows.text("SELECT count(*) FROM tickets WHERE printed_at IS NOT NULL"), "0");
    ASSERT_TRUE(print_ticket(db.pool, tickets[7], kShortPrinterTimeouts));
    ASSERT_TRUE(back.wait_for_pages(1));
    EXPECT_EQ(column("print_error", tickets[7]), "");
}

// A ticket that waited past the first quarter-minute after its round would come out as new
// and be made twice: it stays unprinted, with words saying so, until someone reprints it.
TEST_F(PrintJobsTest, ATicketThatWaitedTooLongIsLeftForAReprint) {
    test::FakeMonoClock mono;
    test::SilentPrinter dead;
    rows.set_printer(kKitchen, dead.address());
    const auto first = ticket_with(kKitchen, {{.station = kKitchen}});
    const auto late = ticket_with(kKitchen, {{.name = "Chips", .station = kKitchen}});

    PrintJobs jobs;
    jobs.set_timeouts({.connect = 10min, .write = 10min, .probe = 10min});
    jobs.spawn(db.pool, {first, late});
    // The first ticket holds the kitchen's lane until the printer refuses; meanwhile 20 s go by.
    mono.now += 20s;
    dead.refuse();
    ASSERT_TRUE(jobs.wait_idle(2min));
    EXPECT_EQ(column("print_error", late), "it waited too long to print by itself; print it again if it's still needed");
    EXPECT_EQ(column("printed_at", late), "");

    FakePrinter back;
    rows.set_printer(kKitchen, back.address());
    ASSERT_TRUE(print_ticket(db.pool, late, kShortPrinterTimeouts));
    ASSERT_TRUE(back.wait_for_pages(1));
    EXPECT_NE(back.pages()[0].find("1 x Chips"), std::string::npos);
}

}  // namespace
}  // namespace tapfold::server
