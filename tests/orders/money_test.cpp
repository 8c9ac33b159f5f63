/*
 * Checks the two gates that money passes before it is taken: check_tender, which turns what the
 * guest hands over into leones, and require_open_drawer, which finds the shift the money goes
 * into. Each test changes settings, rates or shifts step by step and asks again, so the order of
 * its statements matters.
 */
#include <gtest/gtest.h>

#include "bill_rows.hpp"
#include "orders/money.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using namespace tapfold::test;

namespace {

class MoneyTest : public ::testing::Test {
protected:
    // The clock is set before the database is made, and conn refers into rows, so it must come
    // after it.
    FakeWallClock clock{tonight_at_nine()};
    TestDb db;
    BillRows rows{db.conn()};
    db::Connection& conn = rows.conn();
    server::Actor owner{1, "Owner", server::Role::ADMIN};
};

TEST_F(MoneyTest, ADollarTenderTakesTonightsRateAndALeoneTenderReadsNothing) {
    const MoneyIn ten_dollars{.method = "CASH", .currency = "USD", .tendered_usd = 10};
    // Last night's rate does not count tonight.
    rows.sql("INSERT INTO exchange_rates (business_day, rate) VALUES ('2025-02-28', 20)");
    // Dollars are switched on first, so that the refusal below can only be about the missing rate.
    rows.sql("UPDATE app_settings SET usd_enabled = 1");
    EXPECT_EQ(refusal(check_tender(conn, ten_dollars, 500, false)),
              "bad request: a manager sets tonight's dollar rate first");
    rows.sql("INSERT INTO exchange_rates (business_day, rate) VALUES (?1, 25)", kTonight);
    auto t = check_tender(conn, ten_dollars, 500, false);
    ASSERT_TRUE(t) << t.error().display();
    // 10 dollars at tonight's 25 make 250 leones; last night's 20 would have made 200.
    EXPECT_EQ(t->amount, 250);
    EXPECT_EQ(t->rate, 25);
    rows.sql("UPDATE app_settings SET usd_enabled = 0");
    EXPECT_EQ(refusal(check_tender(conn, ten_dollars, 500, false)), "bad request: dollars aren't switched on in Settings");

    // Leones need neither the settings nor a rate: a broken settings row goes unread.
    rows.sql("DELETE FROM app_settings");
    EXPECT_EQ(refusal(check_tender(conn, {.method = "CASH", .amount = 100}, 500, false)), "no refusal");
}

TEST_F(MoneyTest, MoneyIsOnlyTakenIntoTheCallersOpenDrawer) {
    const std::string none = "bad request: open your drawer first — a manager starts it with your float";
    EXPECT_EQ(refusal(require_open_drawer(conn, owner)), none);
    rows.sql("INSERT INTO shifts (user_id, business_day, status) VALUES (1, ?1, 'CLOSED')", kTonight);
    EXPECT_EQ(refusal(require_open_drawer(conn, owner)), none);
    // The third near miss: a drawer is open tonight, but it is another user's.
    const auto other = rows.sql("INSERT INTO users (name, pin_hash, role) VALUES ('Ama', 'x', 'CASHIER')");
    rows.sql("INSERT INTO shifts (user_id, business_day) VALUES (?1, ?2)", other, kTonight);
    EXPECT_EQ(refusal(require_open_drawer(conn, owner)), none);

    const auto mine = rows.sql("INSERT INTO shifts (user_id, business_day, bar_id) VALUES (1, ?1, 2)", kTonight);
    auto d = require_open_drawer(conn, owner);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(d->shift_id, mine);
    // The bar comes from the shift row, which was opened at bar 2.
    EXPECT_EQ(d->bar_id, 2);
}

}  // namespace
