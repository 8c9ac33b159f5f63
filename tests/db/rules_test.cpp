// The rules the schema keeps inside the database: never-delete and never-rewrite triggers with
// their exact messages, the CHECK clauses, foreign keys and the drawer_money view.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "db_test_util.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {
namespace {

// One of everything that the triggers guard, on business day 2025-03-01, all by the Owner (id 1).
constexpr std::string_view kFixture = R"sql(
INSERT INTO menu_categories (name, station_id) VALUES ('Drinks', 2);
INSERT INTO menu_items (category_id, name, price) VALUES (1, 'Beer', 20);
INSERT INTO orders (order_no, kind, business_day, opened_by) VALUES (1, 'TABLE', '2025-03-01', 1);
INSERT INTO orders (order_no, kind, business_day) VALUES (2, 'TAB', '2025-03-01');
INSERT INTO tickets (ticket_no, order_id, station_id, business_day) VALUES (1, 1, 2, '2025-03-01');
INSERT INTO order_items (order_id, menu_item_id, name, station_id, quantity, unit_price, business_day, added_by)
    VALUES (1, 1, 'Beer', 2, 2, 20, '2025-03-01', 1);
INSERT INTO shifts (user_id, business_day) VALUES (1, '2025-03-01');
INSERT INTO payments (receipt_no, order_id, method, amount, business_day, shift_id, taken_by)
    VALUES (1, 1, 'CASH', 40, '2025-03-01', 1, 1), (2, 1, 'CARD', 10, '2025-03-01', 1, 1);
INSERT INTO cash_counts (shift_id, method, expected, counted) VALUES (1, 'CASH', 40, 40);
INSERT INTO cash_counts_usd (shift_id, expected, counted) VALUES (1, 0, 0);
INSERT INTO day_closes (business_day, z_no, report) VALUES ('2025-03-01', 1, 'Z 1');
INSERT INTO stock_items (name, base_unit) VALUES ('Beer bottle', 'bottle');
INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, order_item_id, business_day)
    VALUES (1, 2, 'SALE', -2, 1, '2025-03-01');
INSERT INTO stock_counts (count_no, location_id, business_day) VALUES (1, 2, '2025-03-01');
INSERT INTO stock_count_lines (count_id, stock_item_id, expected, counted, unit_cost) VALUES (1, 1, 10, 9, 1.5);
INSERT INTO reservations (name, res_date) VALUES ('Ama', '2025-03-01');
INSERT INTO deposits (receipt_no, reservation_id, method, amount, business_day, shift_id)
    VALUES (3, 1, 'CASH', 100, '2025-03-01', 1), (4, 1, 'CASH', 50, '2025-03-01', 1);
INSERT INTO door_entries (business_day, people, fee, method, amount, shift_id)
    VALUES ('2025-03-01', 2, 50, 'CASH', 100, 1), ('2025-03-01', 1, 50, 'CASH', 50, 1);
)sql";

// gtest builds a new object of this class for each test, so every test starts from its own
// database with the seed rows and kFixture. The ids written into the statements below depend on
// that: the first row put into an empty table gets id 1, so the beer is menu item 1, its bill is
// order 1 and the card payment is payment 2. Adding or reordering rows in kFixture shifts those
// numbers in several tests at once.
class SchemaRules : public ::testing::Test {
protected:
    // A failed ASSERT in here makes gtest skip the test body, so c() is not reached while conn is
    // still empty.
    void SetUp() override {
        auto c = t.pool.get();
        ASSERT_TRUE(c);
        // One connection is kept for the whole test, so a savepoint opened by one call is still
        // open for the next.
        conn = std::make_unique<db::PooledConnection>(std::move(*c));
        exec_ok(**conn, kFixture);
    }
    db::Connection& c() { return **conn; }

    // Declared before conn because members are destroyed in reverse order: the connection has to
    // go before the pool it came from.
    TestDb t;
    std::unique_ptr<db::PooledConnection> conn;
};

