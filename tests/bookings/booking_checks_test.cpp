// The small checks bookings and events share, and the date window of their lists through the
// real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "bookings/booking_checks.hpp"
#include "bookings_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using namespace tapfold::server::api;
using ::testing::ElementsAre;

namespace {

// Feeds the parsing and trimming helpers literal values, then reads the reservation and event
// lists back over HTTP. The helper tests compare either the value returned or the exact refusal
// text, so a change of wording breaks them as surely as a change of rule. The DateWindows tests
// store rows on both sides of each window edge, and the dates that come back show which days are
// included.
TEST(BookingChecks, TimesAreKeptAsTypedOrRefused) {
    struct Case {
        std::string in, out;  // out empty with refused = true: refused
        bool refused;
    };
    // Blank is accepted as no time given, and a one-digit hour stays as typed: 9:05 is not padded
    // to 09:05.
    for (const auto& c : {Case{"", "", false}, Case{"   ", "", false}, Case{" 21:30 ", "21:30", false},
                          Case{"9:05", "9:05", false}, Case{"0:00", "0:00", false}, Case{"23:59", "23:59", false},
                          Case{"21.30", "", true}, Case{"24:00", "", true}, Case{"21:60", "", true},
                          Case{"21:30:00", "", true}, Case{"121:30", "", true}, Case{"21:", "", true},
                          Case{"+9:05", "", true}}) {
        SCOPED_TRACE(c.in);
        const auto r = parse_time_of_day(c.in);
        if (c.refused) EXPECT_EQ(refusal(r), "bad request: the time must look like 21:30");
        else EXPECT_EQ(r.value(), c.out);
    }
}

TEST(BookingChecks, DaysTakeOneDigitMonthsAndAreWrittenInFull) {
    EXPECT_EQ(parse_booking_day(" 2025-5-1 ", "the date").value(), "2025-05-01");
    EXPECT_EQ(parse_booking_day("2025-03-07", "the date").value(), "2025-03-07");
    // Unlike a time, a blank day is refused. 2025-02-30 has the right shape but is no calendar
    // day.
    for (const auto* bad : {"", "01/05/2025", "2025-02-30", "2025-13-01", "2025-03-007", "2025-03-07x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(refusal(parse_booking_day(bad, "the date")), "bad request: the date must be a date (YYYY-MM-DD)");
    }
}

TEST(BookingChecks, MoneyIsRoundedToCentsWithinItsRange) {
    EXPECT_EQ(check_money_amount(0, "minimum spend").value(), 0);
    EXPECT_EQ(check_money_amount(1e9, "minimum spend").value(), 1e9);
    // 0.125 is exact in binary, so this is a true tie: it goes up to 0.13, where rounding half to
    // even would give 0.12.
    EXPECT_EQ(check_money_amount(0.125, "minimum spend").value(), 0.13);
    EXPECT_EQ(check_money_amount(2.5, "minimum spend").value(), 2.5);
    // NaN compares false with everything, so a plain below-or-above range test would let it
    // through.
    for (const double bad : {-0.01, 1e9 + 0.01, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(refusal(check_money_amount(bad, "package price")), "bad request: the package price doesn't look right");
}

TEST(BookingChecks, FreeTextIsTrimmedAndCutByCharacters) {
    EXPECT_EQ(truncate_chars(std::string(31, '5'), 30), std::string(30, '5'));
    EXPECT_EQ(truncate_chars("   ", 30), "");
    std::string accented;
    // In UTF-8 each é takes two bytes, so a cut at 300 bytes would lose half of this text.
    for (int i = 0; i < 300; ++i) accented += "é";
    EXPECT_EQ(truncate_chars(accented, 300), accented);
    EXPECT_EQ(truncate_chars(" ab cd", 3), "ab ");  // cut text is not trimmed again
}

class DateWindows : public BookingsApi {};

TEST_F(DateWindows, ListsDefaultToTodayAndTheDaysAfter) {
    // The 15th and 16th straddle the end of the reservation window, which is today plus 14 days.
    // Started from 28 February it ends on 14 March, so the 15th drops out too.
    for (const auto* day : {"2025-02-28", "2025-03-01", "2025-03-15", "2025-03-16"})
        book({{"name", std::string("Guest ") + day}, {"date", day}});
    for (const auto* day : {"2025-02-28", "2025-03-01", "2025-04-30", "2025-05-01"})
        add_event({{"name", std::string("Night ") + day}, {"kind", "PARTY"}, {"date", day}});
    auto dates = [&](const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : ok(read(path))) out.push_back(r["date"]);
        return out;
    };
    EXPECT_THAT(dates("/api/reservations"), ElementsAre("2025-03-01", "2025-03-15"));
    // Events look further ahead: 1 March plus 60 days is 30 April, so 1 May is out.
    EXPECT_THAT(dates("/api/events"), ElementsAre("2025-03-01", "2025-04-30"));
    // A start alone runs the window from there; spaces and one-digit months are read.
    EXPECT_THAT(dates("/api/reservations?from=%202025-2-28%20"), ElementsAre("2025-02-28", "2025-03-01"));
    // Both ends are inclusive, so a window of a single day is valid.
    EXPECT_THAT(dates("/api/events?from=2025-03-01&to=2025-03-01"), ElementsAre("2025-03-01"));
}

TEST_F(DateWindows, BadDatesAreRefusedStartFirst) {
    struct Case {
        std::string query, message;
    };
    // An empty from is refused, while a missing one means today; that is why an end of 28 February
    // alone falls before the start. From 9999-12-25 the 14-day window would end in the year 10000,
    // past four digits.
    for (const auto& c : {Case{"from=", "the start date must be a date (YYYY-MM-DD)"},
                          Case{"from=x&to=y", "the start date must be a date (YYYY-MM-DD)"},
                          Case{"to=03/05/2025", "the end date must be a date (YYYY-MM-DD)"},
                          Case{"to=2025-02-28", "the start date is after the end date"},
                          Case{"from=9999-12-25", "the start date is too far ahead"}}) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(refusal_text(read("/api/reservations?" + c.query)), c.message);
        EXPECT_EQ(refusal_text(read("/api/events?" + c.query)), c.message);
    }
}

}  // namespace
