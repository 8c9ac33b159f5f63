/*
 * Reads the settings row straight from a test database with read_settings and checks how stored
 * values become a record. The first test pins the defaults and the JSON that to_json makes of
 * them, the second shows which unusual but usable values are accepted, and the third shows that
 * one unusable value fails the whole read. Edits are made with plain SQL on the same connection
 * that is then read.
 */
#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using server::api::read_settings;
using server::api::to_json;

namespace {

// Compares the serialised text, so a new column default, a moved key or a changed number format
// fails here.
TEST(ReadSettings, NewDatabaseGivesTheDefaultsInKeyOrder) {
    test::TestDb db;
    auto conn = db.pool.get();
    ASSERT_TRUE(conn);
    auto s = read_settings(**conn);
    ASSERT_TRUE(s) << s.error().debug();
    EXPECT_EQ(to_json(*s).dump(),
              R"({"venueName":"Tapfold","tagline":"","address":"","phone":"","email":"","currency":"Le",)"
              R"("taxEnabled":false,"taxRate":15.0,"taxLabel":"GST","pricesIncludeTax":true,)"
              R"("serviceChargeEnabled":false,"serviceChargeRate":10.0,"dayCutoff":"06:00",)"
              R"("waitersTakePayment":false,"receiptNote":"Thank you, come again!","usdEnabled":false,)"
              R"("doorFee":0.0,"ownerWhatsapp":""})");
}

TEST(ReadSettings, StorageClassesFollowTheRecord) {
    test::TestDb db;
    auto conn = db.pool.get();
    ASSERT_TRUE(conn);
    // Any non-zero integer is true; an integer in a REAL column reads as the same number.
    ASSERT_TRUE((*conn)->exec("UPDATE app_settings SET tax_enabled = 2, usd_enabled = -1"));
    ASSERT_TRUE((*conn)->exec("UPDATE app_settings SET tax_rate = CAST(15 AS INTEGER), door_fee = 2500"));
    auto s = read_settings(**conn);
    ASSERT_TRUE(s) << s.error().debug();
    // The stored values are 2 and -1, so a comparison with 1 would get both wrong.
    EXPECT_TRUE(s->tax_enabled);
    EXPECT_TRUE(s->usd_enabled);
    EXPECT_EQ(s->tax_rate, 15.0);
    EXPECT_EQ(s->door_fee, 2500.0);
}

// The read is all or nothing: no record with a default in place of the bad column comes back. A
// missing row gives the same kind of error.
TEST(ReadSettings, AValueOfTheWrongKindFailsTheWholeRead) {
    // SQLite lets most columns hold a value of another type, so these edits succeed and the reader
    // has to notice. X'00' is a blob, and 1.5 is no integer. In X'C328' the byte C3 opens a
    // two-byte character, but 28 can't continue one.
    const std::vector<std::string> edits = {
        "UPDATE app_settings SET door_fee = 'free'",
        "UPDATE app_settings SET tax_enabled = 'yes'",
        "UPDATE app_settings SET tax_enabled = 1.5",
        "UPDATE app_settings SET venue_name = X'00'",
        "UPDATE app_settings SET owner_whatsapp = CAST(X'C328' AS TEXT)",  // not UTF-8
        "DELETE FROM app_settings",
    };
    test::TestDb db;
    auto conn = db.pool.get();
    ASSERT_TRUE(conn);
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit);
        // Each edit is rolled back before the next one.
        auto tx = db::Transaction::begin(**conn);
        ASSERT_TRUE(tx);
        ASSERT_TRUE((*conn)->exec(edit));
        // Uses the connection that holds the open transaction, so it sees the edit although
        // nothing was committed.
        auto s = read_settings(**conn);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, Error::Kind::Db);
    }
    // The last edit deleted the row, so a successful read here shows that the rollbacks really
    // restored the table.
    EXPECT_TRUE(read_settings(**conn));
}

}  // namespace