// A statement that must fail and the whole text it must fail with. The text is compared for
// equality, so a changed word in a trigger's message has to be changed here too.
struct Refusal {
    std::string sql;
    std::string message;
};

// Takes a dump, runs the statement and takes another dump. The error must be a database error with
// the exact text, a trigger must have raised it, and the two dumps must be equal.
void expect_refused(db::Connection& c, const Refusal& r) {
    SCOPED_TRACE(r.sql);
    auto before = dump_database(c);
    auto res = c.exec(r.sql);
    // ASSERT returns from this helper only, so the caller's loop goes on with its next case. It
    // also keeps the checks below from asking a successful result for its error.
    ASSERT_FALSE(res) << "was allowed";
    EXPECT_EQ(res.error().kind, Error::Kind::Db);
    EXPECT_EQ(res.error().text, r.message);
    // The extended code tells a trigger's RAISE apart from a CHECK, UNIQUE or foreign key failure,
    // which all share the primary code SQLITE_CONSTRAINT.
    EXPECT_EQ(res.error().db.extended_code, SQLITE_CONSTRAINT_TRIGGER);
    EXPECT_EQ(dump_database(c), before) << "a refused statement changed something";
}

// Gives one statement per column, for example UPDATE payments SET amount = amount WHERE id = 1.
// Columns are tried one at a time so that a column dropped from a trigger's list shows up as a
// statement that was allowed; in one joint SET list the other columns would still fire the trigger
// and hide it. Setting a column to its own value keeps CHECK clauses and foreign keys out of the
// result.
std::vector<Refusal> rewrites(std::string_view table, std::string_view where, const std::vector<std::string>& columns,
                              std::string_view message) {
    std::vector<Refusal> out;
    for (auto& col : columns)
        out.push_back({"UPDATE " + std::string(table) + " SET " + col + " = " + col + " WHERE " + std::string(where),
                       std::string(message)});
    return out;
}

TEST_F(SchemaRules, NeverDeletedAndNeverRewrittenWithTheirMessages) {
    // Row triggers fire per affected row, so a statement that matches no row would succeed without
    // testing anything. That is why kFixture puts at least one row into each table named here.
    std::vector<Refusal> cases = {
        {"DELETE FROM order_items", "order items are never deleted - void them instead"},
        {"DELETE FROM payments WHERE id = 1", "payments are never deleted - void them instead"},
        {"UPDATE cash_counts SET counted = 41", "a cash count is final"},
        {"UPDATE cash_counts SET counted = counted", "a cash count is final"},
        {"DELETE FROM cash_counts", "a cash count is final"},
        {"UPDATE day_closes SET report = 'changed'", "a closed day stays closed"},
        {"DELETE FROM day_closes", "a closed day stays closed"},
        {"UPDATE stock_moves SET note = 'oops'", "stock movements cannot be changed - record a correction instead"},
        {"DELETE FROM stock_moves", "stock movements are never deleted - record a correction instead"},
        {"UPDATE stock_count_lines SET counted = 10", "a stock count is final"},
        {"DELETE FROM stock_count_lines", "a stock count is final"},
        {"DELETE FROM deposits WHERE id = 1", "deposits are never deleted - void them instead"},
        {"DELETE FROM door_entries WHERE id = 1", "door entries are never deleted - void them instead"},
        {"UPDATE cash_counts_usd SET counted = 1", "a cash count is final"},
        {"DELETE FROM cash_counts_usd", "a cash count is final"},
    };
    auto add = [&](std::vector<Refusal> more) { cases.insert(cases.end(), more.begin(), more.end()); };
    // A BEFORE UPDATE OF trigger fires when the SET list names the column, even to its own value.
    add(rewrites("order_items", "id = 1",
                 {"order_id", "kind", "menu_item_id", "name", "quantity", "unit_price", "modifiers", "voids_item_id",
                  "void_reason", "approved_by", "added_by", "added_at", "business_day", "moved_to_order_id",
                  "moved_from_item_id"},
                 "order items cannot be changed once sent - void them instead"));
    // The columns left out are those that may still change. For payments, deposits and door
    // entries these are voided, void_reason, voided_by and voided_at, which the next two tests
    // cover.
    add(rewrites("payments", "id = 1",
                 {"receipt_no", "order_id", "method", "amount", "tendered", "change_given", "reference", "taken_by",
                  "taken_at", "business_day", "shift_id", "currency", "fx_tendered", "fx_change", "rate", "bar_id",
                  "deposit_id"},
                 "payments cannot be changed - void them instead"));
    add(rewrites("deposits", "id = 1",
                 {"receipt_no", "reservation_id", "event_id", "method", "currency", "amount", "tendered",
                  "change_given", "fx_tendered", "fx_change", "rate", "reference", "shift_id", "bar_id", "taken_by",
                  "taken_at", "business_day"},
                 "deposits cannot be changed - void them instead"));
    add(rewrites("door_entries", "id = 1",
                 {"business_day", "event_id", "people", "fee", "method", "currency", "amount", "tendered",
                  "change_given", "fx_tendered", "fx_change", "rate", "reference", "shift_id", "bar_id", "taken_by",
                  "taken_at"},
                 "door entries cannot be changed - void them instead"));
    // The cases share one database and the same few rows. This works because a refused statement
    // changes nothing; a DELETE that went through would take away rows that later cases need, so
    // the first failure in the output is the one to trust.
    for (const auto& r : cases) expect_refused(c(), r);
}

