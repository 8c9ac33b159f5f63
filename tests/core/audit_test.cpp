// Roles and the audit-log writer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/actor.hpp"
#include "core/audit.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {
namespace {

using server::Actor;
using server::Role;

// Reads the whole log, oldest row first, with each column as text and SQL NULL as "NULL". The
// tests index the columns in the order selected: 3 is entity_id, 4 user_id, 5 user_name and 6
// `at`.
std::vector<std::vector<std::string>> audit_rows(db::Connection& c) {
    std::vector<std::vector<std::string>> out;
    auto st = c.prepare("SELECT area, action, summary, entity_id, user_id, user_name, at FROM audit_log ORDER BY id");
    // Throwing fails the test; an empty result here would look like a log without rows.
    if (!st) throw std::runtime_error(st.error().debug());
    while (st->step().value_or(false)) {
        std::vector<std::string> row;
        for (int i = 0; i < 7; ++i) row.push_back(st->is_null(i) ? "NULL" : st->text(i));
        out.push_back(std::move(row));
    }
    return out;
}

TEST(Role, NumbersTextsAndParsing) {
    const std::vector<std::pair<Role, std::string>> roles = {
        {Role::ADMIN, "ADMIN"},   {Role::MANAGER, "MANAGER"},     {Role::CASHIER, "CASHIER"},
        {Role::WAITER, "WAITER"}, {Role::BARTENDER, "BARTENDER"}, {Role::KITCHEN, "KITCHEN"},
    };
    // The position in the list is the number expected of the role, so ADMIN must be 0 and KITCHEN
    // 5. Reordering either the list or the enum breaks this.
    for (std::size_t i = 0; i < roles.size(); ++i) {
        auto [role, text] = roles[i];
        EXPECT_EQ(static_cast<int>(role), static_cast<int>(i));
        EXPECT_EQ(server::role_name(role), text);
        EXPECT_EQ(server::parse_role(text), role);
        EXPECT_EQ(nlohmann::json(role), nlohmann::json(text));
        // ordered_json is a separate type from json, so the conversion has to work for both.
        EXPECT_EQ(nlohmann::ordered_json(role).dump(), "\"" + text + "\"");
    }
    // Parsing takes the exact text only: another case, a space or newline around it, or an empty
    // string gives no role.
    for (std::string bad : {"Admin", "admin", " ADMIN", "ADMIN ", "", "OWNER", "ADMIN\n"})
        EXPECT_EQ(server::parse_role(bad), std::nullopt) << "'" << bad << "'";
    EXPECT_LT(Role::ADMIN, Role::MANAGER);
    EXPECT_LT(Role::BARTENDER, Role::KITCHEN);
}

// Each test gets a fixture of its own, and so its own TestDb. c() may be used only once SetUp has
// filled `conn`.
class Audit : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = t.pool.get();
        // A fatal failure in SetUp keeps the test body from running, so no test reaches c() with
        // `conn` still null.
        ASSERT_TRUE(c);
        conn = std::make_unique<db::PooledConnection>(std::move(*c));
    }
    db::Connection& c() { return **conn; }

    // Declared before `conn`, so destroyed after it: the connection is given up while the pool
    // still exists.
    TestDb t;
    std::unique_ptr<db::PooledConnection> conn;
    Actor owner{1, "Owner", Role::ADMIN, false};
};

TEST_F(Audit, RowsOfASignedInPersonAndOfTheSystem) {
    ASSERT_TRUE(server::write_audit(c(), owner, "staff", "pin.change", "Changed their own PIN"));
    // The last argument is the entity's id. The row reads "7" here and "NULL" for the call above,
    // which leaves it out.
    ASSERT_TRUE(server::write_audit(c(), owner, "menu", "item.create", "Added \"Beer\" at Le 20.00", 7));
    ASSERT_TRUE(server::write_system_audit(c(), "Admin at the PC", "staff", "login.reset", "Reset the staff login"));
    auto rows = audit_rows(c());
    ASSERT_EQ(rows.size(), 3u);
    // Only the first six columns are compared, as the seventh is the time of writing and differs
    // from run to run.
    EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 6),
              (std::vector<std::string>{"staff", "pin.change", "Changed their own PIN", "NULL", "1", "Owner"}));
    EXPECT_EQ(std::vector<std::string>(rows[1].begin(), rows[1].begin() + 6),
              (std::vector<std::string>{"menu", "item.create", "Added \"Beer\" at Le 20.00", "7", "1", "Owner"}));
    EXPECT_EQ(std::vector<std::string>(rows[2].begin(), rows[2].begin() + 6),
              (std::vector<std::string>{"staff", "login.reset", "Reset the staff login", "NULL", "NULL",
                                        "Admin at the PC"}));
    // `at` is the database's UTC time with milliseconds.
    for (auto& r : rows) EXPECT_EQ(r[6].size(), 24u) << r[6];
}

