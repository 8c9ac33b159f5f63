/*
 * Checks, straight against a test database, the rules that decide when a bill may still change and
 * when it closes. Rows are written through BillRows, the functions under test run on that same
 * connection, and SQL reads back what they left behind. Refusals are compared as whole texts, so
 * the wording is part of what these tests hold fixed.
 */
#include <gtest/gtest.h>

#include "bill_rows.hpp"
#include "core/util.hpp"
#include "orders/order_state.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using namespace tapfold::test;

namespace {

class OrderStateTest : public ::testing::Test {
protected:
    // Declaration order matters: rows is built on db's connection and conn refers to the one rows
    // hands out, so db must come first.
    TestDb db;
    BillRows rows{db.conn()};
    db::Connection& conn = rows.conn();
};

TEST_F(OrderStateTest, OnlyAnOpenBillTakesChanges) {
    const auto paid = rows.sql("INSERT INTO orders (order_no, kind, status, business_day) VALUES (12, 'TAB', 'PAID', ?1)",
                               kTonight);
    const auto cancelled = rows.sql(
        "INSERT INTO orders (order_no, kind, status, business_day) VALUES (13, 'TAB', 'CANCELLED', ?1)", kTonight);
    EXPECT_EQ(refusal(require_open_order(conn, paid)), "bad request: order #12 is already closed");
    EXPECT_EQ(refusal(require_open_order(conn, cancelled)), "bad request: order #13 is already closed");
    EXPECT_EQ(refusal(require_open_order(conn, 999)), "not found");
    // The value handed back is the order number, not the row id: the bill made here follows
    // numbers 12 and 13.
    const auto open = require_open_order(conn, rows.bill());
    ASSERT_TRUE(open);
    EXPECT_EQ(*open, 14);
}

TEST_F(OrderStateTest, ABillSettlesOnceNothingIsOwedAndItsTableIsFlaggedWhenLeftEmpty) {
    struct Case {
        std::string what;
        double paid;
        bool at_table;
        bool another_open_bill_there;
        std::string status_after;
        std::string table_flag_after;  // "" when the bill has no table
    };
    // Each bill is 2 x 50 = 100. Paying 99.99 leaves 0.01 and the bill open; paying 150 leaves -50
    // and still settles it.
    const std::vector<Case> cases = {
        {"a cent still owed", 99.99, true, false, "OPEN", "0"},
        {"paid exactly", 100, true, false, "PAID", "1"},
        {"overpaid", 150, true, false, "PAID", "1"},
        {"another bill still open at the table", 100, true, true, "PAID", "0"},
        {"no table", 100, false, false, "PAID", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::int64_t> table;
        // The case text goes into the table name because the cases share one database.
        if (c.at_table) table = rows.table("T " + c.what);
        const auto order = rows.bill(kTonight, "OPEN", table);
        if (c.another_open_bill_there) rows.bill(kTonight, "OPEN", table);
        rows.item(order, 2, 50);
        rows.payment(order, c.paid);
        // A second table without a bill shows that the flag is set on the bill's own table and not
        // across the floor.
        const auto untouched_table = rows.table("Elsewhere " + c.what);

        auto totals = settle_if_paid(conn, order);
        ASSERT_TRUE(totals) << totals.error().debug();
        EXPECT_EQ(totals->balance, round_cents(100 - c.paid));
        EXPECT_EQ(rows.text("SELECT status FROM orders WHERE id = ?1", order), c.status_after);
        EXPECT_EQ(rows.text("SELECT closed_at IS NOT NULL FROM orders WHERE id = ?1", order),
                  c.status_after == "PAID" ? "1" : "0");
        if (table) {
            EXPECT_EQ(rows.text("SELECT needs_cleaning FROM dining_tables WHERE id = ?1", *table), c.table_flag_after);
        }
        EXPECT_EQ(rows.text("SELECT needs_cleaning FROM dining_tables WHERE id = ?1", untouched_table), "0");
    }
}

TEST_F(OrderStateTest, TheTableOfABill) {
    const auto table = rows.table("T1");
    EXPECT_EQ(*order_table_id(conn, rows.bill(kTonight, "OPEN", table)), table);
    // The call itself succeeds and holds an empty table id, both for a bill without a table and
    // for an id that doesn't exist.
    EXPECT_EQ(*order_table_id(conn, rows.bill()), std::nullopt);
    EXPECT_EQ(*order_table_id(conn, 999), std::nullopt);
}

}  // namespace