// The counterpart of the test above: it fails when a trigger guards one column too many. Station,
// ticket and user 1 exist, so foreign keys cannot be the reason for a refusal. The void updates
// leave out the voided column itself, which has its own rule in the next test.
TEST_F(SchemaRules, TheColumnsThatMayChangeDo) {
    // Station progress of an order item, and a void's own columns.
    for (std::string sql : {
             "UPDATE order_items SET station_id = 1, note = 'no ice', status = 'PREPARING', ticket_id = 1, "
             "started_at = 'a', ready_at = 'b', served_at = 'c' WHERE id = 1",
             "UPDATE payments SET void_reason = 'x', voided_by = 1, voided_at = 'now' WHERE id = 1",
             "UPDATE deposits SET void_reason = 'x', voided_by = 1, voided_at = 'now' WHERE id = 1",
             "UPDATE door_entries SET void_reason = 'x', voided_by = 1, voided_at = 'now' WHERE id = 1",
             "UPDATE shifts SET status = 'CLOSED', note = 'counted'",
         }) {
        auto r = c().exec(sql);
        // The text after << is built only when the check fails, so error() is not called on a
        // success.
        EXPECT_TRUE(r) << sql << ": " << r.error().debug();
    }
}

// The message travels with the table because payments word it differently from the other two.
struct VoidCase {
    std::string table;
    std::string message;
};

// The rule depends on the value already stored. Once voided is 1, an update that names the column
// is refused; while it is 0, even setting it to 0 again goes through. Row 2 of each table is
// voided and row 1 is left as it was, which shows both sides.
TEST_F(SchemaRules, AVoidWorksOnceAndIsFinal) {
    for (const VoidCase& v : {VoidCase{"payments", "a voided payment stays voided"}, VoidCase{"deposits", "a void is final"},
                              VoidCase{"door_entries", "a void is final"}}) {
        SCOPED_TRACE(v.table);
        exec_ok(c(), "UPDATE " + v.table + " SET voided = 1, void_reason = 'wrong', voided_by = 1 WHERE id = 2");
        // Any later update that names voided is refused, even one that sets it to 1 again.
        expect_refused(c(), {"UPDATE " + v.table + " SET voided = 1 WHERE id = 2", v.message});
        // Taking a void back is refused with the same text as repeating it.
        expect_refused(c(), {"UPDATE " + v.table + " SET voided = 0 WHERE id = 2", v.message});
        // The row that is not voided can still be voided.
        exec_ok(c(), "UPDATE " + v.table + " SET voided = 0 WHERE id = 1");
    }
}

