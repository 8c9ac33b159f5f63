// The shared helpers. Tests run with TZ=UTC, so local time is UTC here.
#include <chrono>

#include <gtest/gtest.h>

#include "clock.hpp"
#include "core/util.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {
namespace {

using namespace std::chrono;
using server::api::CutOff;
using server::api::Day;

// A wall clock fixed at a UTC (= local, TZ=UTC) instant, restored when dropped.
class FixedClock {
public:
    FixedClock(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, int ms = 0) {
        // The date is not checked: an impossible day rolls on, so 30 February 2025 would become 2
        // March. The sum keeps milliseconds.
        auto t = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
        // t is captured by value because the hook outlives this constructor; each call gives the
        // same instant, so time stands still for the code under test.
        clock::set_wall_clock_for_tests([t] { return clock::WallTime{t}; });
    }
    // Clears the hook rather than putting back an earlier one, so two FixedClocks must not
    // overlap: the end of the inner one would also end the outer one.
    ~FixedClock() { clock::set_wall_clock_for_tests({}); }
};

Day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

// A failed statement throws, which GoogleTest reports as a failure of the test, so no made-up
// number reaches a comparison.
std::int64_t query(db::Connection& c, const std::string& sql) {
    auto n = c.query_int(sql);
    if (!n) throw std::runtime_error(n.error().debug());
    return *n;
}

TEST(ParseCutoff, ExactlyTwoDigitHoursAndMinutes) {
    struct Case {
        std::string text;
        std::optional<CutOff> want;
    };
    // The text must be two digits, a colon and two digits, with hours to 23 and minutes to 59.
    // Nothing is trimmed, unlike in parse_day. '+6:00' and '06:-1' have the right length and
    // colon, but a number reader that takes signs would let them through; '0a:00' catches one that
    // stops at the first non-digit.
    const std::vector<Case> cases = {
        {"06:00", CutOff{6, 0}},  {"00:00", CutOff{0, 0}},  {"23:59", CutOff{23, 59}}, {"05:30", CutOff{5, 30}},
        {"24:00", std::nullopt},  {"23:60", std::nullopt},  {"6:00", std::nullopt},    {"06:0", std::nullopt},
        {"06:000", std::nullopt}, {" 06:00", std::nullopt}, {"06:00 ", std::nullopt},  {"6am", std::nullopt},
        {"", std::nullopt},       {"06-00", std::nullopt},  {"+6:00", std::nullopt},   {"06:00:00", std::nullopt},
        {"0a:00", std::nullopt},  {"06:-1", std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(server::api::parse_cutoff(k.text), k.want) << "'" << k.text << "'";
}

TEST(BusinessDayOf, TheNightBelongsToTheDayItStarted) {
    struct Case {
        clock::LocalDateTime at;
        CutOff cutoff;
        Day want;
    };
    // The cut-off itself belongs to the new day: with 06:00, 05:59:59.999 on 2 March still counts
    // as 1 March and 06:00:00.000 counts as 2 March. With 00:00 no time is earlier than the
    // cut-off, so the date never steps back. The step back follows the calendar, so 03:00 on 1
    // March gives 28 February in 2025 and 29 February in 2024.
    const std::vector<Case> cases = {
        {{2025, 3, 2, 5, 59, 59, 999}, {6, 0}, ymd(2025, 3, 1)},
        {{2025, 3, 2, 6, 0, 0, 0}, {6, 0}, ymd(2025, 3, 2)},
        {{2025, 3, 2, 6, 0, 0, 1}, {6, 0}, ymd(2025, 3, 2)},
        {{2025, 3, 2, 23, 59, 59, 999}, {6, 0}, ymd(2025, 3, 2)},
        {{2025, 3, 2, 0, 0, 0, 0}, {0, 0}, ymd(2025, 3, 2)},
        {{2025, 3, 2, 23, 59, 0, 0}, {0, 0}, ymd(2025, 3, 2)},
        {{2025, 3, 1, 3, 0, 0, 0}, {6, 0}, ymd(2025, 2, 28)},
        {{2024, 3, 1, 3, 0, 0, 0}, {6, 0}, ymd(2024, 2, 29)},
        {{2025, 1, 1, 1, 0, 0, 0}, {6, 0}, ymd(2024, 12, 31)},
        {{2025, 3, 2, 5, 29, 0, 0}, {5, 30}, ymd(2025, 3, 1)},
        {{2025, 3, 2, 5, 30, 0, 0}, {5, 30}, ymd(2025, 3, 2)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.at.hour << ":" << k.at.minute << ":" << k.at.second << "." << k.at.millisecond);
        EXPECT_EQ(server::api::business_day_of(k.at, k.cutoff), k.want);
    }
}

TEST(CurrentBusinessDay, CutOffAndClosedDays) {
    struct Case {
        std::string what;
        std::string cutoff;
        std::vector<std::string> closed;  // closed business days
        clock::LocalDateTime now;
        std::string want;
    };
    // The wanted day is the later of two: the clock's business day, and the day after the latest
    // closed one. At 02:00 on 2 March the clock gives 1 March; with 1 March closed the answer is 2
    // March. With 5 March closed it is 6 March. A cut-off that does not parse acts as 00:00: '6am'
    // at 02:00 gives 2 March, where 06:00 would give 1 March.
    const std::vector<Case> cases = {
        {"just before the cut-off", "06:00", {}, {2025, 3, 2, 5, 59, 59, 999}, "2025-03-01"},
        {"at the cut-off", "06:00", {}, {2025, 3, 2, 6, 0, 0, 0}, "2025-03-02"},
        {"midnight cut-off, early", "00:00", {}, {2025, 3, 2, 0, 0, 0, 0}, "2025-03-02"},
        {"midnight cut-off, late", "00:00", {}, {2025, 3, 2, 23, 59, 0, 0}, "2025-03-02"},
        {"cut-off that does not parse", "6am", {}, {2025, 3, 2, 2, 0, 0, 0}, "2025-03-02"},
        {"cut-off with a blank", " 06:00", {}, {2025, 3, 2, 2, 0, 0, 0}, "2025-03-02"},
        {"night closed before the cut-off", "06:00", {"2025-03-01"}, {2025, 3, 2, 2, 0, 0, 0}, "2025-03-02"},
        {"... and the next day", "06:00", {"2025-03-01"}, {2025, 3, 2, 14, 0, 0, 0}, "2025-03-02"},
        {"closed ahead of the calendar", "06:00", {"2025-03-05"}, {2025, 3, 2, 12, 0, 0, 0}, "2025-03-06"},
        {"only the latest closed day counts", "06:00", {"2025-03-02", "2025-03-03"}, {2025, 3, 2, 12, 0, 0, 0},
         "2025-03-04"},
        {"an earlier closed day changes nothing", "06:00", {"2025-02-27"}, {2025, 3, 2, 12, 0, 0, 0}, "2025-03-02"},
        {"a closed day that does not parse is ignored", "06:00", {"2025-03-01", "later"}, {2025, 3, 2, 2, 0, 0, 0},
         "2025-03-01"},
        {"closed at the end of February", "06:00", {"2024-02-29"}, {2024, 2, 29, 23, 0, 0, 0}, "2024-03-01"},
        {"closed on New Year's Eve", "06:00", {"2024-12-31"}, {2025, 1, 1, 3, 0, 0, 0}, "2025-01-01"},
    };
    TestDb t;
    auto c = t.pool.get();
    ASSERT_TRUE(c);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case in a transaction that is rolled back: closed days cannot be deleted.
        auto tx = db::Transaction::begin(**c);
        // tx is never committed and lives for one pass of the loop, so the cut-off and closed days
        // of a case are gone before the next begins.
        ASSERT_TRUE(tx);
        ASSERT_TRUE((*c)->execute("UPDATE app_settings SET day_cutoff = ?1", k.cutoff));
        for (std::size_t i = 0; i < k.closed.size(); ++i)
            ASSERT_TRUE((*c)->execute("INSERT INTO day_closes (business_day, z_no, report) VALUES (?1, ?2, 'Z')",
                                      k.closed[i], static_cast<std::int64_t>(i + 1)));
        FixedClock fixed(k.now.year, k.now.month, k.now.day, k.now.hour, k.now.minute, k.now.second, k.now.millisecond);
        // Must use the connection that holds the open transaction: another one would not see the
        // uncommitted cut-off and closed days.
        auto day = server::api::current_business_day(**c);
        ASSERT_TRUE(day) << day.error().debug();
        EXPECT_EQ(*day, k.want);
    }
}

TEST(CurrentBusinessDay, AMissingSettingsRowIsADatabaseError) {
    TestDb t;
    auto c = t.pool.get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->exec("DELETE FROM app_settings"));
    // A missing row is not treated like a cut-off that does not parse: there is no fallback to
    // midnight, and the call fails with a Db error, which maps to status 500.
    auto day = server::api::current_business_day(**c);
    ASSERT_FALSE(day);
    EXPECT_EQ(day.error().kind, Error::Kind::Db);
    EXPECT_EQ(day.error().status(), 500u);
}

TEST(IsDayClosed, ComparesTheTextUnchanged) {
    TestDb t;
    auto c = t.pool.get();
    ASSERT_TRUE(c);
    // Each value_or falls back to the opposite of the wanted answer, so a failed query fails the
    // check instead of passing for the right answer.
    EXPECT_EQ(server::api::is_day_closed(**c, "2025-03-01").value_or(true), false);
    ASSERT_TRUE((*c)->exec("INSERT INTO day_closes (business_day, z_no, report) VALUES ('2025-03-01', 1, 'Z')"));
    EXPECT_EQ(server::api::is_day_closed(**c, "2025-03-01").value_or(false), true);
    // The leading blank makes it another text, so a caller has to normalise the day first, for
    // instance through parse_day and format_day.
    EXPECT_EQ(server::api::is_day_closed(**c, " 2025-03-01").value_or(true), false);
    EXPECT_EQ(server::api::is_day_closed(**c, "2025-03-02").value_or(true), false);
}

// Hands out one number of the named counter in a write transaction of its own.
Result<std::int64_t> counter_in_tx(const db::DbPool& pool, std::string_view name) {
    // write_tx commits when the lambda returns a value and rolls back when it returns an error, so
    // a number handed out here is kept.
    return db::write_tx(pool, [&](db::Connection& c) { return server::api::next_counter(c, name); });
}

TEST(NextCounter, StartsAtOneRisesByOneAndGivesBackRolledBackNumbers) {
    TestDb t;
    EXPECT_EQ(counter_in_tx(t.pool, "order").value_or(-1), 1);
    EXPECT_EQ(counter_in_tx(t.pool, "order").value_or(-1), 2);
    EXPECT_EQ(counter_in_tx(t.pool, "receipt").value_or(-1), 1);
    EXPECT_EQ(counter_in_tx(t.pool, "order").value_or(-1), 3);
    // Takes 4 from order and 1 from z, then returns an error. The rollback undoes both steps, so
    // the next calls hand out the same 4 and 1 and leave no gap.
    auto rolled_back = db::write_tx(t.pool, [](db::Connection& c) -> Result<void> {
        EXPECT_EQ(server::api::next_counter(c, "order").value_or(-1), 4);
        EXPECT_EQ(server::api::next_counter(c, "z").value_or(-1), 1);
        return fail(Error::bad_request("the change that carried them failed"));
    });
    ASSERT_FALSE(rolled_back);
    EXPECT_EQ(counter_in_tx(t.pool, "order").value_or(-1), 4);
    EXPECT_EQ(counter_in_tx(t.pool, "z").value_or(-1), 1);
    auto c = t.pool.get();
    ASSERT_TRUE(c);
    EXPECT_EQ(query(**c, "SELECT value FROM counters WHERE name = 'order'"), 4);
    // The marker of the schema upgrade is left alone.
    EXPECT_EQ(query(**c, "SELECT value FROM counters WHERE name = 'setup.stations_stock'"), 1);
}

TEST(NextCounter, IsRefusedOutsideATransaction) {
    TestDb t;
    ASSERT_EQ(counter_in_tx(t.pool, "order").value_or(-1), 1);
    auto c = t.pool.get();
    ASSERT_TRUE(c);
    // No transaction is open on this connection, so next_counter returns an Internal error. It
    // neither raises the stored 1 nor leaves a transaction of its own open.
    auto n = server::api::next_counter(**c, "order");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, Error::Kind::Internal);
    EXPECT_EQ(query(**c, "SELECT value FROM counters WHERE name = 'order'"), 1);
    EXPECT_FALSE((*c)->in_transaction());
}

