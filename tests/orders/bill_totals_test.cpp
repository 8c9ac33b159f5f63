/*
 * Checks the figures of a bill, first as arithmetic alone and then over rows in a database.
 * work_out_totals gets sums typed in by hand and must give the reference totals. bill_totals
 * gathers the sums of one order through a connection, and its answer must equal what
 * work_out_totals gives for the same sums. The last tests pin down round_cents and amount_text at
 * ties, negative zero and very large numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/util.hpp"
#include "orders/bill_totals.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using namespace tapfold::server::api;

namespace {

// Both structs are filled by position in the table below, so a field added or moved in either one
// shifts the numbers after it.
struct TotalsCase {
    std::string what;
    BillSums sums;
    BillTotals expected;
};

// Reference values worked out by hand: the discount comes off before the service charge, tax
// is on the discounted subtotal plus service, each figure is rounded to cents on its own and
// halves go away from zero.
TEST(BillArithmetic, MatchesTheReferenceValues) {
    // sums: rows, payments, stored discount, service rate, tax rate, inclusive
    // expected: subtotal, discount, service rate, service, tax rate, inclusive, tax, total, paid, balance
    const std::vector<TotalsCase> cases = {
        {"nothing on it", {0, 0, 0, 0, 0, true}, {0, 0, 0, 0, 0, true, 0, 0, 0, 0}},
        {"tax inside the price", {115, 0, 0, 0, 15, true}, {115, 0, 0, 0, 15, true, 15, 115, 0, 115}},
        {"tax on top", {100, 0, 0, 0, 15, false}, {100, 0, 0, 0, 15, false, 15, 115, 0, 115}},
        {"service, tax inside", {100, 0, 0, 10, 15, true}, {100, 0, 10, 10, 15, true, 14.35, 110, 0, 110}},
        {"service, tax on top", {100, 0, 0, 10, 15, false}, {100, 0, 10, 10, 15, false, 16.5, 126.5, 0, 126.5}},
        {"discount before service, a payment", {100, 50, 20, 10, 15, false},
         {100, 20, 10, 8, 15, false, 13.2, 101.2, 50, 51.2}},
        {"large amounts", {25000, 0, 2500, 10, 15, true}, {25000, 2500, 10, 2250, 15, true, 3228.26, 24750, 0, 24750}},
        {"service of half a cent, tax inside", {9999, 0, 0, 12.5, 15, true},
         {9999, 0, 12.5, 1249.88, 15, true, 1467.25, 11248.88, 0, 11248.88}},
        {"service of half a cent, tax on top", {9999, 0, 0, 12.5, 15, false},
         {9999, 0, 12.5, 1249.88, 15, false, 1687.33, 12936.21, 0, 12936.21}},
        {"half a cent of service goes up", {0.5, 0, 0, 25, 0, true}, {0.5, 0, 25, 0.13, 0, true, 0, 0.63, 0, 0.63}},
        {"half a cent of tax goes up", {0.05, 0, 0, 0, 10, false}, {0.05, 0, 0, 0, 10, false, 0.01, 0.06, 0, 0.06}},
        {"a discount larger than what is left", {100, 0, 150, 10, 15, false}, {100, 100, 10, 0, 15, false, 0, 0, 0, 0}},
        {"the row sum is rounded", {0.125 + 0.125, 0, 0, 0, 0, true}, {0.25, 0, 0, 0, 0, true, 0, 0.25, 0, 0.25}},
        {"paid with nothing on it", {0, 20, 0, 0, 0, true}, {0, 0, 0, 0, 0, true, 0, 0, 20, -20}},
        {"overpaid by a cent", {100, 100.01, 0, 0, 0, true}, {100, 0, 0, 0, 0, true, 0, 100, 100.01, -0.01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the JSON text checks the figures in one go. For "discount before service, a
        // payment": 100 - 20 = 80, service 8, tax 15 % of 88 = 13.2, total 101.2, less 50 paid
        // leaves 51.2. With tax inside, 110 holds 110 * 15 / 115 = 14.35.
        EXPECT_EQ(to_json(work_out_totals(c.sums)), to_json(c.expected));
    }
}

// What the database sums: every row of the bill whatever its kind, and the payments that are
// not voided, deposits included.
class BillSumsTest : public ::testing::Test {
protected:
    // Throws when a statement fails, so a broken set-up ends the test with the database's message.
    // The id returned means something only after an INSERT.
    template <class... A>
    std::int64_t sql(const std::string& text, const A&... args) {
        if (auto r = conn->execute(text, args...); !r) throw std::runtime_error(r.error().debug());
        return conn->last_insert_rowid();
    }
    // The quantity goes in as given, so the caller passes a negative one for VOID and MOVE. A VOID
    // also gets a reason and approver 1; a MOVE names its own bill as the target, which saves
    // making a second order.
    std::int64_t row(std::int64_t order, const std::string& kind, int quantity, double price,
                     std::optional<std::int64_t> takes_from = std::nullopt) {
        return sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
                   "void_reason, approved_by, moved_to_order_id) VALUES (?1, ?2, 'Beer', ?3, ?4, '2025-03-01', ?5, ?6, "
                   "?7, ?8)",
                   order, kind, quantity, price, takes_from, kind == "VOID" ? "spilt" : "",
                   kind == "VOID" ? std::optional<std::int64_t>(1) : std::nullopt,
                   kind == "MOVE" ? std::optional(order) : std::nullopt);
    }
    void payment(std::int64_t order, double amount, bool voided, std::optional<std::int64_t> deposit = std::nullopt) {
        sql("INSERT INTO payments (receipt_no, order_id, method, amount, business_day, voided, deposit_id) "
            "VALUES (?1, ?2, 'CASH', ?3, '2025-03-01', ?4, ?5)",
            ++receipt_no, order, amount, voided, deposit);
    }

    // Must stay above conn, which is opened from it; members are destroyed in reverse, so the
    // connection goes first.
    test::TestDb db;
    std::unique_ptr<db::Connection> conn = db.conn();
    int receipt_no = 0;
};

TEST_F(BillSumsTest, EveryRowCountsOnceAndVoidedPaymentsNotAtAll) {
    const auto order = sql("INSERT INTO orders (order_no, kind, business_day, service_rate, tax_rate, tax_inclusive) "
                           "VALUES (1, 'COUNTER', '2025-03-01', 10, 15, 0)");
    // Two beers make 100; the VOID and the MOVE below take one each, so the three rows sum to 0.
    const auto beer = row(order, "ITEM", 2, 50);
    row(order, "VOID", -1, 50, beer);
    row(order, "MOVE", -1, 50, beer);
    // Two halves of a cent show when rounding happens: row by row they would give 0.13 + 0.13 =
    // 0.26, summed first they give 0.25.
    row(order, "ITEM", 1, 0.125);
    row(order, "ITEM", 1, 0.125);
    const auto booking = sql("INSERT INTO reservations (name, res_date) VALUES ('Kofi', '2025-03-01')");
    const auto deposit = sql("INSERT INTO deposits (receipt_no, reservation_id, method, amount, business_day) "
                             "VALUES (100, ?1, 'CASH', 10, '2025-03-01')",
                             booking);
    // The voided 500 must leave no trace in paid; the 0.1 drawn from a deposit counts like other
    // money.
    payment(order, 500, true);
    payment(order, 0.1, false, deposit);

    auto t = bill_totals(*conn, order);
    ASSERT_TRUE(t) << t.error().debug();
    // Rows: 100 - 50 - 50 + 0.25 (summed, then rounded once) on top of which the bill's own terms apply.
    EXPECT_EQ(to_json(*t), to_json(work_out_totals({0.25, 0.1, 0, 10, 15, false})));
    // Checked against plain numbers too, because the expected side above comes from
    // work_out_totals itself.
    EXPECT_EQ(t->subtotal, 0.25);
    EXPECT_EQ(t->paid, 0.1);

    auto missing = bill_totals(*conn, 999);
    // An unknown order is an error, not a bill of zeros.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
}

TEST(RoundCents, HalvesGoAwayFromZeroAndZeroHasNoSign) {
    // 0.125 is exact in binary, so this is a true tie at 12.5 cents.
    EXPECT_EQ(round_cents(0.125), 0.13);
    EXPECT_EQ(round_cents(-0.125), -0.13);
    EXPECT_EQ(round_cents(1.005), 1.0);  // 1.005 * 100 is just below 100.5
    EXPECT_EQ(amount_text(round_cents(-0.001)), "0");
    // -0.0 == 0.0 holds and amount_text drops the sign anyway, so only signbit can tell that the
    // zero is positive.
    EXPECT_FALSE(std::signbit(round_cents(-0.001)));
    // Numbers too large to scale by 100 are whole already and stay as they are.
    EXPECT_EQ(round_cents(1e307), 1e307);
    // Multiplying this by 100 would overflow to infinity.
    EXPECT_EQ(round_cents(-1.7e308), -1.7e308);
    // This is 2^52, from where on a double has no fractional part.
    EXPECT_EQ(round_cents(4503599627370496.0), 4503599627370496.0);
}

TEST(AmountText, TheShortestPlainDecimal) {
    for (const auto& [amount, text] : std::vector<std::pair<double, std::string>>{
             {5000, "5000"}, {1250.5, "1250.5"}, {0, "0"}, {-0.0, "0"}, {0.13, "0.13"}, {1e21, "1000000000000000000000"},
             {12.35, "12.35"}, {-20, "-20"}, {22.5679, "22.5679"}}) {
        // No rounding to cents here: 22.5679 keeps its four decimals, and 1e21 is written out
        // without an exponent.
        EXPECT_EQ(amount_text(amount), text);
    }
}

}  // namespace
