// The schema on a first start, and a second start changing nothing.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "db_test_util.hpp"
#include "expected_schema.hpp"
#include "pin_hash.hpp"
#include "support/log_capture.hpp"
#include "support/pin_hash_cost.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {
namespace {

// Both directions are checked: an object missing from the database and one missing from the
// expected lists each fail the test. A schema change therefore needs its entry in kTables,
// kIndexes or kTriggers.
TEST(Schema, FirstStartCreatesEveryTableIndexTriggerAndTheView) {
    TestDb t;
    auto c = t.pool.get();
    ASSERT_TRUE(c);

    // Exactly these objects, nothing more (sqlite_* and automatic indexes aside).
    std::set<std::string> expected;
    // Type and name are joined into one string, so an index that carries the name of an expected
    // table does not count as that table.
    for (auto& [name, _] : kTables) expected.insert("table " + name);
    for (auto& i : kIndexes) expected.insert("index " + i.name);
    for (auto& [name, _] : kTriggers) expected.insert("trigger " + name);
    expected.insert("view drawer_money");
    std::set<std::string> actual;
    for (auto& r : rows(**c, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"))
        actual.insert(r[0] + " " + r[1]);
    EXPECT_EQ(actual, expected);

    for (auto& [table, columns] : kTables) {
        SCOPED_TRACE(table);
        // Ordered by cid, so the columns must also stand in the listed order, not merely exist.
        EXPECT_EQ(column(**c, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"), columns);
    }
    for (auto& i : kIndexes) {
        SCOPED_TRACE(i.name);
        auto table = column(**c, "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = '" + i.name + "'");
        // Ends the test here when the index is missing, because table[0] is read below.
        ASSERT_EQ(table.size(), 1u);
        auto cols = column(**c, "SELECT name FROM pragma_index_info('" + i.name + "') ORDER BY seqno");
        // Builds the form used in the expected list, for example t(a,b) for an index on columns a
        // and b of table t. Column order counts, as it decides which queries an index can serve.
        EXPECT_EQ(table[0] + "(" + join(cols, ",") + ")", i.on);
        auto unique = column(**c, "SELECT \"unique\" FROM pragma_index_list('" + table[0] + "') WHERE name = '" +
                                      i.name + "'");
        EXPECT_EQ(unique, std::vector<std::string>{i.unique ? "1" : "0"});
        const auto sql = column(**c, "SELECT sql FROM sqlite_master WHERE name = '" + i.name + "'");
        ASSERT_EQ(sql.size(), 1u);
        // The condition of a partial index can be read only from its SQL text. The 7 skips the
        // length of " WHERE "; an index without a condition compares as an empty string.
        const auto where = sql[0].find(" WHERE ");
        EXPECT_EQ(where == std::string::npos ? "" : sql[0].substr(where + 7), i.where);
    }
    for (auto& [name, table] : kTriggers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(column(**c, "SELECT tbl_name FROM sqlite_master WHERE type = 'trigger' AND name = '" + name + "'"),
                  std::vector<std::string>{table});
    }
    EXPECT_EQ(column(**c, "SELECT name FROM pragma_table_info('drawer_money') ORDER BY cid"), kDrawerMoneyColumns);
}

TEST(Schema, FirstStartSeedsSettingsStockLocationsStationsAreasAndTheMarker) {
    TestDb t;
    auto c = t.pool.get();
    ASSERT_TRUE(c);
    EXPECT_EQ(rows(**c, "SELECT id, venue_name, currency, tax_rate, tax_label, service_charge_rate, day_cutoff, "
                        "prices_include_tax, receipt_note, usd_enabled, door_fee FROM app_settings"),
              (Rows{{"singleton", "Tapfold", "Le", "15.0", "GST", "10.0", "06:00", "1", "Thank you, come again!", "0",
                     "0.0"}}));
    // These ids are what stock_location_id of the stations refers to in the next check.
    EXPECT_EQ(rows(**c, "SELECT id, name, kind, active FROM stock_locations ORDER BY id"),
              (Rows{{"1", "Store", "STORE", "1"}, {"2", "Bar", "BAR", "1"}, {"3", "Kitchen", "KITCHEN", "1"}}));
    // The one-time fill: Kitchen and Grill draw on the Kitchen location, Bar on the Bar.
    EXPECT_EQ(rows(**c, "SELECT id, name, kind, active, printer, stock_location_id FROM stations ORDER BY id"),
              (Rows{{"1", "Kitchen", "KITCHEN", "1", "", "3"},
                    {"2", "Bar", "BAR", "1", "", "2"},
                    {"3", "Grill", "GRILL", "1", "", "3"}}));
    EXPECT_EQ(rows(**c, "SELECT id, name, sort, bar_id, active FROM areas ORDER BY id"),
              (Rows{{"1", "Indoor", "1", "NULL", "1"}, {"2", "Terrace", "2", "NULL", "1"}, {"3", "VIP", "3", "NULL", "1"}}));
    // The marker records that the one-time fill of the stations has run, so later starts leave the
    // stations alone.
    EXPECT_EQ(rows(**c, "SELECT name, value FROM counters"), (Rows{{"setup.stations_stock", "1"}}));
    for (auto t2 : {"app_background", "app_crest", "app_security", "audit_log", "orders", "order_items", "payments",
                    "hub_notices", "hub_settings", "hub_outbox"})
        EXPECT_EQ(column(**c, std::string("SELECT count(*) FROM ") + t2), std::vector<std::string>{"0"}) << t2;
}

// Works on a RawDb and runs both steps by hand, because the log capture has to be in place before
// the Owner is created.
TEST(Schema, FirstStartCreatesTheOwnerWithoutLoggingThePin) {
    const RealPinHashCost real_cost;  // the stored string's costs are checked
    LogCapture log("tapfold_lib::db");
    RawDb t;
    ASSERT_TRUE(db::run_migrations(t.pool));
    ASSERT_TRUE(db::bootstrap_owner(t.pool));
    auto c = t.pool.get();
    ASSERT_TRUE(c);
    auto users = rows(**c, "SELECT id, name, role, can_edit_prices, active, pin_hash FROM users");
    // Must hold before users[0] is read.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0][0], "1");
    EXPECT_EQ(users[0][1], "Owner");
    EXPECT_EQ(users[0][2], "ADMIN");
    EXPECT_EQ(users[0][3], "0");
    EXPECT_EQ(users[0][4], "1");
    const std::string& hash = users[0][5];
    // The prefix checked below takes 31 of the 97 characters and leaves 66 for the salt, a
    // separator and the hash. A change of the costs or of either length shows up here.
    EXPECT_EQ(hash.size(), 97u);
    EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
    EXPECT_TRUE(server::verify_pin(db::initial_owner_pin(), hash));

    // Creating the Owner must give exactly one warning that names the account, and no captured
    // line of whatever level may contain the PIN.
    std::size_t warnings = 0;
    for (auto& l : log.lines()) {
        EXPECT_EQ(l.find(db::initial_owner_pin()), std::string::npos) << l;
        if (l.starts_with("warning ") && l.find("Owner") != std::string::npos) ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << log.dump();
}

TEST(Schema, SecondStartChangesNothing) {
    TestDb t;
    auto c = t.conn();
    // TestDb has already been through the first start, so this dump is the state that the second
    // start must keep.
    auto before = dump_database(*c);
    auto tables_before = column(*c, "SELECT count(*) FROM sqlite_master");
    // Opened only now, so the lines of the first start are not in it and a single line from the
    // second start fails the test.
    LogCapture log("tapfold_lib::db");
    ASSERT_TRUE(db::run_migrations(t.pool));
    ASSERT_TRUE(db::bootstrap_owner(t.pool));
    EXPECT_EQ(dump_database(*c), before);
    EXPECT_EQ(column(*c, "SELECT count(*) FROM sqlite_master"), tables_before);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(Schema, LaterStartsAddNoSeedAndDoNotRefillAClearedStockLocation) {
    TestDb t;
    auto c = t.conn();
    // Each edit would expose a different mistake. The emptied link would be filled again if the
    // marker were ignored, as the Kitchen location is still active. The new names leave 'Store'
    // and 'Indoor' free, so seeding by name would add those rows again.
    exec_ok(*c,
            "UPDATE stations SET name = 'Hot kitchen', stock_location_id = NULL WHERE id = 1;"
            "UPDATE stock_locations SET name = 'Main store' WHERE id = 1;"
            "UPDATE areas SET name = 'Inside' WHERE id = 1;");
    ASSERT_TRUE(db::run_migrations(t.pool));
    EXPECT_EQ(rows(*c, "SELECT id, name, stock_location_id FROM stations ORDER BY id"),
              (Rows{{"1", "Hot kitchen", "NULL"}, {"2", "Bar", "2"}, {"3", "Grill", "3"}}));
    EXPECT_EQ(column(*c, "SELECT name FROM stock_locations ORDER BY id"),
              (std::vector<std::string>{"Main store", "Bar", "Kitchen"}));
    EXPECT_EQ(column(*c, "SELECT name FROM areas ORDER BY id"), (std::vector<std::string>{"Inside", "Terrace", "VIP"}));
}

TEST(Schema, StationWithoutAMatchingActiveLocationKeepsNull) {
    // A database whose stations exist before the marker (an older one): an OTHER station takes
    // the first active BAR location; with the BAR location inactive, nothing.
    RawDb raw;
    auto c = raw.conn();
    // Both tables are made by hand in an older shape: stations has neither printer nor
    // stock_location_id, and the migrations must add them to the existing rows. The locations get
    // ids 1 to 4 in the order given, so Back bar, id 3, is the first active BAR. Pass and Bar both
    // take it, and Grill stays NULL because there is no KITCHEN location.
    exec_ok(*c,
            "CREATE TABLE stock_locations (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
            "kind TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1);"
            "INSERT INTO stock_locations (name, kind, active) VALUES ('Old bar', 'BAR', 0), ('Store', 'STORE', 1), "
            "('Back bar', 'BAR', 1), ('Front bar', 'BAR', 1);"
            "CREATE TABLE stations (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, kind TEXT NOT NULL, "
            "active INTEGER NOT NULL DEFAULT 1);"
            "INSERT INTO stations (name, kind) VALUES ('Pass', 'OTHER'), ('Grill', 'GRILL'), ('Bar', 'BAR');");
    ASSERT_TRUE(db::run_migrations(raw.pool));
    EXPECT_EQ(rows(*c, "SELECT name, printer, stock_location_id FROM stations ORDER BY id"),
              (Rows{{"Pass", "", "3"}, {"Grill", "", "NULL"}, {"Bar", "", "3"}}));
}

TEST(Schema, NoOwnerWhenTheOnlyUserIsInactive) {
    RawDb raw;
    ASSERT_TRUE(db::run_migrations(raw.pool));
    auto c = raw.conn();
    exec_ok(*c, "INSERT INTO users (name, role, pin_hash, active) VALUES ('Ama', 'CASHIER', 'x', 0)");
    // Any user row, even an inactive one, keeps the Owner from being created, and the call still
    // reports success.
    ASSERT_TRUE(db::bootstrap_owner(raw.pool));
    EXPECT_EQ(rows(*c, "SELECT name, role, active FROM users"), (Rows{{"Ama", "CASHIER", "0"}}));
}

TEST(Schema, ScriptsRunTwiceInARowChangeNothingTheSecondTime) {
    RawDb raw;
    auto c = raw.conn();
    std::string after_first;
    // The scripts are run directly, without run_migrations around them, so each has to cope with
    // finding its own objects already there. The dump after the first round is the reference for
    // the second.
    for (int i = 0; i < 2; ++i) {
        exec_ok(*c, db::schema_script());
        exec_ok(*c, db::hub_schema_script());
        exec_ok(*c, db::hub_outbox_statement());
        if (i == 0) after_first = dump_database(*c);
    }
    EXPECT_EQ(dump_database(*c), after_first);
}

}  // namespace
}  // namespace tapfold::test