TEST(NextCounter, ADatabaseFailureIsDb) {
    TestDb t;
    {
        // The inner block gives the connection back to the pool before counter_in_tx borrows one.
        auto c = t.pool.get();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec("DROP TABLE counters"));
    }
    auto n = counter_in_tx(t.pool, "order");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, Error::Kind::Db);
}

TEST(ParseDay, TrimsThenReadsYearMonthDay) {
    struct Case {
        std::string text;
        std::optional<Day> want;
    };
    // Surrounding white space is dropped, then the text must be four, two and two digits with
    // hyphens and name a real day: 29 February passes for 2024 and fails for 2025.
    const std::vector<Case> cases = {
        {"2025-03-01", ymd(2025, 3, 1)},
        {" 2025-03-01 ", ymd(2025, 3, 1)},
        {"\t2025-03-01\n", ymd(2025, 3, 1)},
        {"2024-02-29", ymd(2024, 2, 29)},
        {"2025-03-1x", std::nullopt},
        {"2025-02-30", std::nullopt},
        {"2025-02-29", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-00-10", std::nullopt},
        {"2025-3-1", std::nullopt},
        {"25-03-01", std::nullopt},
        {"2025/03/01", std::nullopt},
        {"2025-03-01T00:00", std::nullopt},
        {"", std::nullopt},
        {"today", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("'" + k.text + "'");
        // The second argument names the value in the message: 'the day' becomes 'the day must be a
        // date (YYYY-MM-DD)'.
        auto r = server::api::parse_day(k.text, "the day");
        if (k.want) {
            ASSERT_TRUE(r) << r.error().debug();
            EXPECT_EQ(*r, *k.want);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, Error::Kind::BadRequest);
            EXPECT_EQ(r.error().text, "the day must be a date (YYYY-MM-DD)");
        }
    }
    EXPECT_EQ(server::api::format_day(ymd(2025, 3, 1)), "2025-03-01");
    // The year is padded to four digits, 987 to 0987, which keeps the order of the texts equal to
    // the order of the dates.
    EXPECT_EQ(server::api::format_day(ymd(987, 12, 31)), "0987-12-31");
}

TEST(RequireReason, AtLeastThreeBytesAfterTrimmingUnicodeSpace) {
    struct Case {
        std::string text;
        std::optional<std::string> want;
    };
    // The length is counted in bytes after trimming, not in letters, and blanks inside count, so
    // 'a b' is three. Some literals are split because a hex escape takes in every hex digit after
    // it: an a or b right behind \xA0 would become part of the escape.
    const std::vector<Case> cases = {
        {" ok ", std::nullopt},
        {" okay ", "okay"},
        {"abc", "abc"},
        {"ab", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},                        // two accented letters, four bytes
        {"\xC3\xA9", std::nullopt},                                     // one, two bytes
        {"\xC2\xA0" "ab\xE3\x80\x80", std::nullopt},                    // no-break and ideographic spaces
        {"\xE2\x80\x83" "abc\xE2\x80\xA8", "abc"},                      // em space, line separator
        {"\t\n spilt drink \r\n", "spilt drink"},
        {"a b", "a b"},
        {"\xE2\x80\x8B" "ab", "\xE2\x80\x8B" "ab"},                     // zero-width space is not white space
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("'" + k.text + "'");
        auto r = server::api::require_reason(k.text);
        if (k.want) {
            ASSERT_TRUE(r) << r.error().debug();
            EXPECT_EQ(*r, *k.want);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, Error::Kind::BadRequest);
            EXPECT_EQ(r.error().text, "give a reason");
        }
    }
}