// The row holds its own copy of the name beside the user's id. A rename leaves that copy alone,
// and deleting the user clears the id but not the name.
TEST_F(Audit, TheRowKeepsTheNameWhenTheUserChangesOrGoes) {
    ASSERT_TRUE(c().exec("INSERT INTO users (name, role, pin_hash) VALUES ('Ama', 'MANAGER', 'x')"));
    // The id is read before write_audit runs, since any later insert on this connection would
    // change last_insert_rowid().
    Actor ama{c().last_insert_rowid(), "Ama", Role::MANAGER, true};
    ASSERT_TRUE(server::write_audit(c(), ama, "floor", "table.rename", "Renamed T1 to Patio 1", 3));
    ASSERT_TRUE(c().exec("UPDATE users SET name = 'Ama K.' WHERE name = 'Ama'"));
    EXPECT_EQ(audit_rows(c())[0][5], "Ama");
    ASSERT_TRUE(c().exec("DELETE FROM users WHERE name = 'Ama K.'"));
    EXPECT_EQ(audit_rows(c())[0][4], "NULL");
    EXPECT_EQ(audit_rows(c())[0][5], "Ama");
}

// write_audit commits nothing itself: its row goes or stays with the transaction the caller opened
// on the same connection.
TEST_F(Audit, TheRowFollowsTheCallersTransaction) {
    {
        auto tx = db::Transaction::begin(c());
        ASSERT_TRUE(tx);
        ASSERT_TRUE(server::write_audit(c(), owner, "settings", "update", "Changed the venue name"));
    }  // rolled back
    EXPECT_TRUE(audit_rows(c()).empty());
    // The block above has ended the first transaction, which matters because SQLite does not nest
    // BEGIN on one connection.
    auto tx = db::Transaction::begin(c());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(server::write_audit(c(), owner, "settings", "update", "Changed the venue name"));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(audit_rows(c()).size(), 1u);
}

// A log that can't be written must not stop the work it describes: both writers report success,
// and the failure goes to the log as an error.
TEST_F(Audit, AMissingTableIsLoggedAndTheChangeGoesAhead) {
    ASSERT_TRUE(c().exec("DROP TABLE audit_log"));
    LogCapture log("tapfold_lib::server::audit");
    auto tx = db::Transaction::begin(c());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c().exec("UPDATE app_settings SET venue_name = 'Club Ama'"));
    auto r = server::write_audit(c(), owner, "settings", "update", "Changed the venue name");
    EXPECT_TRUE(r) << r.error().debug();
    auto s = server::write_system_audit(c(), "Admin at the PC", "staff", "login.reset", "Reset the staff login");
    EXPECT_TRUE(s) << s.error().debug();
    // The failed statements must leave the caller's transaction open, or the commit below would
    // have nothing to save.
    EXPECT_TRUE(c().in_transaction());
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(c().query_int("SELECT venue_name = 'Club Ama' FROM app_settings").value_or(0), 1);

    auto lines = log.lines();
    // Stops the test here if a line is missing, since the checks below index both.
    ASSERT_EQ(lines.size(), 2u) << log.dump();
    EXPECT_EQ(lines[0], "error tapfold_lib::server::audit: failed to write audit log (settings/update): no such table: audit_log");
    EXPECT_EQ(lines[1], "error tapfold_lib::server::audit: failed to write audit log (staff/login.reset): no such table: audit_log");
}

TEST_F(Audit, AFailedInsertOutsideATransactionIsOnlyLogged) {
    // RAISE(ABORT) undoes the failing statement alone. As a TEMP trigger it belongs to this
    // connection and goes when the connection closes.
    ASSERT_TRUE(c().exec(
        "CREATE TEMP TRIGGER audit_refused BEFORE INSERT ON main.audit_log BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    LogCapture log("tapfold_lib::server::audit");
    auto r = server::write_audit(c(), owner, "staff", "pin.change", "Changed their own PIN");
    EXPECT_TRUE(r);
    EXPECT_EQ(log.count("failed to write audit log (staff/pin.change): refused"), 1u) << log.dump();
}

TEST_F(Audit, AnInsertThatRolledTheCallersTransactionBackFailsTheCaller) {
    // The engine may roll the whole transaction back while failing a statement (a full disk, an
    // I/O error); RAISE(ROLLBACK) does the same on purpose.
    ASSERT_TRUE(c().exec(
        "CREATE TEMP TRIGGER audit_rolls_back BEFORE INSERT ON main.audit_log "
        "BEGIN SELECT RAISE(ROLLBACK, 'disk trouble'); END;"));
    LogCapture log("tapfold_lib::server::audit");
    {
        auto tx = db::Transaction::begin(c());
        ASSERT_TRUE(tx);
        // This change is lost when the trigger rolls back, which is why write_audit must fail
        // here: on success the caller would carry on as if the venue name had been saved.
        ASSERT_TRUE(c().exec("UPDATE app_settings SET venue_name = 'Club Ama'"));
        auto r = server::write_audit(c(), owner, "settings", "update", "Changed the venue name");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Error::Kind::Internal);
        EXPECT_EQ(r.error().status(), 500u);
        EXPECT_FALSE(c().in_transaction());
        auto s = server::write_system_audit(c(), "Admin at the PC", "staff", "login.reset", "x");
        EXPECT_TRUE(s);  // no transaction to lose: only logged
    }
    // The old name is back, so the update went with the transaction. value_or(0) makes a failed
    // query fail the check too.
    EXPECT_EQ(c().query_int("SELECT venue_name = 'Tapfold' FROM app_settings").value_or(0), 1);
    // The count is 1 although two writes failed, as the second one's line would name
    // staff/login.reset.
    EXPECT_EQ(log.count("failed to write audit log (settings/update): disk trouble"), 1u) << log.dump();
}

}  // namespace
}  // namespace tapfold::test
