// The bytes a station printer gets: the ticket layout, text folded to printable ASCII, the time
// in the PC's zone, and the test page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "stations/print_layout.hpp"

namespace tapfold::server {
namespace {

// The string takes its length from the list, so a 0x00 byte is kept. kLeft is three bytes long,
// where a plain C string literal read up to its terminator would lose the last one.
std::string raw(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The expected pages are built from bytes spelled out here, so a command changed in the layout
// code makes these tests fail instead of changing both sides.
const std::string kInit = raw({0x1B, 0x40}), kCentre = raw({0x1B, 0x61, 0x01}), kLeft = raw({0x1B, 0x61, 0x00});
const std::string kBig = raw({0x1D, 0x21, 0x11}), kNormal = raw({0x1D, 0x21, 0x00});
const std::string kBoldOn = raw({0x1B, 0x45, 0x01}), kBoldOff = raw({0x1B, 0x45, 0x00});
const std::string kReverseOn = raw({0x1D, 0x42, 0x01}), kReverseOff = raw({0x1D, 0x42, 0x00});
// Every page ends with these bytes: tickets, void slips and the test page alike.
const std::string kEnd = "\n\n\n\n" + raw({0x1D, 0x56, 0x42, 0x00});
const std::string kRule = std::string(42, '-') + "\n";

// Pins the PC's time zone to one hour east of UTC for the test, then puts the old one back.
class PrintLayout : public ::testing::Test {
protected:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive the change. POSIX zone strings count hours west of UTC as positive, so
    // "WAT-1" is one hour east. tzset makes the C library read the new value.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
        setenv("TZ", "WAT-1", 1);
        tzset();
    }
    // A TZ that wasn't set is removed again, not set to something else. The environment belongs to
    // the whole process, so a leftover zone would shift times in later tests.
    void TearDown() override {
        if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

    // Ticket 12 for the Bar, bill 57 at Table 4 with two guests, sent by Waiter 1 at 21:05
    // local time: two Club beers, cold, no glass.
    static TicketPrint club_beer() {
        TicketPrint t;
        t.printer = "127.0.0.1:9100";
        t.station_name = "Bar";
        t.ticket_no = 12;
        t.label = "Table 4";
        t.order_no = 57;
        t.covers = 2;
        t.sender = "Waiter 1";
        t.created_at = "2026-03-05T20:05:00.000Z";
        t.order_id = 3;
        // The values go by position: quantity, name, modifiers, note. Modifiers print after a plus
        // sign, and the note gets its own bold line.
        t.lines = {{2, "Club beer", "cold", "no glass"}};
        return t;
    }

private:
    // Stays empty when TZ wasn't set at all, which TearDown must tell apart from a TZ set to an
    // empty value.
    std::optional<std::string> old_tz_;
};

TEST_F(PrintLayout, ABarTicketIsExactlyTheseBytes) {
    // Only the station name is put in capitals; the label prints as given. Big type covers both,
    // ends before the ticket number, and comes back for each item's name.
    const std::string expected = kInit + kCentre + kBig + "BAR\n" + "Table 4\n" + kNormal + "Ticket 12 - Bill #57\n" +
                                 "2 guests - Waiter 1 - 21:05\n" + kLeft + kRule + kBig + "2 x Club beer\n" + kNormal +
                                 "   + cold\n" + kBoldOn + "   Note: no glass\n" + kBoldOff + kRule + kEnd;
    EXPECT_EQ(ticket_bytes(club_beer()), expected);
}

TEST_F(PrintLayout, AVoidSlipOpensWithTheReversedBannerAndGivesTheReasonAfterWhy) {
    auto t = club_beer();
    t.is_void = true;
    // One line has only a note and the other only modifiers, so each must leave out the row it
    // lacks. On a void slip the note's text follows "Why:" instead of "Note:".
    t.lines = {{1, "Club beer", "", "guest changed mind"}, {3, "Chips", "salted", ""}};
    const std::string expected = kInit + kCentre + kBig + kReverseOn + " VOID - DO NOT MAKE \n" + kReverseOff + "BAR\n" +
                                 "Table 4\n" + kNormal + "Ticket 12 - Bill #57\n" + "2 guests - Waiter 1 - 21:05\n" +
                                 kLeft + kRule + kBig + "1 x Club beer\n" + kNormal + kBoldOn +
                                 "   Why: guest changed mind\n" + kBoldOff + kBig + "3 x Chips\n" + kNormal +
                                 "   + salted\n" + kRule + kEnd;
    EXPECT_EQ(ticket_bytes(t), expected);
}

TEST_F(PrintLayout, TheSenderLineReadsGuestsSenderAndTime) {
    struct Case {
        std::int64_t covers;
        std::string sender, created_at, line;
    };
    // Zero covers drops the guests part with its separator. An empty sender or an unreadable time
    // leaves its place blank but keeps the separators, as in "4 guests -  - 21:05".
    const std::vector<Case> cases = {
        {0, "Waiter 1", "2026-03-05T20:05:00.000Z", "Waiter 1 - 21:05"},
        {1, "Waiter 1", "2026-03-05T20:05:00.000Z", "1 guests - Waiter 1 - 21:05"},
        {4, "", "2026-03-05T20:05:00.000Z", "4 guests -  - 21:05"},
        {2, "Ama", "not a time", "2 guests - Ama - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto t = club_beer();
        t.covers = c.covers;
        t.sender = c.sender;
        t.created_at = c.created_at;
        const auto bytes = ticket_bytes(t);
        const std::string head = "Ticket 12 - Bill #57\n";
        const auto at = bytes.find(head);
        // Going on without a match would wrap round: npos plus the 21 bytes of head is offset 20,
        // and the comparison below would read the wrong place.
        ASSERT_NE(at, std::string::npos);
        // The comparison runs on through the newline and kLeft, so extra text at the end of the
        // line fails too. For "Waiter 1 - 21:05" that is 16 + 1 + 3 = 20 bytes.
        EXPECT_EQ(bytes.substr(at + head.size(), c.line.size() + 1 + kLeft.size()), c.line + "\n" + kLeft);
    }
}

TEST_F(PrintLayout, TheLabelLineIsTheLabelAsGivenAndALineWithoutExtrasIsOneLine) {
    auto t = club_beer();
    // A label of two spaces is neither trimmed nor skipped; it still takes its own line.
    t.label = "  ";
    t.lines = {{1, "Water", "", ""}};
    const auto bytes = ticket_bytes(t);
    EXPECT_NE(bytes.find("BAR\n  \n" + kNormal), std::string::npos);
    EXPECT_NE(bytes.find(kRule + kBig + "1 x Water\n" + kNormal + kRule + kEnd), std::string::npos);
}

TEST(PrinterText, FoldsToPrintableAsciiOneByteForEachCharacter) {
    struct Case {
        std::string text, printed;
    };
    const std::vector<Case> cases = {
        {"Cr\u00E8me br\u00FBl\u00E9e \u201Cspecial\u201D \u2013 house", "Creme brulee \"special\" - house"},
        {"\u00C0\u00C1\u00C2\u00C3\u00C4 \u00C8\u00C9\u00CA\u00CB \u00E0\u00E4 \u00E7 \u00E8\u00EB \u00EC\u00EF \u00F1 \u00F2\u00F6 \u00F9\u00FC",
         "AAAAA EEEE aa c ee ii n oo uu"},
        {"\u00C7\u00CC\u00D1\u00D6\u00DC \u00E5\u00E6\u00F8\u00DF", "????? ????"},
        {"it\u2019s \u2018ok\u2019 \u00B7 \u2022 \u2014", "it's 'ok' - - -"},
        {"tab\there\rcr \x7F del", "tab?here?cr ? del"},
        {"beer \U0001F37A!", "beer ?!"},
        {"two\nlines", "two\nlines"},
        {std::string("\x1B\x40 bad \xFF byte"), "?@ bad ? byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        std::string buffer;
        push_printer_line(buffer, c.text);
        EXPECT_EQ(buffer, c.printed + "\n");
    }
}

TEST(PrinterText, CapitalsComeBeforeFolding) {
    struct Case {
        std::string name, printed;
    };
    const std::vector<Case> cases = {
        {"Bar", "BAR"},
        {"Caf\u00E9 grill", "CAFE GRILL"},
        {"K\u00F6che", "K?CHE"},
        {"Stra\u00DFe", "STRASSE"},
        {"\uFB01sh bar", "FISH BAR"},
        {"\u00C0 la carte", "A LA CARTE"},
        {"bar \u2013 2", "BAR - 2"},
        {"\u03B1\u03B2", "??"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(printer_capitals(c.name), c.printed);
    }
}

TEST_F(PrintLayout, TicketTimeReadsRfc3339InTheLocalZone) {
    struct Case {
        std::string stored, shown;
    };
    // The offset is taken off to reach UTC, then the local hour is added: 20:05 at +02:00 is 18:05
    // UTC and shows as 19:05. Seconds are dropped, not rounded. A space or a small "t" may
    // separate date and time, but missing seconds, a missing offset, a bare dot or a day that
    // doesn't exist gives an empty string.
    const std::vector<Case> cases = {
        {"2026-03-05T20:05:00.000Z", "21:05"},
        {"2026-03-05T23:30:59Z", "00:30"},
        {"2026-03-05 20:05:00.123456z", "21:05"},
        {"2026-03-05t20:05:00+02:00", "19:05"},
        {"2026-03-05T20:05:00-01:30", "22:35"},
        {"2026-03-05T20:05Z", ""},
        {"2026-02-30T20:05:00Z", ""},
        {"2026-03-05T20:05:00", ""},
        {"2026-03-05T20:05:00.Z", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ticket_time(c.stored), c.shown);
    }
}

TEST(TestPage, NamesTheStationInCapitalsAndDatesThePage) {
    // The time handed in is already local, so this test needs no pinned zone. Day and minute are
    // padded to two digits, and the 30 seconds don't appear on the page.
    const clock::LocalDateTime when{2026, 3, 5, 21, 7, 30, 0};
    const std::string expected = kInit + kCentre + kBig + "GRILL\n" + kNormal + "Tapfold test print\n" +
                                 "05 Mar 2026 21:07\n" + "Tickets for this station will print here.\n" + kEnd;
    EXPECT_EQ(build_test_print_page("Grill", when), expected);
}

}  // namespace
}  // namespace tapfold::server