TEST(MapUniqueViolation, OnlyAUniqueClashBecomesASentence) {
    TestDb t;
    auto c = t.pool.get();
    ASSERT_TRUE(c);
    const std::string message = "there is already a station with that name";
    struct Case {
        std::string what;
        std::string sql;
        bool bad_request;
    };
    // Every statement must fail, so the cases leave the tables as they were and need no rollback.
    // The missing stock location fails only while SQLite has foreign keys switched on for the
    // connection.
    const std::vector<Case> cases = {
        {"renaming a station to another's name", "UPDATE stations SET name = 'Bar' WHERE name = 'Kitchen'", true},
        {"a second counter row (primary key)", "INSERT INTO counters (name, value) VALUES ('setup.stations_stock', 2)",
         false},
        {"a NULL name", "INSERT INTO stations (name, kind) VALUES (NULL, 'BAR')", false},
        {"a kind outside the check", "INSERT INTO stations (name, kind) VALUES ('Pool bar', 'POOL')", false},
        {"a missing stock location", "UPDATE stations SET stock_location_id = 99 WHERE id = 1", false},
        {"a missing table", "INSERT INTO nowhere VALUES (1)", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto r = (*c)->exec(k.sql);
        ASSERT_FALSE(r);
        auto original = r.error();
        auto mapped = server::api::map_unique_violation(r.error(), message);
        if (k.bad_request) {
            // 2067 is SQLITE_CONSTRAINT_UNIQUE, the general constraint code 19 plus 8 times 256. A
            // duplicate primary key has its own code, 1555, so the two clashes can be told apart.
            EXPECT_EQ(original.db.extended_code, 2067);
            EXPECT_EQ(mapped.kind, Error::Kind::BadRequest);
            EXPECT_EQ(mapped.display(), "bad request: " + message);
        } else {
            EXPECT_EQ(mapped.kind, Error::Kind::Db);
            EXPECT_EQ(mapped.text, original.text);
            EXPECT_EQ(mapped.db.extended_code, original.db.extended_code);
        }
    }
    // Errors that are not the engine's pass through unchanged.
    auto pool_error = server::api::map_unique_violation(Error::pool("timed out"), message);
    EXPECT_EQ(pool_error.kind, Error::Kind::Pool);
    EXPECT_EQ(pool_error.text, "timed out");
}

}  // namespace
}  // namespace tapfold::test
