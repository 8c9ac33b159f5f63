// The ledger writer, on-hand sums and the shared checks of the stock routes, on a real database.
#include <cmath>
#include <limits>

#include "stock/stock_ledger.hpp"
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using namespace tapfold::test;

namespace {

// Tests that need a database derive from this class: move() writes through record_stock_move, and
// the rows are read back with plain SQL or through on_hand_at. The quantity, name and date-range
// checks return a value or a refusal text, so they are compared directly. Rounding to three
// decimals runs through most of it, in what is stored, what is summed and what a check hands back.
class Ledger : public StockDbTest {
protected:
    // The cost of 250 is what ItemAndLocationLookups reads back, and it is also the default unit
    // cost of move().
    void SetUp() override { gin = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'tot', 250)"); }

    // Only the quantity, place and cost vary. The kind stays WASTE even for positive quantities,
    // because the sign is stored as passed and not derived from the kind. Callers must assert the
    // Result, or a refused move would look like a skipped one.
    Result<void> move(double quantity, std::int64_t location = 2, double unit_cost = 250) {
        return record_stock_move(*look, owner,
                                 {.stock_item_id = gin,
                                  .location_id = location,
                                  .kind = StockMoveKind::WASTE,
                                  .quantity = quantity,
                                  .unit_cost = unit_cost,
                                  .links = {},
                                  .note = "",
                                  .business_day = "2024-03-10"});
    }

    std::int64_t gin = 0;
};

// Halves round away from zero: 0.0005 becomes 0.001 and -0.0005 becomes -0.001, while 0.0004 in
// either direction becomes 0 and leaves no row.
TEST_F(Ledger, AMovementIsStoredToThreeDecimalsAndOneThatRoundsToNothingIsSkipped) {
    struct Case {
        double sent;
        std::string stored;  // "" when nothing is written
    };
    for (const auto& c : std::vector<Case>{{0.0004, ""}, {-0.0004, ""}, {0.0005, "0.001"}, {-0.0005, "-0.001"},
                                           {2.34567, "2.346"}, {-12, "-12.0"}}) {
        SCOPED_TRACE(c.sent);
        // A skipped move still reports success, so the row count before and after is what tells it
        // from a written one.
        const auto before = lines("SELECT count(*) FROM stock_moves").front();
        ASSERT_TRUE(move(c.sent));
        const auto after = lines("SELECT count(*) FROM stock_moves").front();
        if (c.stored.empty()) {
            EXPECT_EQ(after, before);
        } else {
            // The highest id is the row just written. Rows from earlier cases are still in the
            // table, so the order matters.
            EXPECT_EQ(lines("SELECT quantity FROM stock_moves ORDER BY id DESC LIMIT 1").front(), c.stored);
        }
    }
}

TEST_F(Ledger, EveryColumnIsWrittenAsGiven) {
    // This row gives receipt_id a real id to carry. Its business day differs from the move's, so
    // the date read back below must come from the move itself.
    const auto receipt = run("INSERT INTO goods_receipts (receipt_no, location_id, business_day) VALUES (1, 1, 'd')");
    // The unit cost keeps all five decimals; only the quantity is rounded to three.
    ASSERT_TRUE(record_stock_move(*look, owner,
                                  {.stock_item_id = gin,
                                   .location_id = 1,
                                   .kind = StockMoveKind::RECEIVE,
                                   .quantity = 24,
                                   .unit_cost = 2500.56789,
                                   .links = {.receipt_id = receipt},
                                   .note = "first delivery",
                                   .business_day = "2024-03-09"}));
    // The creation time changes with each run, so only its shape is checked: each underscore in
    // the LIKE pattern stands for one character, and a match yields the final 1. Links that were
    // not set come back as NULL.
    EXPECT_EQ(lines("SELECT stock_item_id, location_id, kind, quantity, unit_cost, receipt_id, transfer_id, count_id, "
                    "order_item_id, note, user_id, business_day, created_at LIKE '____-__-__T__:__:__.___Z' "
                    "FROM stock_moves"),
              std::vector<std::string>{std::to_string(gin) + "|1|RECEIVE|24.0|2500.56789|" + std::to_string(receipt) +
                                       "|NULL|NULL|NULL|first delivery|1|2024-03-09|1"});
}

TEST_F(Ledger, OnHandIsTheSumAtThatLocationOnly) {
    // An item that never moved has 0 on hand, not an error.
    EXPECT_EQ(on_hand_at(*look, gin, 2).value(), 0);
    // In decimals these add up to exactly 0: 10 - 3.333 - 6.667. EXPECT_EQ on doubles allows no
    // tolerance, so a leftover binary fraction in the sum would fail the check below.
    for (double q : {10.0, -3.333, -6.667}) ASSERT_TRUE(move(q));
    // Five at location 1 must leave the sum at location 2 untouched, and the other way round.
    ASSERT_TRUE(move(5, 1));
    EXPECT_EQ(on_hand_at(*look, gin, 2).value(), 0);
    EXPECT_EQ(on_hand_at(*look, gin, 1).value(), 5);
    ASSERT_TRUE(move(-0.1));
    ASSERT_TRUE(move(-0.2));
    // 3 decimals, not the sum's binary tail.
    EXPECT_EQ(on_hand_at(*look, gin, 2).value(), -0.3);
}

TEST_F(Ledger, ItemAndLocationLookups) {
    // Switching the item off first shows that the lookup doesn't filter on active.
    run("UPDATE stock_items SET active = 0 WHERE id = ?1", gin);
    const auto basics = stock_item_basics(*look, gin);
    ASSERT_TRUE(basics);
    EXPECT_EQ(basics->name, "Gin");
    EXPECT_EQ(basics->base_unit, "tot");
    EXPECT_EQ(basics->cost, 250);
    EXPECT_EQ(stock_item_basics(*look, 999).error().text, "one of those stock items doesn't exist");

    run("UPDATE stock_locations SET active = 0 WHERE id = 3");
    EXPECT_EQ(require_active_location(*look, 2).value(), "Bar");
    // Location 3 exists but is off and 999 doesn't exist; both get the same refusal, so a caller
    // can't tell them apart by the text.
    for (std::int64_t id : {3, 999}) {
        const auto refused = require_active_location(*look, id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Error::Kind::BadRequest);
        EXPECT_EQ(refused.error().text, "choose a stock location that's in use");
    }
}

TEST(StockChecks, AQuantityIsAboveZeroAndAtMostAMillion) {
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with every number, so a check written only as "too low or too high" would
    // let it through. The last value is one thousandth over the limit.
    for (double bad : {0.0, -1.0, inf, -inf, std::nan(""), 1'000'000.001}) {
        SCOPED_TRACE(bad);
        const auto r = check_stock_quantity(bad, "Gin");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "the quantity of Gin doesn't look right");
        EXPECT_FALSE(check_stored_quantity(bad, "Gin"));
    }
    // The upper limit itself is allowed.
    EXPECT_EQ(check_stock_quantity(1'000'000, "Gin").value(), 1'000'000);
    EXPECT_EQ(check_stock_quantity(2.34567, "Gin").value(), 2.346);
    // Passes, and the ledger then writes nothing for it; a stored quantity can't be 0.
    EXPECT_EQ(check_stock_quantity(0.0001, "Gin").value(), 0);
    // The stored variant also judges the rounded value: 0.0001 rounds to 0 and is refused, while
    // 0.0005 rounds up to 0.001 and passes.
    EXPECT_EQ(check_stored_quantity(0.0001, "Gin").error().text, "the quantity of Gin doesn't look right");
    EXPECT_EQ(check_stored_quantity(0.0005, "Gin").value(), 0.001);
}

