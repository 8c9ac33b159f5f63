// Printing a stored ticket and the background jobs of new tickets, on a real database and
// stand-in printers on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "clock.hpp"
#include "orders/order_detail.hpp"
#include "stations/print_jobs.hpp"
#include "stations/print_layout.hpp"
#include "stations/ticket_records.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_printer.hpp"
#include "support/log_capture.hpp"
#include "support/raw_connection.hpp"
#include "support/test_server.hpp"
#include "ticket_rows.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using test::kPatientPrinterTimeouts;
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
    // A kitchen ticket of `lines` dishes with their options and notes, about 95 bytes each as it
    // prints: 40 make a few kilobytes, more than a printer's own small buffer holds.
    std::int64_t ticket_of(std::int64_t station, int lines) {
        std::vector<test::LineRow> rows_of;
        for (int i = 1; i <= lines; ++i)
            rows_of.push_back({.name = "Grilled tilapia and chips " + std::to_string(i),
                               .station = station,
                               .modifiers = "extra lemon, no salt",
                               .note = "allergy: nuts"});
        return ticket_with(station, rows_of);
    }
    // What the ticket's bill says of its lines' ticket: why it didn't print, or nothing.
    std::string bill_says(std::int64_t ticket) {
        const auto bill = api::load_order_detail(rows.conn(), std::stoll(column("order_id", ticket)));
        EXPECT_TRUE(bill && !bill->lines.empty()) << "ticket " << ticket;
        return bill && !bill->lines.empty() ? bill->lines[0].ticket_print_error.value_or("") : "";
    }
    // The bytes of the ticket as it prints.
    std::string bytes_of(std::int64_t ticket) {
        const auto read = api::read_ticket_print(rows.conn(), ticket);
        EXPECT_TRUE(read && *read) << "ticket " << ticket;
        return read && *read ? ticket_bytes(**read) : "";
    }
    std::string column(const std::string& name, std::int64_t ticket) {
        return rows.text("SELECT " + name + " FROM tickets WHERE id = ?1", ticket);
    }
    // The printer got one page per dish, in order, each of one of the dish, and the tickets are
    // stamped as printed.
    void expect_printed(const FakePrinter& printer, const std::vector<std::int64_t>& tickets,
                        const std::vector<std::string>& dishes) {
        ASSERT_TRUE(printer.wait_for_pages(dishes.size()));
        const auto pages = printer.pages();
        ASSERT_EQ(pages.size(), dishes.size());
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(body_lines(pages[i]), std::vector<std::string>{"1 x " + dishes[i]}) << "page " << i + 1;
        for (const auto t : tickets) {
            EXPECT_NE(column("printed_at", t), "") << "ticket " << t;
            EXPECT_EQ(column("print_error", t), "") << "ticket " << t;
        }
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

// A round for a printer: the station it's for and how many dishes its ticket holds.
struct Round {
    std::int64_t station;
    int lines;
};
struct KitchenPrinter {
    std::string name;
    FakePrinter::Behaviour behaviour;
    int bytes_per_second;  // 0: as fast as it can
    std::vector<Round> rounds;  // each a round of its own, all sent at once
    PrinterTimeouts timeouts;
    bool prints;
    bool clock_jumps = false;  // 20 s go by while the printer takes the first ticket
};
// Long enough that no healthy printer here lets a write time go by without taking some of the
// ticket, and short enough that the slow prints below outlast it.
constexpr PrinterTimeouts kBriefWrite{.connect = 1min, .write = 1500ms, .probe = 1min};
constexpr PrinterTimeouts kNoTimePerByte{.connect = 1min, .write = 1500ms, .probe = 1min, .per_byte = {}};

using enum FakePrinter::Behaviour;
const std::vector<KitchenPrinter> kKitchenPrinters = {
    {"Healthy", record, 0, {{kKitchen, 40}}, kPatientPrinterTimeouts, true},
    {"ResetsRightAfterTakingEverything", reset_at_cut, 0, {{kKitchen, 5}, {kKitchen, 40}}, kPatientPrinterTimeouts,
     true},
    {"Takes150LinesAt960BytesASecond", record, 960, {{kKitchen, 150}}, PrinterTimeouts{}, true},
    {"SharedByTwoStations", record, 4096, {{kKitchen, 150}, {kGrill, 40}, {kKitchen, 5}}, kBriefWrite, true},
    {"TakesABurstOfRoundsAtAFewKilobytesASecond", record, 8192,
     {{kKitchen, 40}, {kGrill, 40}, {kKitchen, 40}, {kKitchen, 40}, {kGrill, 40}}, kPatientPrinterTimeouts, true,
     true},
    {"Jammed", stall, 0, {{kKitchen, 60}}, kShortPrinterTimeouts, false},
    {"ResetsAfterAFewBytes", reset, 0, {{kKitchen, 60}}, kShortPrinterTimeouts, false},
    {"TakesOneByteASecond", trickle, 0, {{kKitchen, 60}}, kShortPrinterTimeouts, false},
    {"StillTakingItPastTheBoundForItsLength", record, 4096, {{kKitchen, 150}}, kNoTimePerByte, false},
};

void PrintTo(const KitchenPrinter& printer, std::ostream* out) { *out << printer.name; }

class KitchenPrinterTest : public PrintJobsTest, public ::testing::WithParamInterface<KitchenPrinter> {};

// The kitchen's printers as a kitchen meets them: each takes one job at a time through a small
// buffer, as fast as it can or at a set pace, with the bar's healthy printer beside it; the grill
// shares the kitchen's printer. The PC's own send buffer takes a whole ticket at once whatever
// the printer does: a ticket is printed once the printer took all of it, however slowly it takes
// it and whatever it does with the connection after, and "stopped answering" when it took nothing
// for the write time, reset before it had everything, or was still taking it past the bound for
// its length. Tickets for one printer address go to it one after another in the order their
// rounds came, whichever station they are for, and the time one waits behind the others never
// makes it too late to print.
TEST_P(KitchenPrinterTest, ATicketIsPrintedOnceThePrinterTookAllOfIt) {
    const auto& c = GetParam();
    test::FakeMonoClock mono;  // however long a send takes, no ticket's window runs out by itself
    FakePrinter kitchen(c.behaviour, FakePrinter::Buffer::small, c.bytes_per_second);
    FakePrinter bar;
    rows.set_printer(kKitchen, kitchen.address());
    rows.set_printer(kGrill, kitchen.address());
    rows.set_printer(kBar, bar.address());
    // Once the bar's ticket is out of the way: the clock moves for every printer.
    if (c.clock_jumps)
        kitchen.on_connection([&](std::size_t taken) {
            if (taken == 1 && bar.wait_for_pages(1)) mono.now += 20s;
        });
    std::vector<std::int64_t> tickets;
    for (const auto& r : c.rounds) tickets.push_back(ticket_of(r.station, r.lines));
    const auto drink = ticket_with(kBar, {{.name = "Water"}});
    PrintJobs jobs;
    jobs.set_timeouts(c.timeouts);
    for (const auto t : tickets) jobs.spawn(db.pool, {t});
    jobs.spawn(db.pool, {drink});
    ASSERT_TRUE(jobs.wait_idle(2min));
    expect_printed(bar, {drink}, {"Water"});
    if (c.behaviour == stall) kitchen.clear_jam();
    if (c.prints) {
        // Whole, once, in order.
        ASSERT_TRUE(kitchen.wait_for_pages(tickets.size()));
        EXPECT_EQ(kitchen.connections(), tickets.size());
        std::vector<std::string> sent;
        for (const auto t : tickets) sent.push_back(bytes_of(t));
        EXPECT_TRUE(kitchen.pages() == sent) << kitchen.pages().size() << " pages";
    } else {
        // Cleared of its jam, the printer gets no more of a ticket called unprinted: it would come
        // out beside the cook's reprint.
        for (const auto& page : kitchen.pages()) EXPECT_LT(page.size(), bytes_of(tickets[0]).size());
    }
    const auto words = "the printer at " + kitchen.address() + " stopped answering";
    for (const auto t : tickets) {
        EXPECT_EQ(column("printed_at", t) != "", c.prints) << "ticket " << t;
        EXPECT_EQ(column("print_error", t), c.prints ? "" : words) << "ticket " << t;
        EXPECT_EQ(bill_says(t), c.prints ? "" : words) << "ticket " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Printers, KitchenPrinterTest, ::testing::ValuesIn(kKitchenPrinters),
                         [](const auto& info) { return info.param.name; });

// A jammed printer holds its own station's send for as long as the write time lasts, and only
// that: the bar prints meanwhile. A stop ends that send at once; the ticket, maybe partly on the
// paper, is marked for a reprint and never prints by itself at the next start.
TEST_F(PrintJobsTest, AJammedPrinterHoldsOnlyItsOwnSendAndAStopEndsItAtOnce) {
    test::FakeMonoClock mono;
    FakePrinter jammed(FakePrinter::Behaviour::stall, FakePrinter::Buffer::small);
    FakePrinter bar;
    rows.set_printer(kKitchen, jammed.address());
    rows.set_printer(kBar, bar.address());
    const auto ticket = ticket_of(kKitchen, 60);
    const auto drink = ticket_with(kBar, {{.name = "Water"}});
    std::optional<PrintJobs> jobs(std::in_place);
    // Only the stop can end the kitchen's send before the test gives up on it.
    jobs->set_timeouts({.connect = 2min, .write = 2min, .probe = 2min});
    jobs->spawn(db.pool, {ticket, drink});
    ASSERT_TRUE(test::eventually([&] { return jammed.connections() == 1 && column("printed_at", drink) != ""; }));
    expect_printed(bar, {drink}, {"Water"});
    EXPECT_EQ(column("printed_at", ticket), "");
    EXPECT_EQ(column("print_error", ticket), "");

    std::atomic<bool> stopped = false;
    std::thread stop([&] {
        jobs.reset();
        stopped = true;
    });
    // A stop that waited out the write time would still be waiting.
    EXPECT_TRUE(test::eventually([&] { return stopped.load(); }, 1min));
    stop.join();
    EXPECT_EQ(column("print_error", ticket),
              "the program stopped while the printer at " + jammed.address() + " was taking this ticket; print it again");
    EXPECT_EQ(column("printed_at", ticket), "");
    EXPECT_EQ(column("send_started_at", ticket), "");
    PrintJobs next;
    const auto resumed = resume_waiting_tickets(db.pool, next);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->queued + resumed->marked + resumed->cut_off, 0u);
}

// The words of a printer that refused the connection, and of a ticket held for it that never
// got its own try.
std::string refused_words(const std::string& address) {
    return "the printer at " + address + " isn't answering \u2014 is it on and on the network?";
}
std::string unsent_words(const std::string& address) {
    return "not sent: the printer at " + address +
           " had just failed and was resting when this ticket's time to print by itself ran out; print it again";
}

// A kitchen printer that is off, where every connect waits out its time: 40 rounds come in 5 s,
// while the first ticket's connect waits and after it failed. A failed try is the printer's
// failure, not time it spent taking a ticket, so it stretches no window: every ticket is named by
// the end of its quarter-minute, or of the one connect under way then, none later.
TEST_F(PrintJobsTest, ADeadPrintersTicketsAreNamedByTheEndOfTheirWindowAndOneConnect) {
    test::FakeMonoClock mono;
    const auto start = mono.now;
    std::optional<test::SilentPrinter> off(std::in_place);
    const auto port = off->port();
    rows.set_printer(kKitchen, off->address());
    std::vector<std::int64_t> tickets;
    for (int i = 0; i < 40; ++i) tickets.push_back(ticket_with(kKitchen, {{.station = kKitchen}}));
    const auto round_at = [&](std::size_t i) { return start + i * 125ms; };
    const auto named = [&](std::size_t i) { return !column("print_error", tickets[i]).empty(); };
    PrintJobs jobs;
    // A connect ends when the test lets the printer refuse it, the clock saying it took 3 s.
    jobs.set_timeouts(kPatientPrinterTimeouts);
    const auto connect_fails = [&](std::size_t i, clock::MonoTime at) {
        ASSERT_TRUE(test::eventually([&] { return column("send_started_at", tickets[i]) != ""; }, 1min));
        mono.now = at;
        off->refuse();
        ASSERT_TRUE(test::eventually([&] { return named(i); }, 1min));
        off.emplace(port);
    };
    std::size_t next = 0;
    const auto rounds_until = [&](clock::MonoTime until) {
        for (; next < tickets.size() && round_at(next) < until; ++next) {
            mono.now = round_at(next);
            jobs.spawn(db.pool, {tickets[next]});
        }
    };
    rounds_until(start + 1ms);
    ASSERT_TRUE(test::eventually([&] { return column("send_started_at", tickets[0]) != ""; }, 1min));
    rounds_until(start + 3s);
    connect_fails(0, start + 3s);
    rounds_until(start + 5s);
    // The rest ends at 13 s: the oldest ticket tries the printer again, for another 3 s. The
    // windows that ended meanwhile end with it; the others run out while the printer rests again.
    mono.now = start + 13s;
    connect_fails(1, start + 16s);
    for (auto at = start + 17s; at <= start + 20s; at += 1s) {
        mono.now = at;
        for (std::size_t i = 0; i < tickets.size(); ++i)
            if (round_at(i) + 15s <= at) {
                ASSERT_TRUE(test::eventually([&] { return named(i); }, 1min)) << "ticket of round " << i << " at " << (at - start) / 1ms << " ms";
            }
    }
    ASSERT_TRUE(jobs.wait_idle(1min));
    for (const auto t : tickets) EXPECT_EQ(column("printed_at", t), "");
}

// The kitchen's printer refuses one connection and is back half a second later, with a round a
// second after it: the ticket that met the refusal says so, and every later one waits out the
// printer's rest and prints by itself, in order, within its quarter-minute.
TEST_F(PrintJobsTest, AfterABlipEveryLaterTicketPrintsByItself) {
    test::FakeMonoClock mono;
    const auto address = test::refusing_printer_address();
    rows.set_printer(kKitchen, address);
    const auto blipped = ticket_with(kKitchen, {{.name = "Soup", .station = kKitchen}});
    PrintJobs jobs;
    jobs.set_timeouts(kShortPrinterTimeouts);
    jobs.spawn(db.pool, {blipped});
    ASSERT_TRUE(jobs.wait_idle(1min));
    EXPECT_EQ(column("print_error", blipped), refused_words(address));

    FakePrinter printer(FakePrinter::Behaviour::record, test::address_port(address));
    std::vector<std::int64_t> later;
    for (int second = 1; second <= 10; ++second) {
        mono.now += 1s;
        later.push_back(ticket_with(kKitchen, {{.name = "Dish " + std::to_string(second), .station = kKitchen}}));
        jobs.spawn(db.pool, {later.back()});
        // Each round of the rest is seen by the kitchen's lane while the rest lasts.
        if (second < 10) {
            ASSERT_TRUE(test::eventually([&] { return jobs.held_for_rest() == later.size(); }, 1min));
        }
    }
    ASSERT_TRUE(printer.wait_for_pages(later.size(), 1min)) << printer.pages().size() << " printed";
    ASSERT_TRUE(jobs.wait_idle(1min));
    for (std::size_t i = 0; i < later.size(); ++i) {
        EXPECT_NE(column("printed_at", later[i]), "") << "ticket " << i + 1;
        EXPECT_EQ(column("print_error", later[i]), "") << "ticket " << i + 1;
        EXPECT_NE(printer.pages()[i].find("1 x Dish " + std::to_string(i + 1)), std::string::npos);
    }
    EXPECT_EQ(column("printed_at", blipped), "");
}

// A kitchen printer that stays dead, with a round a second: a ticket that tried the printer
// carries its words; one held through a rest until its window ran out says it was never sent.
// Every ticket is marked by the end of its window, none prints by itself once the printer is
// back, and a reprint then prints.
TEST_F(PrintJobsTest, ADeadPrinterMarksEveryTicketByTheEndOfItsWindow) {
    test::FakeMonoClock mono;
    const auto start = mono.now;
    const auto address = test::refusing_printer_address();
    rows.set_printer(kKitchen, address);
    PrintJobs jobs;
    jobs.set_timeouts(kShortPrinterTimeouts);
    std::vector<std::int64_t> tickets;
    for (int second = 0; second < 10; ++second) {
        mono.now = start + std::chrono::seconds(second);
        tickets.push_back(ticket_with(kKitchen, {{.name = "Dish " + std::to_string(second), .station = kKitchen}}));
        jobs.spawn(db.pool, {tickets.back()});
        // The first try, before the others come.
        if (second == 0) {
            ASSERT_TRUE(jobs.wait_idle(1min));
        }
    }
    // Every later ticket reached the kitchen's lane while the printer rests.
    ASSERT_TRUE(test::eventually([&] { return jobs.held_for_rest() == tickets.size() - 1; }, 1min));
    const auto marked = [&](std::size_t i) { return !column("print_error", tickets[i]).empty(); };
    // The rest ends at 10 s: the oldest held ticket tries the printer and fails, resting it to 20 s.
    // The clock moves on only once that try's turn has ended and the others are held again: the
    // lane counts a turn as the printer's busy time up to the clock's reading at its end, which
    // would stretch the others' windows by the jump.
    mono.now = start + 10s;
    ASSERT_TRUE(test::eventually([&] { return marked(1) && jobs.held_for_rest() == tickets.size() - 2; }, 1min));
    // At 20 s the windows of the tickets of seconds 2 to 5 have run out; the one of second 6
    // tries the printer, resting it to 30 s.
    mono.now = start + 20s;
    ASSERT_TRUE(test::eventually([&] { return marked(6) && jobs.held_for_rest() == 3; }, 1min));
    // By 25 s the last window has run out.
    mono.now = start + 25s;
    ASSERT_TRUE(jobs.wait_idle(1min));

    const auto tried = refused_words(address), unsent = unsent_words(address);
    const std::vector<std::string> words = {tried, tried, unsent, unsent, unsent, unsent, tried, unsent, unsent, unsent};
    for (std::size_t i = 0; i < tickets.size(); ++i) {
        EXPECT_EQ(column("print_error", tickets[i]), words[i]) << "ticket of second " << i;
        EXPECT_EQ(column("printed_at", tickets[i]), "");
    }

    FakePrinter back(FakePrinter::Behaviour::record, test::address_port(address));
    mono.now = start + 60s;
    ASSERT_TRUE(jobs.wait_idle(1min));
    EXPECT_EQ(back.connections(), 0u);
    ASSERT_TRUE(print_ticket(db.pool, tickets[7], kShortPrinterTimeouts));
    ASSERT_TRUE(back.wait_for_pages(1));
    EXPECT_NE(back.pages()[0].find("1 x Dish 7"), std::string::npos);
    EXPECT_EQ(column("print_error", tickets[7]), "");
}

// A ticket that waited past the first quarter-minute after its round behind a slow send, with
// no rest in its way, would come out as new and be made twice: it stays unprinted, with words
// saying so, until someone reprints it.
TEST_F(PrintJobsTest, ATicketThatWaitedTooLongIsLeftForAReprint) {
    test::FakeMonoClock mono;
    FakePrinter printer;
    rows.set_printer(kKitchen, printer.address());
    const auto late = ticket_with(kKitchen, {{.name = "Chips", .station = kKitchen}});
    PrintJobs jobs;
    jobs.set_timeouts(kShortPrinterTimeouts);
    // The ticket is queued, then 20 s go by before it can be read: the pool's one connection is
    // busy until then.
    auto pool = test::open_test_pool(db.dir.path(), db.key, 1);
    {
        auto held = pool.get();
        ASSERT_TRUE(held);
        jobs.spawn(pool, {late});
        mono.now += 20s;
    }
    ASSERT_TRUE(jobs.wait_idle(1min));
    EXPECT_EQ(column("print_error", late), "it waited too long to print by itself; print it again if it's still needed");
    EXPECT_EQ(column("printed_at", late), "");
    EXPECT_EQ(printer.connections(), 0u);

    ASSERT_TRUE(print_ticket(db.pool, late, kShortPrinterTimeouts));
    ASSERT_TRUE(printer.wait_for_pages(1));
    EXPECT_NE(printer.pages()[0].find("1 x Chips"), std::string::npos);
}

// The kitchen's printer failed and rests; two tickets wait for it. It comes back and the cook
// prints the first of them by hand: when the rest ends the job prints only the other one, so
// every ticket comes out once. A second tap on Print is a second print: someone asked for it.
TEST_F(PrintJobsTest, ATicketPrintedByHandWhileItWaitsIsNotPrintedAgain) {
    test::FakeMonoClock mono;
    const auto address = test::refusing_printer_address();
    rows.set_printer(kKitchen, address);
    PrintJobs jobs;
    jobs.set_timeouts(kShortPrinterTimeouts);
    jobs.spawn(db.pool, {ticket_with(kKitchen, {{.name = "Soup", .station = kKitchen}})});
    ASSERT_TRUE(jobs.wait_idle(1min));
    mono.now += 500ms;
    const auto by_hand = ticket_with(kKitchen, {{.name = "Stew", .station = kKitchen}});
    const auto waiting = ticket_with(kKitchen, {{.name = "Rice", .station = kKitchen}});
    jobs.spawn(db.pool, {by_hand, waiting});
    ASSERT_TRUE(test::eventually([&] { return jobs.held_for_rest() == 2; }, 1min));

    FakePrinter printer(FakePrinter::Behaviour::record, test::address_port(address));
    ASSERT_TRUE(print_ticket(db.pool, by_hand, kShortPrinterTimeouts));
    ASSERT_TRUE(printer.wait_for_pages(1));
    mono.now += 10s;
    ASSERT_TRUE(jobs.wait_idle(1min));
    expect_printed(printer, {by_hand, waiting}, {"Stew", "Rice"});

    ASSERT_TRUE(print_ticket(db.pool, by_hand, kShortPrinterTimeouts));
    expect_printed(printer, {by_hand}, {"Stew", "Rice", "Stew"});
}

// A cook taps Print on a ticket that hasn't come out yet while the kitchen's printer is still
// taking a long round: on the ticket waiting behind it, or on the long one itself. The print
// waits for the printer; whichever of it and the queue has the printer first sends the ticket,
// and the other finds it printed at its turn and sends nothing, saying nothing wrong. Every
// ticket comes out once.
struct HandPrint {
    std::string name;
    bool of_the_long_round;
};
class HandPrintTest : public PrintJobsTest, public ::testing::WithParamInterface<HandPrint> {};

TEST_P(HandPrintTest, ATicketPrintedByHandWhileItWaitsForThePrinterComesOutOnce) {
    test::LogCapture logs("tapfold_lib::server::printer");
    // Paused until the hand print waits, then slow enough that the ticket behind takes a while.
    FakePrinter kitchen(FakePrinter::Behaviour::record, FakePrinter::Buffer::small);
    kitchen.set_pace(-1);
    rows.set_printer(kKitchen, kitchen.address());
    const auto long_round = ticket_of(kKitchen, 60);
    const auto behind = ticket_of(kKitchen, 40);
    PrintJobs jobs;
    jobs.set_timeouts(kPatientPrinterTimeouts);
    jobs.spawn(db.pool, {long_round});
    jobs.spawn(db.pool, {behind});
    ASSERT_TRUE(test::eventually([&] { return kitchen.connections() == 1; }, 1min));

    const auto by_hand = GetParam().of_the_long_round ? long_round : behind;
    std::optional<Result<void>> tapped;
    std::thread tap([&] { tapped = print_ticket(db.pool, by_hand, kPatientPrinterTimeouts); });
    const auto waits = "ticket " + std::to_string(by_hand) + " waits for the printer";
    EXPECT_TRUE(test::eventually([&] { return logs.count(waits) == 1; }, 1min)) << logs.dump();
    kitchen.set_pace(16384);
    tap.join();
    ASSERT_TRUE(tapped && *tapped) << (tapped ? tapped->error().debug() : "no answer");
    ASSERT_TRUE(jobs.wait_idle(2min));
    // A test page after them all: once it is out, so is every send before it.
    ASSERT_TRUE(print_test_page(kitchen.address(), "Kitchen", kPatientPrinterTimeouts));
    ASSERT_TRUE(test::eventually([&] {
        const auto pages = kitchen.pages();
        return !pages.empty() && pages.back().find("Tapfold test print") != std::string::npos;
    }));
    const auto pages = kitchen.pages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(pages[0] == bytes_of(long_round));
    EXPECT_TRUE(pages[1] == bytes_of(behind));
    for (const auto t : {long_round, behind}) {
        EXPECT_NE(column("printed_at", t), "") << "ticket " << t;
        EXPECT_EQ(column("print_error", t), "") << "ticket " << t;
    }
    EXPECT_EQ(logs.count("didn't print"), 0u) << logs.dump();
}

INSTANTIATE_TEST_SUITE_P(Taps, HandPrintTest,
                         ::testing::Values(HandPrint{"OnTheTicketBehindTheLongRound", false},
                                           HandPrint{"OnTheLongRoundThePrinterIsTaking", true}),
                         [](const auto& info) { return info.param.name; });

// A cook reprints a long ticket while the printer is still taking the kitchen's long round: the
// reprint waits its turn instead of sitting unread in a second connection past the write time,
// and both come out whole, one after the other.
TEST_F(PrintJobsTest, AReprintByHandWaitsForTheTicketThePrinterIsTaking) {
    FakePrinter kitchen(FakePrinter::Behaviour::record, FakePrinter::Buffer::small, 4096);
    rows.set_printer(kKitchen, kitchen.address());
    rows.set_printer(kGrill, kitchen.address());
    const auto round = ticket_of(kKitchen, 150);
    const auto reprint = ticket_of(kGrill, 40);
    PrintJobs jobs;
    jobs.set_timeouts(kBriefWrite);
    jobs.spawn(db.pool, {round});
    ASSERT_TRUE(test::eventually([&] { return kitchen.connections() == 1; }, 1min));
    EXPECT_TRUE(print_ticket(db.pool, reprint, kBriefWrite));
    ASSERT_TRUE(jobs.wait_idle(2min));
    ASSERT_TRUE(kitchen.wait_for_pages(2));
    EXPECT_TRUE(kitchen.pages() == (std::vector<std::string>{bytes_of(round), bytes_of(reprint)}));
    EXPECT_EQ(column("print_error", reprint), "");
}

// The program stopped while tickets waited for their printer. At the next start the ones still
// inside the quarter-minute after their round print by themselves, once, in ticket order; the
// ones past it, or made at a time the clock can't vouch for, are marked for a reprint. Tickets
// printed or marked before, at stations that don't print, or off the screens are left alone.
TEST_F(PrintJobsTest, TicketsAStopLeftWaitingPrintOrAreMarkedAtTheNextStart) {
    test::FakeWallClock wall(*clock::parse_rfc3339("2026-03-05T21:00:00Z"));
    test::FakeMonoClock mono;
    FakePrinter printer;
    rows.set_printer(kKitchen, printer.address());
    rows.set_printer(kBar, printer.address());
    rows.sql("UPDATE stations SET active = 0 WHERE id = ?1", kBar);
    const auto made_at = [&](const std::string& name, std::int64_t station, const std::string& created_at) {
        const auto t = ticket_with(station, {{.name = name, .station = station}});
        rows.sql("UPDATE tickets SET created_at = ?1 WHERE id = ?2", created_at, t);
        return t;
    };
    const auto stale = made_at("Soup", kKitchen, "2026-03-05T20:59:40.000Z");
    const auto first = made_at("Stew", kKitchen, "2026-03-05T20:59:50.000Z");
    const auto second = made_at("Rice", kKitchen, "2026-03-05T20:59:56.500Z");
    const auto ahead = made_at("Fish", kKitchen, "2026-03-05T21:00:30.000Z");
    const auto printed = made_at("Chips", kKitchen, "2026-03-05T20:59:58.000Z");
    rows.sql("UPDATE tickets SET printed_at = '2026-03-05T20:59:59.000Z' WHERE id = ?1", printed);
    const auto failed = made_at("Salad", kKitchen, "2026-03-05T20:59:58.000Z");
    rows.sql("UPDATE tickets SET print_error = 'the printer at x stopped answering' WHERE id = ?1", failed);
    const auto old = made_at("Pie", kKitchen, "2026-03-04T02:00:00.000Z");
    const auto no_printer = made_at("Steak", kGrill, "2026-03-05T20:59:58.000Z");
    const auto inactive = made_at("Beer", kBar, "2026-03-05T20:59:58.000Z");
    // Being sent when the program was killed, a second ago or twenty: maybe on paper, never
    // sent again by itself, whatever the window says.
    const auto cut_off_now = made_at("Curry", kKitchen, "2026-03-05T20:59:59.000Z");
    const auto cut_off_earlier = made_at("Yams", kKitchen, "2026-03-05T20:59:40.000Z");
    for (const auto t : {cut_off_now, cut_off_earlier})
        rows.sql("UPDATE tickets SET send_started_at = '2026-03-05T20:59:59.500Z' WHERE id = ?1", t);

    PrintJobs jobs;
    jobs.set_timeouts(kShortPrinterTimeouts);
    const auto resumed = resume_waiting_tickets(db.pool, jobs);
    ASSERT_TRUE(resumed) << resumed.error().debug();
    EXPECT_EQ(resumed->queued, 2u);
    EXPECT_EQ(resumed->marked, 2u);
    EXPECT_EQ(resumed->cut_off, 2u);
    ASSERT_TRUE(jobs.wait_idle(1min));
    expect_printed(printer, {first, second}, {"Stew", "Rice"});
    for (const auto t : {stale, ahead}) {
        EXPECT_EQ(column("print_error", t), "not sent: the program stopped before this ticket printed; print it again");
        EXPECT_EQ(column("printed_at", t), "");
    }
    EXPECT_EQ(column("printed_at", printed), "2026-03-05T20:59:59.000Z");
    EXPECT_EQ(column("print_error", printed), "");
    EXPECT_EQ(column("print_error", failed), "the printer at x stopped answering");
    for (const auto t : {old, no_printer, inactive}) {
        EXPECT_EQ(column("print_error", t), "");
        EXPECT_EQ(column("printed_at", t), "");
    }
    for (const auto t : {cut_off_now, cut_off_earlier}) {
        EXPECT_EQ(column("print_error", t), "the program stopped while sending this ticket to the printer at " +
                                                printer.address() +
                                                ": it may be on paper, whole or in part, so check at the station "
                                                "before printing it again");
        EXPECT_EQ(column("printed_at", t), "");
        EXPECT_EQ(column("send_started_at", t), "");
    }

    // A second start finds nothing left waiting.
    const auto again = resume_waiting_tickets(db.pool, jobs);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->queued + again->marked + again->cut_off, 0u);
}

}  // namespace
}  // namespace tapfold::server