// One statement, or several joined by semicolons, and whether the schema must accept it. The label
// is what a failure message shows.
struct CheckCase {
    std::string what;
    std::string sql;
    bool allowed;
};

TEST_F(SchemaRules, TableChecksUniqueNamesAndPartialIndex) {
    // The order matters, since accepted rows stay for the cases after them: the unit 'case' with
    // factor 24 is stored, so 'case' with factor 12 meets a name that is taken. Several refused
    // rows differ from an accepted one in a single point, so that point decides. A VOID with
    // reason 'spilt' and no approver fails, and the same row with approved_by = 1 goes in; a MOVE
    // to order 2 fails with quantity 1 and goes in with -1. Receipt numbers are new ones, so a
    // repeated number cannot cause the refusal.
    const std::vector<CheckCase> cases = {
        {"ITEM with quantity 0",
         "INSERT INTO order_items (order_id, name, quantity, unit_price, business_day) VALUES (1, 'x', 0, 1, 'd')", false},
        {"ITEM that voids something",
         "INSERT INTO order_items (order_id, name, quantity, unit_price, business_day, voids_item_id) "
         "VALUES (1, 'x', 1, 1, 'd', 1)",
         false},
        {"VOID without a reason",
         "INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, approved_by) "
         "VALUES (1, 'VOID', 'x', -1, 1, 'd', 1, 1)",
         false},
        {"VOID without an approver",
         "INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, void_reason) "
         "VALUES (1, 'VOID', 'x', -1, 1, 'd', 1, 'spilt')",
         false},
        {"VOID with reason and approver",
         "INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, void_reason, "
         "approved_by) VALUES (1, 'VOID', 'x', -1, 1, 'd', 1, 'spilt', 1)",
         true},
        {"MOVE without moved_to_order_id",
         "INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id) "
         "VALUES (1, 'MOVE', 'x', -1, 1, 'd', 1)",
         false},
        {"MOVE with positive quantity",
         "INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
         "moved_to_order_id) VALUES (1, 'MOVE', 'x', 1, 1, 'd', 1, 2)",
         false},
        {"MOVE to another bill",
         "INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
         "moved_to_order_id) VALUES (1, 'MOVE', 'x', -1, 1, 'd', 1, 2)",
         true},
        {"second open shift of one user", "INSERT INTO shifts (user_id, business_day) VALUES (1, '2025-03-02')", false},
        {"deposit for booking and event",
         "INSERT INTO events (name, event_date) VALUES ('Karaoke', '2025-03-01');"
         "INSERT INTO deposits (receipt_no, reservation_id, event_id, method, amount, business_day) "
         "VALUES (10, 1, 1, 'CASH', 1, 'd')",
         false},
        {"deposit for neither",
         "INSERT INTO deposits (receipt_no, method, amount, business_day) VALUES (11, 'CASH', 1, 'd')", false},
        {"FREE gate entry with an amount",
         "INSERT INTO door_entries (business_day, people, fee, method, amount) VALUES ('d', 1, 0, 'FREE', 5)", false},
        {"paid gate entry of 0",
         "INSERT INTO door_entries (business_day, people, fee, method, amount) VALUES ('d', 1, 0, 'CASH', 0)", false},
        {"FREE gate entry of 0",
         "INSERT INTO door_entries (business_day, people, fee, method, amount) VALUES ('d', 1, 0, 'FREE', 0)", true},
        {"transfer to the same location",
         "INSERT INTO stock_transfers (transfer_no, from_location_id, to_location_id, business_day) VALUES (1, 2, 2, 'd')",
         false},
        {"stock movement of 0",
         "INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day) VALUES (1, 1, 'WASTE', 0, 'd')",
         false},
        {"unit factor 1", "INSERT INTO stock_units (stock_item_id, name, factor) VALUES (1, 'single', 1)", false},
        {"unit factor 24", "INSERT INTO stock_units (stock_item_id, name, factor) VALUES (1, 'case', 24)", true},
        {"same unit name twice", "INSERT INTO stock_units (stock_item_id, name, factor) VALUES (1, 'case', 12)", false},
        {"same user name twice", "INSERT INTO users (name, role, pin_hash) VALUES ('Owner', 'ADMIN', 'x')", false},
        {"role in lower case", "INSERT INTO users (name, role, pin_hash) VALUES ('Kofi', 'admin', 'x')", false},
        {"negative price", "INSERT INTO menu_items (category_id, name, price) VALUES (1, 'Free beer', -1)", false},
        {"payment of 0",
         "INSERT INTO payments (receipt_no, order_id, method, amount, business_day) VALUES (20, 1, 'CASH', 0, 'd')", false},
        {"unknown payment method",
         "INSERT INTO payments (receipt_no, order_id, method, amount, business_day) VALUES (21, 1, 'CHEQUE', 1, 'd')",
         false},
        {"order item on a missing bill",
         "INSERT INTO order_items (order_id, name, quantity, unit_price, business_day) VALUES (99, 'x', 1, 1, 'd')", false},
        {"notice stored twice",
         "INSERT INTO hub_notices (id, text) VALUES ('n1', 'hello'); INSERT INTO hub_notices (id, text) VALUES ('n1', 'x')",
         false},
        {"table with 51 seats", "INSERT INTO dining_tables (area_id, name, seats) VALUES (1, 'T1', 51)", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto before = dump_database(c());
        // Needed for the cases made of two statements. In the notice stored twice, the first
        // INSERT succeeds and the second fails; SQLite undoes only the failing statement, so
        // without a savepoint the first notice would stay and the dumps would differ.
        exec_ok(c(), "SAVEPOINT one_case");
        auto r = c().exec(k.sql);
        // EXPECT and not ASSERT, because after a wrong result the savepoint must still be closed
        // before the next case opens one with the same name.
        EXPECT_EQ(r.has_value(), k.allowed) << (r ? std::string("allowed") : r.error().debug());
        // ROLLBACK TO takes back the changes but leaves the savepoint open, so RELEASE has to
        // follow on both paths. For an accepted case, releasing this outermost savepoint commits
        // the row.
        if (!r) exec_ok(c(), "ROLLBACK TO one_case");
        exec_ok(c(), "RELEASE one_case");
        // An accepted case is meant to change the dump, so only the refused ones are compared.
        if (!k.allowed) {
            EXPECT_EQ(dump_database(c()), before);
        }
    }
}

TEST_F(SchemaRules, AShiftCanOpenAgainOnceClosed) {
    // The INSERT below is refused in the table of cases above while shift 1 is open. Closing shift
    // 1 takes its row out of the partial index, which makes room for a new open shift of user 1.
    exec_ok(c(), "UPDATE shifts SET status = 'CLOSED' WHERE id = 1");
    exec_ok(c(), "INSERT INTO shifts (user_id, business_day) VALUES (1, '2025-03-02')");
}

TEST_F(SchemaRules, DeletingAUserCascadesSessionsAndKeepsAuditNames) {
    // The Owner is user 1, so Temp gets id 2, and the session and audit rows refer to that number.
    exec_ok(c(),
            "INSERT INTO users (name, role, pin_hash) VALUES ('Temp', 'WAITER', 'x');"
            "INSERT INTO sessions (token, user_id, expires_at) VALUES ('t1', 2, 'z');"
            "INSERT INTO audit_log (area, action, summary, user_id, user_name) VALUES ('staff', 'x', 'y', 2, 'Temp');"
            "DELETE FROM users WHERE id = 2;");
    EXPECT_EQ(column(c(), "SELECT count(*) FROM sessions"), std::vector<std::string>{"0"});
    // The audit row outlives the user: the foreign key empties user_id, while the name copied into
    // user_name still tells who acted.
    EXPECT_EQ(rows(c(), "SELECT user_id, user_name FROM audit_log"), (Rows{{"NULL", "Temp"}}));
    // The Owner opened a bill and took payments: refused.
    auto r = c().exec("DELETE FROM users WHERE id = 1");
    ASSERT_FALSE(r);
    // Checked by its extended code, so that a trigger refusing the DELETE would not pass for the
    // foreign key.
    EXPECT_EQ(r.error().db.extended_code, SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST_F(SchemaRules, DeletingAMenuItemRemovesItsModifierLinksUnlessItWasSold) {
    // Juice becomes menu item 2 next to the Beer, and both get a link to modifier 1. Deleting item
    // 2 must take the link (2, 1) with it and leave (1, 1).
    exec_ok(c(),
            "INSERT INTO menu_items (category_id, name, price) VALUES (1, 'Juice', 10);"
            "INSERT INTO modifiers (name) VALUES ('No ice');"
            "INSERT INTO item_modifiers (item_id, modifier_id) VALUES (1, 1), (2, 1);"
            "DELETE FROM menu_items WHERE id = 2;");
    EXPECT_EQ(rows(c(), "SELECT item_id, modifier_id FROM item_modifiers"), (Rows{{"1", "1"}}));
    EXPECT_FALSE(c().exec("DELETE FROM menu_items WHERE id = 1"));  // the Beer was sold
    // Gin gets id 3 although item 2 is gone, because AUTOINCREMENT does not hand out an id again.
    // With a plain rowid it would get 2, and the recipe line for item 3 would point at nothing.
    exec_ok(c(),
            "INSERT INTO menu_items (category_id, name, price) VALUES (1, 'Gin', 10);"
            "INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (3, 1, 1);");
    EXPECT_FALSE(c().exec("DELETE FROM menu_items WHERE id = 3"));  // a recipe uses it
}

TEST_F(SchemaRules, DrawerMoneyCountsEachAmountOnce) {
    // The dollar sale shows how the figures relate: 20 dollars at a rate of 7000 are 140000, and
    // 5000 given back in LE leaves the amount of 135000. The second payment spends deposit 1, and
    // the free door entry brings in no money.
    exec_ok(c(),
            "INSERT INTO payments (receipt_no, order_id, method, amount, business_day, shift_id, currency, fx_tendered, "
            "fx_change, change_given, rate) VALUES (30, 1, 'CASH', 135000, '2025-03-01', 1, 'USD', 20, 0, 5000, 7000);"
            "INSERT INTO payments (receipt_no, order_id, method, amount, business_day, shift_id, deposit_id) "
            "VALUES (31, 1, 'CASH', 100, '2025-03-01', 1, 1);"
            "INSERT INTO door_entries (business_day, people, fee, method, amount) VALUES ('2025-03-01', 3, 0, 'FREE', 0);");
    // Two of the new rows must be missing here. Payment 4 would count the 100 of deposit 1 a
    // second time, and door entry 3 took nothing. Card payment 2 is listed but adds no cash to the
    // drawer. The dollar sale puts 20 into usd_cash and -5000 into le_cash, since its change left
    // the drawer in LE.
    EXPECT_EQ(rows(c(), "SELECT source, id, method, currency, amount, voided, le_cash, usd_cash FROM drawer_money "
                        "ORDER BY source, id"),
              (Rows{
                  {"DEPOSIT", "1", "CASH", "LE", "100.0", "0", "100.0", "0"},
                  {"DEPOSIT", "2", "CASH", "LE", "50.0", "0", "50.0", "0"},
                  {"DOOR", "1", "CASH", "LE", "100.0", "0", "100.0", "0"},
                  {"DOOR", "2", "CASH", "LE", "50.0", "0", "50.0", "0"},
                  {"SALE", "1", "CASH", "LE", "40.0", "0", "40.0", "0"},
                  {"SALE", "2", "CARD", "LE", "10.0", "0", "0", "0"},
                  {"SALE", "3", "CASH", "USD", "135000.0", "0", "-5000.0", "20.0"},
              }));
}

}  // namespace
}  // namespace tapfold::test