TEST(StockChecks, ANameIsTrimmedAndHoldsOneToEightyCharacters) {
    std::string accented;
    // This letter takes two bytes in UTF-8, so 80 of them make 160 bytes. Accepting them shows
    // that characters are counted, not bytes.
    for (int i = 0; i < 80; ++i) accented += "\u00e9";
    // The raw text is 83 characters long and passes only because trimming comes before counting.
    // The no-break space at the end is trimmed too.
    EXPECT_EQ(check_stock_name(" \t" + std::string(80, 'a') + "\u00a0", "the location").value(), std::string(80, 'a'));
    EXPECT_EQ(check_stock_name(accented, "the location").value(), accented);
    // Too long and blank share one message. The ideographic space also counts as blank.
    for (const std::string& bad : {std::string(81, 'a'), accented + "\u00e9", std::string("  \u3000 "), std::string()}) {
        const auto r = check_stock_name(bad, "the location");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "the location needs a name");
    }
}

TEST_F(Ledger, AReportRangeDefaultsToTheSpanEndingToday) {
    // Today's business day comes after the last closed day, whatever the clock says.
    run("INSERT INTO day_closes (business_day, z_no, report) VALUES ('2100-03-09', 1, 'Z')");
    struct Case {
        // An absent date asks for the default, while a present one has to parse.
        std::optional<std::string> from, to;
        int span;
        std::string expected;  // "from to", or the refusal
    };
    // The span counts both ends: 30 days up to 2100-03-10 are 10 in March and 20 in February,
    // which has 28 days that year, giving 2100-02-09. With both dates given the span plays no
    // part. A start of 2100-03-11 fails against the default end of 2100-03-10. Seven days ending
    // 0000-01-06 would begin before year 0, while 0000-01-07 just fits.
    const std::vector<Case> cases = {
        {{}, {}, 1, "2100-03-10 2100-03-10"},
        {{}, {}, 30, "2100-02-09 2100-03-10"},
        {{}, "2024-03-10", 7, "2024-03-04 2024-03-10"},
        {" 2024-03-01 ", "\t2024-03-02", 7, "2024-03-01 2024-03-02"},
        {"2100-03-11", {}, 7, "the start date is after the end date"},
        {"2024-03-03", "2024-03-02", 7, "the start date is after the end date"},
        {"", {}, 7, "the start date must be a date (YYYY-MM-DD)"},
        {{}, "2024-02-30", 7, "the end date must be a date (YYYY-MM-DD)"},
        {{}, "0000-01-06", 7, "the end date is too early"},
        {{}, "0000-01-07", 7, "0000-01-01 0000-01-07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto r = stock_report_range(*look, {.location = std::nullopt, .from = c.from, .to = c.to}, c.span);
        // Folds the range or the refusal into one string, so that both outcomes share a single
        // expected column.
        EXPECT_EQ(r ? r->from + " " + r->to : r.error().text, c.expected);
    }
}

}  // namespace
