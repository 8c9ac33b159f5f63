/*
 * Writes orders with their lines and payments straight into a test database, then compares the
 * totals computed for each with figures worked out by hand. The bills are rows of data: one helper
 * turns a row into an order and returns its id, which the calculation under test takes. Two
 * smaller tests cover the rounding to cents and the decimal text of an amount.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/api/bill_totals.hpp"
#include "server/api/util.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using namespace tapfold::server::api;

namespace {

struct Line {
    const char* kind;  // ITEM, VOID or MOVE; VOID and MOVE take from the first ITEM
    int quantity;
    double price;
};

struct Bill {
    std::string what;
    double service_rate, tax_rate;
    bool inclusive;
    double discount;
    std::vector<Line> lines;
    std::vector<std::pair<double, bool>> payments;  // amount, voided
    BillTotals expected;
};

class BillTotalsTest : public ::testing::Test {
protected:
    // Runs one statement and returns the last inserted row id. It throws on failure because
    // gtest's ASSERT macros can't be used in a function that returns a value.
    template <class... A>
    std::int64_t sql(const std::string& text, const A&... args) {
        if (auto r = conn->execute(text, args...); !r) throw std::runtime_error(r.error().debug());
        return conn->last_insert_rowid();
    }
    std::int64_t make(const Bill& b) {
        const auto order = sql("INSERT INTO orders (order_no, kind, business_day, service_rate, tax_rate, tax_inclusive, "
                               "discount_amount) VALUES (?1, 'COUNTER', '2025-03-01', ?2, ?3, ?4, ?5)",
                               ++order_no, b.service_rate, b.tax_rate, b.inclusive, b.discount);
        // Stays empty until a line has been inserted, so a bill with a VOID must list the ITEM it
        // takes from first.
        std::optional<std::int64_t> first;
        for (const auto& l : b.lines) {
            const std::string kind = l.kind;
            // Only a VOID carries a reason and an approver. A MOVE names this same order as its
            // destination, which is enough to fill the column.
            const auto id = sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, "
                                "voids_item_id, void_reason, approved_by, moved_to_order_id) "
                                "VALUES (?1, ?2, 'Beer', ?3, ?4, '2025-03-01', ?5, ?6, ?7, ?8)",
                                order, kind, l.quantity, l.price, kind == "ITEM" ? std::nullopt : first,
                                kind == "VOID" ? "spilt" : "", kind == "VOID" ? std::optional<std::int64_t>(1) : std::nullopt,
                                kind == "MOVE" ? std::optional(order) : std::nullopt);
            if (!first) first = id;
        }
        for (const auto& [amount, voided] : b.payments)
            sql("INSERT INTO payments (receipt_no, order_id, method, amount, business_day, voided) "
                "VALUES (?1, ?2, 'CASH', ?3, '2025-03-01', ?4)",
                ++receipt_no, order, amount, voided);
        return order;
    }

    test::TestDb db;
    // Must be declared after db: it is initialised from it, and members are destroyed in reverse
    // order, so the connection closes before the database goes.
    std::unique_ptr<db::Connection> conn = db.conn();
    int order_no = 0, receipt_no = 0;
};

// The discount comes off first, then service is added, then tax. With 100 of goods, 10 % service
// and 15 % tax inside the price, tax is 110 x 15 / 115 = 14.35; on top it is 110 x 0.15 = 16.5. A
// discount of 150 on 100 is cut to 100, and two lines of 0.125 give 0.25, not the 0.26 that
// rounding each would give.
TEST_F(BillTotalsTest, EachFigureIsRoundedOnItsOwn) {
    // subtotal, discount, service rate, service, tax rate, inclusive, tax, total, paid, balance
    const std::vector<Bill> bills = {
        {"nothing on it", 0, 0, true, 0, {}, {}, {0, 0, 0, 0, 0, true, 0, 0, 0, 0}},
        {"tax inside the price", 0, 15, true, 0, {{"ITEM", 1, 115}}, {}, {115, 0, 0, 0, 15, true, 15, 115, 0, 115}},
        {"tax on top", 0, 15, false, 0, {{"ITEM", 1, 100}}, {}, {100, 0, 0, 0, 15, false, 15, 115, 0, 115}},
        {"service, tax inside", 10, 15, true, 0, {{"ITEM", 1, 100}}, {},
         {100, 0, 10, 10, 15, true, 14.35, 110, 0, 110}},
        {"service, tax on top", 10, 15, false, 0, {{"ITEM", 1, 100}}, {},
         {100, 0, 10, 10, 15, false, 16.5, 126.5, 0, 126.5}},
        {"discount and a payment", 10, 15, false, 20, {{"ITEM", 2, 50}}, {{50, false}, {500, true}},
         {100, 20, 10, 8, 15, false, 13.2, 101.2, 50, 51.2}},
        {"large amounts", 10, 15, true, 2500, {{"ITEM", 1, 25000}}, {},
         {25000, 2500, 10, 2250, 15, true, 3228.26, 24750, 0, 24750}},
        {"a discount larger than what is left", 10, 15, false, 150, {{"ITEM", 2, 100}, {"VOID", -1, 100}}, {},
         {100, 100, 10, 0, 15, false, 0, 0, 0, 0}},
        {"voided and moved away", 0, 0, true, 0, {{"ITEM", 2, 50}, {"VOID", -1, 50}, {"MOVE", -1, 50}}, {},
         {0, 0, 0, 0, 0, true, 0, 0, 0, 0}},
        {"the sum is rounded once", 0, 0, true, 0, {{"ITEM", 1, 0.125}, {"ITEM", 1, 0.125}}, {},
         {0.25, 0, 0, 0, 0, true, 0, 0.25, 0, 0.25}},
        {"paid with nothing on it", 0, 0, true, 0, {}, {{20, false}}, {0, 0, 0, 0, 0, true, 0, 0, 20, -20}},
    };
    for (const auto& b : bills) {
        SCOPED_TRACE(b.what);
        auto t = bill_totals(*conn, make(b));
        ASSERT_TRUE(t) << t.error().debug();
        // Compared as JSON, so one check covers the figures that to_json writes.
        EXPECT_EQ(to_json(*t), to_json(b.expected));
    }
    // No order has this id, and the answer must be an error rather than a bill of zeros.
    auto missing = bill_totals(*conn, 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
}

TEST(RoundCents, HalvesGoAwayFromZeroAndZeroHasNoSign) {
    EXPECT_EQ(round_cents(0.125), 0.13);
    EXPECT_EQ(round_cents(-0.125), -0.13);
    EXPECT_EQ(round_cents(1.005), 1.0);  // 1.005 * 100 is just below 100.5
    EXPECT_EQ(amount_text(round_cents(-0.001)), "0");
    // The sign needs its own check because -0.0 == 0.0 holds, so an equality test would let a
    // negative zero pass.
    EXPECT_FALSE(std::signbit(round_cents(-0.001)));
}

// Large amounts are written out in full, never with an exponent, and negative zero reads "0".
TEST(AmountText, TheShortestPlainDecimal) {
    for (const auto& [amount, text] : std::vector<std::pair<double, std::string>>{
             {5000, "5000"}, {1250.5, "1250.5"}, {0, "0"}, {-0.0, "0"}, {0.13, "0.13"}, {1e21, "1000000000000000000000"},
             {12.35, "12.35"}, {-20, "-20"}}) {
        EXPECT_EQ(amount_text(amount), text);
    }
}

}  // namespace
