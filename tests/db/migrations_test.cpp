// Upgrades of older databases, with the mends of the order_items rebuild: no
// rewritten foreign keys in other tables, no silently dropped rows, a foreign key check.
#include <set>

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "db/migrations.hpp"
#include "db_test_util.hpp"
#include "expected_schema.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {
namespace {

// Builds databases in older or half-upgraded shapes, runs db::run_migrations on them, and compares
// rows, schema and log lines with what was read beforehand or with a newly made database. Some
// tests start from hand-written old tables; others migrate an empty database first and then take
// parts of it back out. Two tests expect a refusal and check that the database dump is unchanged.
// The last two run no migration and pin how SQLite renames and drops tables. The message below
// tells the paths apart: one log line when order_items was rebuilt, none when it was left in place
// or the copy stopped.
constexpr char kUpgraded[] = "order items upgraded for split and merged bills";

// A database from before split and merged bills, dollars, bookings and the support link.
// order_items has its seventeen first columns, its old triggers and indexes, and rows that
// stock_moves (another table) and its own VOID rows refer to. Its AUTOINCREMENT sequence is
// ahead of its largest id, as after a rolled-back insert.
constexpr std::string_view kOldDatabase = R"sql(
CREATE TABLE users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    role TEXT NOT NULL CHECK (role IN ('ADMIN', 'MANAGER', 'CASHIER', 'WAITER', 'BARTENDER', 'KITCHEN')),
    pin_hash TEXT NOT NULL,
    can_edit_prices INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE TABLE sessions (
    token TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    expires_at TEXT NOT NULL
);
CREATE TABLE app_settings (
    id TEXT PRIMARY KEY DEFAULT 'singleton',
    venue_name TEXT NOT NULL DEFAULT 'Tapfold',
    tagline TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    currency TEXT NOT NULL DEFAULT 'Le',
    tax_enabled INTEGER NOT NULL DEFAULT 0,
    tax_rate REAL NOT NULL DEFAULT 15,
    tax_label TEXT NOT NULL DEFAULT 'GST',
    prices_include_tax INTEGER NOT NULL DEFAULT 1,
    service_charge_enabled INTEGER NOT NULL DEFAULT 0,
    service_charge_rate REAL NOT NULL DEFAULT 10,
    day_cutoff TEXT NOT NULL DEFAULT '06:00',
    waiters_take_payment INTEGER NOT NULL DEFAULT 0,
    receipt_note TEXT NOT NULL DEFAULT 'Thank you, come again!',
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
INSERT INTO app_settings (id, venue_name, day_cutoff) VALUES ('singleton', 'Club Ama', '05:00');
CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT INTO counters (name, value) VALUES ('order', 2), ('receipt', 1);
CREATE TABLE stations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    kind TEXT NOT NULL CHECK (kind IN ('KITCHEN', 'BAR', 'GRILL', 'OTHER')),
    active INTEGER NOT NULL DEFAULT 1
);
INSERT INTO stations (name, kind) VALUES ('Kitchen', 'KITCHEN'), ('Bar', 'BAR');
CREATE TABLE menu_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    station_id INTEGER REFERENCES stations(id),
    sort INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE menu_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    category_id INTEGER NOT NULL REFERENCES menu_categories(id),
    name TEXT NOT NULL UNIQUE,
    price REAL NOT NULL CHECK (price >= 0),
    station_id INTEGER REFERENCES stations(id),
    description TEXT NOT NULL DEFAULT '',
    photo TEXT,
    sort INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE TABLE areas (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    sort INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1
);
INSERT INTO areas (name, sort) VALUES ('Garden', 1);
CREATE TABLE orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_no INTEGER NOT NULL UNIQUE,
    kind TEXT NOT NULL CHECK (kind IN ('TABLE', 'COUNTER', 'TAKEAWAY', 'TAB')),
    label TEXT NOT NULL DEFAULT '',
    covers INTEGER NOT NULL DEFAULT 0,
    note TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'OPEN' CHECK (status IN ('OPEN', 'PAID', 'CANCELLED')),
    business_day TEXT NOT NULL,
    opened_by INTEGER REFERENCES users(id),
    opened_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    closed_at TEXT,
    service_rate REAL NOT NULL DEFAULT 0,
    tax_rate REAL NOT NULL DEFAULT 0,
    tax_inclusive INTEGER NOT NULL DEFAULT 1,
    discount_amount REAL NOT NULL DEFAULT 0 CHECK (discount_amount >= 0),
    discount_reason TEXT NOT NULL DEFAULT '',
    discount_by INTEGER REFERENCES users(id),
    discount_at TEXT
);
CREATE INDEX idx_orders_status ON orders(status);
CREATE TABLE order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    kind TEXT NOT NULL DEFAULT 'ITEM' CHECK (kind IN ('ITEM', 'VOID')),
    menu_item_id INTEGER REFERENCES menu_items(id),
    name TEXT NOT NULL,
    station_id INTEGER REFERENCES stations(id),
    quantity INTEGER NOT NULL,
    unit_price REAL NOT NULL,
    modifiers TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'NEW' CHECK (status IN ('NEW', 'PREPARING', 'READY', 'SERVED')),
    voids_item_id INTEGER REFERENCES order_items(id),
    void_reason TEXT NOT NULL DEFAULT '',
    approved_by INTEGER REFERENCES users(id),
    added_by INTEGER REFERENCES users(id),
    added_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL,
    CHECK (
        (kind = 'ITEM' AND quantity > 0 AND voids_item_id IS NULL)
        OR (kind = 'VOID' AND quantity < 0 AND voids_item_id IS NOT NULL AND void_reason <> '' AND approved_by IS NOT NULL)
    )
);
CREATE INDEX idx_order_items_order ON order_items(order_id);
CREATE INDEX idx_order_items_day ON order_items(business_day);
CREATE TRIGGER order_items_never_deleted BEFORE DELETE ON order_items
BEGIN SELECT RAISE(ABORT, 'order items are never deleted - void them instead'); END;
CREATE TRIGGER order_items_never_rewritten
BEFORE UPDATE OF order_id, kind, menu_item_id, name, quantity, unit_price ON order_items
BEGIN SELECT RAISE(ABORT, 'order items cannot be changed once sent - void them instead'); END;
CREATE TABLE payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    receipt_no INTEGER NOT NULL UNIQUE,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    method TEXT NOT NULL CHECK (method IN ('CASH', 'ORANGE_MONEY', 'AFRIMONEY', 'CARD')),
    amount REAL NOT NULL CHECK (amount > 0),
    tendered REAL,
    change_given REAL NOT NULL DEFAULT 0,
    reference TEXT NOT NULL DEFAULT '',
    taken_by INTEGER REFERENCES users(id),
    taken_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL,
    voided INTEGER NOT NULL DEFAULT 0,
    void_reason TEXT NOT NULL DEFAULT '',
    voided_by INTEGER REFERENCES users(id),
    voided_at TEXT
);
CREATE TABLE shifts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL REFERENCES users(id),
    business_day TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'OPEN' CHECK (status IN ('OPEN', 'CLOSED')),
    opening_float REAL NOT NULL DEFAULT 0 CHECK (opening_float >= 0),
    opened_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    opened_by INTEGER REFERENCES users(id),
    closed_at TEXT,
    closed_by INTEGER REFERENCES users(id),
    note TEXT NOT NULL DEFAULT ''
);
CREATE TABLE stock_locations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    kind TEXT NOT NULL CHECK (kind IN ('STORE', 'BAR', 'KITCHEN', 'OTHER')),
    active INTEGER NOT NULL DEFAULT 1
);
INSERT INTO stock_locations (name, kind) VALUES ('Store', 'STORE'), ('Bar', 'BAR'), ('Kitchen', 'KITCHEN');
CREATE TABLE stock_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    category TEXT NOT NULL DEFAULT '',
    base_unit TEXT NOT NULL,
    cost REAL NOT NULL DEFAULT 0 CHECK (cost >= 0),
    reorder_level REAL NOT NULL DEFAULT 0 CHECK (reorder_level >= 0),
    par_level REAL NOT NULL DEFAULT 0 CHECK (par_level >= 0),
    active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE goods_receipts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    receipt_no INTEGER NOT NULL UNIQUE,
    supplier_id INTEGER REFERENCES suppliers(id),
    location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    invoice_ref TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    total_cost REAL NOT NULL DEFAULT 0,
    received_by INTEGER REFERENCES users(id),
    received_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL
);
CREATE TABLE stock_transfers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transfer_no INTEGER NOT NULL UNIQUE,
    from_location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    to_location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    note TEXT NOT NULL DEFAULT '',
    moved_by INTEGER REFERENCES users(id),
    moved_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL,
    CHECK (from_location_id <> to_location_id)
);
CREATE TABLE stock_counts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    count_no INTEGER NOT NULL UNIQUE,
    location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    note TEXT NOT NULL DEFAULT '',
    counted_by INTEGER REFERENCES users(id),
    counted_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL
);
CREATE TABLE stock_moves (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    stock_item_id INTEGER NOT NULL REFERENCES stock_items(id),
    location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    kind TEXT NOT NULL CHECK (kind IN ('RECEIVE', 'TRANSFER', 'SALE', 'SALE_RETURN', 'WASTE', 'COUNT')),
    quantity REAL NOT NULL CHECK (quantity <> 0),
    unit_cost REAL NOT NULL DEFAULT 0,
    receipt_id INTEGER REFERENCES goods_receipts(id),
    transfer_id INTEGER REFERENCES stock_transfers(id),
    count_id INTEGER REFERENCES stock_counts(id),
    order_item_id INTEGER REFERENCES order_items(id),
    note TEXT NOT NULL DEFAULT '',
    user_id INTEGER REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL
);

INSERT INTO users (name, role, pin_hash) VALUES ('Owner', 'ADMIN', 'h1'), ('Ama', 'MANAGER', 'h2');
INSERT INTO menu_categories (name, station_id) VALUES ('Drinks', 2);
INSERT INTO menu_items (category_id, name, price) VALUES (1, 'Beer', 20), (1, 'Gin', 30);
INSERT INTO orders (order_no, kind, label, status, business_day, opened_by)
    VALUES (1, 'TABLE', 'T1', 'PAID', '2025-01-10', 1), (2, 'TAB', 'Kofi', 'OPEN', '2025-01-11', 2);
INSERT INTO order_items (order_id, menu_item_id, name, station_id, quantity, unit_price, business_day, added_by,
                         added_at, note, status)
    VALUES (1, 1, 'Beer', 2, 3, 20, '2025-01-10', 1, '2025-01-10T20:00:00.000Z', 'cold', 'SERVED'),
           (1, 2, 'Gin', 2, 1, 30, '2025-01-10', 1, '2025-01-10T20:05:00.000Z', '', 'READY');
INSERT INTO order_items (order_id, kind, menu_item_id, name, station_id, quantity, unit_price, voids_item_id,
                         void_reason, approved_by, business_day, added_by, added_at)
    VALUES (1, 'VOID', 1, 'Beer', 2, -1, 20, 1, 'spilt', 2, '2025-01-10', 2, '2025-01-10T20:10:00.000Z');
INSERT INTO order_items (order_id, menu_item_id, name, quantity, unit_price, business_day, added_at)
    VALUES (2, 2, 'Gin', 2, 30, '2025-01-11', '2025-01-11T21:00:00.000Z'),
           (2, 1, 'Beer', 1, 20, '2025-01-11', '2025-01-11T21:01:00.000Z');
DROP TRIGGER order_items_never_deleted;
DELETE FROM order_items WHERE id = 5;
CREATE TRIGGER order_items_never_deleted BEFORE DELETE ON order_items
BEGIN SELECT RAISE(ABORT, 'order items are never deleted - void them instead'); END;
INSERT INTO payments (receipt_no, order_id, method, amount, business_day, taken_by)
    VALUES (1, 1, 'CASH', 70, '2025-01-10', 1);
INSERT INTO stock_items (name, base_unit) VALUES ('Beer bottle', 'bottle');
INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, order_item_id, business_day)
    VALUES (1, 2, 'SALE', -3, 1, '2025-01-10'), (1, 2, 'SALE_RETURN', 1, 3, '2025-01-10'),
           (1, 1, 'RECEIVE', 24, NULL, '2025-01-09');
)sql";

// The columns are named one by one because the rebuilt table has six more, so SELECT * would not
// compare equal before and after. Their order is also the order in which kOldDatabase declares
// them, which lets the test of the interrupted rename compare this query with SELECT * on the old
// table. ORDER BY id makes the row order stable.
constexpr char kSeventeen[] =
    "SELECT id, order_id, kind, menu_item_id, name, station_id, quantity, unit_price, modifiers, note, status, "
    "voids_item_id, void_reason, approved_by, added_by, added_at, business_day FROM order_items ORDER BY id";

// A column's declaration as the engine reports it.
std::set<std::string> declarations(db::Connection& c, const std::string& table) {
    // A set, and no cid in the query, because column order may rightly differ: ALTER TABLE ADD
    // COLUMN puts a column at the end, while a new database has it wherever the script declares
    // it. Name, type, NOT NULL, default and primary key must still agree.
    std::set<std::string> out;
    // notnull is quoted because it is also an SQL keyword in SQLite. The default comes back as the
    // text of its expression, so two defaults that mean the same but are spelled differently count
    // as different.
    for (auto& r : rows(c, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')"))
        out.insert(join(r));
    return out;
}

std::set<std::string> foreign_keys(db::Connection& c, const std::string& table) {
    std::set<std::string> out;
    for (auto& r : rows(c, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" + table + "')"))
        out.insert(join(r));
    return out;
}

// Both connections of a pool of two, one of them held by the test (the other is the one
// run_migrations used): foreign keys on, the legacy rename rule off, no open transaction.
void expect_connection_pragmas_restored(const db::DbPool& pool, db::Connection& held) {
    // Call this only while the test still holds its own connection: that is what makes the pool
    // hand out the other one. Both settings belong to a connection, not to the database file, so
    // looking at the held one alone would not show what the migration left behind.
    auto other = pool.get();
    // ASSERT leaves only this helper, not the calling test; the test goes on, already marked as
    // failed.
    ASSERT_TRUE(other);
    for (db::Connection* c : {&held, &**other}) {
        EXPECT_EQ(column(*c, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
        EXPECT_EQ(column(*c, "PRAGMA legacy_alter_table"), std::vector<std::string>{"0"});
        // An open transaction would also matter for the settings above: SQLite ignores a change of
        // foreign_keys inside a transaction, so a rebuild has to end its transaction before it can
        // switch them back on.
        EXPECT_FALSE(c->in_transaction());
    }
}

// The full path: fill the old database, remember its rows, migrate, then check data, references,
// schema, id sequence and connection settings in turn, and last that a second start is a no-op.
// The order of the later steps counts, as the test itself inserts an order item on the way; the
// dump for the second start is taken after that insert.
TEST(Migrations, AnOldDatabaseEndsInTheNewShapeKeepingEveryRowAndReference) {
    RawDb old;
    auto c = old.conn();
    exec_ok(*c, kOldDatabase);
    const auto items_before = rows(*c, kSeventeen);
    // Five items are inserted and the one with id 5 is deleted, which leaves ids 1 to 4. Without
    // this check a fixture that lost its rows would let the comparisons below pass on two empty
    // lists.
    ASSERT_EQ(items_before.size(), 4u);
    // Read with SELECT * and later compared whole, so this also demands that stock_moves gains no
    // column. Its rows point at order items 1 and 3, which is why those ids must survive the
    // rebuild.
    const auto moves_before = rows(*c, "SELECT * FROM stock_moves ORDER BY id");
    const auto orders_before = rows(*c, "SELECT * FROM orders ORDER BY id");
    const auto payments_before = rows(*c, "SELECT * FROM payments ORDER BY id");

    // Created after the fixture is in place and before the migration, so that the count below
    // belongs to this one run.
    LogCapture log("tapfold_lib::db");
    auto r = db::run_migrations(old.pool);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(log.count(kUpgraded), 1u) << log.dump();

    // Every row, with the same ids; the newer columns NULL.
    EXPECT_EQ(rows(*c, kSeventeen), items_before);
    // DISTINCT folds equal rows together, so a single row of six NULLs proves that all four items
    // have NULL in each of the new columns. One item with a value would add a second row.
    EXPECT_EQ(rows(*c, "SELECT DISTINCT moved_to_order_id, moved_from_item_id, ticket_id, started_at, ready_at, "
                       "served_at FROM order_items"),
              (Rows{{"NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}}));
    EXPECT_EQ(rows(*c, "SELECT * FROM stock_moves ORDER BY id"), moves_before);
    // Older rows keep their values; added columns take their defaults.
    auto orders_after = rows(*c, "SELECT * FROM orders ORDER BY id");
    // An assertion rather than an expectation, because the loop below indexes orders_before with
    // the positions of orders_after.
    ASSERT_EQ(orders_after.size(), orders_before.size());
    for (std::size_t i = 0; i < orders_after.size(); ++i) {
        // Compares only the first columns, as many as the old row had (18 for orders). This relies
        // on new columns being appended: a rebuild of orders that placed one in the middle would
        // shift the values and fail here, even with no data lost.
        std::vector<std::string> head(orders_after[i].begin(), orders_after[i].begin() + orders_before[i].size());
        EXPECT_EQ(head, orders_before[i]);
    }
    auto payments_after = rows(*c, "SELECT * FROM payments ORDER BY id");
    ASSERT_EQ(payments_after.size(), 1u);
    // The same comparison by prefix as for orders, here on the single payment and its 15 old
    // columns. The size check above it must stay an ASSERT, since element 0 is read straight away.
    EXPECT_EQ(std::vector<std::string>(payments_after[0].begin(), payments_after[0].begin() + payments_before[0].size()),
              payments_before[0]);
    // The first two values were set by the old database and differ from its defaults (Tapfold,
    // 06:00), so they show that the settings row was kept and not replaced by a new one. The last
    // two are defaults of added columns.
    EXPECT_EQ(rows(*c, "SELECT venue_name, day_cutoff, usd_enabled, backup_folder FROM app_settings"),
              (Rows{{"Club Ama", "05:00", "0", ""}}));

    // Nothing refers to the old table; every foreign key holds, also stock_moves -> order_items.
    EXPECT_EQ(column(*c, "SELECT name FROM sqlite_master WHERE sql LIKE '%order_items_v1%' OR name = 'order_items_v1'"),
              std::vector<std::string>{});
    // A plain rename would have rewritten this key in stock_moves to point at order_items_v1, and
    // dropping that table would then leave it pointing at nothing. The exact string also fixes the
    // target column and the delete rule.
    EXPECT_EQ(foreign_keys(*c, "stock_moves").count("order_item_id|order_items|id|NO ACTION"), 1u);
    EXPECT_EQ(rows(*c, "PRAGMA foreign_key_check"), Rows{});
    // integrity_check answers with the single row "ok" when it finds nothing wrong, and otherwise
    // with one row for each problem.
    EXPECT_EQ(column(*c, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

    // The same tables, columns, foreign keys, indexes, triggers and view as a new database.
    TestDb fresh;
    // The new database has a pool of its own, so taking a connection here leaves the pool of the
    // upgraded one as it was.
    auto f = fresh.pool.get();
    ASSERT_TRUE(f);
    EXPECT_EQ(column(*c, "SELECT type || ' ' || name || ' on ' || tbl_name FROM sqlite_master "
                         "WHERE name NOT LIKE 'sqlite_%' ORDER BY 1"),
              column(**f, "SELECT type || ' ' || name || ' on ' || tbl_name FROM sqlite_master "
                          "WHERE name NOT LIKE 'sqlite_%' ORDER BY 1"));
    // The object lists compared above hold only names, so a column or key that differs inside a
    // table shows up here. The trace puts the table's name into the failure message, which the
    // compared sets do not contain.
    for (auto& [table, cols] : kTables) {
        SCOPED_TRACE(table);
        EXPECT_EQ(declarations(*c, table), declarations(**f, table));
        EXPECT_EQ(foreign_keys(*c, table), foreign_keys(**f, table));
    }
    // The new order_items is the script's own, check and triggers included.
    EXPECT_EQ(column(*c, "SELECT sql FROM sqlite_master WHERE name = 'order_items'"),
              column(**f, "SELECT sql FROM sqlite_master WHERE name = 'order_items'"));
    // The old trigger did not list moved_to_order_id, so only the new one can refuse this update.
    // The message is compared as well, because a CHECK constraint could also refuse the row, with
    // a different text.
    auto refused = c->exec("UPDATE order_items SET moved_to_order_id = 2 WHERE id = 1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "order items cannot be changed once sent - void them instead");

    // Ids are never handed out twice: the old sequence (5) carried over.
    exec_ok(*c,
            "INSERT INTO order_items (order_id, name, quantity, unit_price, business_day) VALUES (2, 'Water', 1, 5, "
            "'2025-01-11')");
    // Ids 1 to 4 were copied, so a sequence rebuilt from the largest id would hand out 5, the id
    // of the deleted row. 6 shows that the stored sequence was taken over. The value belongs to
    // the connection, so it has to be read from the one that did the insert.
    EXPECT_EQ(c->last_insert_rowid(), 6);

    // The stations got their stock locations and the marker.
    EXPECT_EQ(rows(*c, "SELECT name, printer, stock_location_id FROM stations ORDER BY id"),
              (Rows{{"Kitchen", "", "3"}, {"Bar", "", "2"}}));
    // (The station lists' version moves with every line written, the upgrade's copies too.)
    EXPECT_EQ(rows(*c, "SELECT name, value FROM counters WHERE name <> 'tickets.version' ORDER BY name"),
              (Rows{{"order", "2"}, {"receipt", "1"}, {"setup.stations_stock", "1"}}));
    // Done after the last schema check and while c is still held, as the helper needs.
    expect_connection_pragmas_restored(old.pool, *c);

    // Users exist: no Owner is added. A second start changes nothing and logs nothing.
    ASSERT_TRUE(db::bootstrap_owner(old.pool));
    EXPECT_EQ(column(*c, "SELECT name FROM users ORDER BY id"), (std::vector<std::string>{"Owner", "Ama"}));
    // Taken after the inserted item and after bootstrap_owner, so that the second migration is the
    // only thing that can make the two dumps differ.
    auto before_second = dump_database(*c);
    LogCapture second("tapfold_lib::db");
    ASSERT_TRUE(db::run_migrations(old.pool));
    EXPECT_EQ(dump_database(*c), before_second);
    // Stricter than counting one message: a start with nothing to upgrade may log no line at all
    // under this target.
    EXPECT_TRUE(second.lines().empty()) << second.dump();
}

// An orders table with only five columns, to show the order of work: the missing columns have to
// be added before the script creates idx_orders_table, because an index on a column that is not
// there is an error and would fail the whole migration.
TEST(Migrations, OrdersGetTableIdBeforeTheScriptIndexesIt) {
    RawDb old;
    auto c = old.conn();
    exec_ok(*c,
            "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, order_no INTEGER NOT NULL UNIQUE, "
            "kind TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'OPEN', business_day TEXT NOT NULL);"
            "INSERT INTO orders (order_no, kind, business_day) VALUES (7, 'TAB', '2025-01-01');");
    auto r = db::run_migrations(old.pool);
    ASSERT_TRUE(r) << r.error().debug();
    // cid counts from 0, so the five old columns are 0 to 4 and everything from 5 on was added by
    // the migration. The expected list also fixes the order in which they are added.
    EXPECT_EQ(column(*c, "SELECT name FROM pragma_table_info('orders') WHERE cid >= 5 ORDER BY cid"),
              (std::vector<std::string>{"table_id", "bill_requested_at", "merged_into_id", "bar_id", "reservation_id",
                                        "event_id"}));
    // An index that does not exist gives no rows here, so this checks both that the index is there
    // and that table_id is its only key column.
    EXPECT_EQ(column(*c, "SELECT name FROM pragma_index_info('idx_orders_table')"), std::vector<std::string>{"table_id"});
    EXPECT_EQ(rows(*c, "SELECT id, order_no, table_id FROM orders"), (Rows{{"1", "7", "NULL"}}));
}

// A database as step 15 left it: closed references kept under the session that closed them,
// with an index by session. Each goes to the person of its session while that session is
// stored, else to nobody, as older rows; nothing is kept by session any more.
TEST(Migrations, ReferencesClosedUnderASessionGoToItsPerson) {
    RawDb old;
    // The first run gives the current schema, which the statements below take back by hand to the
    // older shape. Everything else in the database stays up to date, so only the step for
    // closed_client_refs has work to do in the second run.
    ASSERT_TRUE(db::run_migrations(old.pool));
    auto c = old.conn();
    // The index goes first because SQLite will not drop a column that an index still uses. The
    // three references cover the cases: one whose session is stored and belongs to user 7, one
    // whose session has no row in sessions, and one with no session at all.
    exec_ok(*c,
            "DROP INDEX idx_closed_client_refs_user; ALTER TABLE closed_client_refs DROP COLUMN user_id;"
            "CREATE INDEX idx_closed_client_refs_session ON closed_client_refs(session, at);"
            "INSERT INTO users (id, name, pin_hash, role) VALUES (7, 'Fatu', 'x', 'WAITER');"
            "INSERT INTO sessions (token, user_id, expires_at) VALUES ('fatus-session', 7, '2999-01-01T00:00:00Z');"
            "INSERT INTO closed_client_refs (ref, session) VALUES ('asked-by-fatu', 'fatus-session'), "
            "('asked-in-an-ended-session', 'ended-session'), ('asked-before-sessions-were-kept', NULL);");
    auto r = db::run_migrations(old.pool);
    ASSERT_TRUE(r) << r.error().debug();
    // Only the first case can be traced, from fatus-session to user 7; the other two get NULL and
    // not a guessed person. The session column is emptied in all three rows. They come back in the
    // order before, by, in.
    EXPECT_EQ(rows(*c, "SELECT ref, user_id, session FROM closed_client_refs ORDER BY ref"),
              (Rows{{"asked-before-sessions-were-kept", "NULL", "NULL"},
                    {"asked-by-fatu", "7", "NULL"},
                    {"asked-in-an-ended-session", "NULL", "NULL"}}));
    // Expecting exactly one name also proves that the old index by session is gone. Automatic
    // indexes, which SQLite names sqlite_..., are filtered out.
    EXPECT_EQ(column(*c, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'closed_client_refs' "
                         "AND name NOT LIKE 'sqlite_%'"),
              std::vector<std::string>{"idx_closed_client_refs_user"});
    // Running the step again must not touch rows that were already converted: by now their session
    // is NULL, and a repeat that worked from the session alone would wipe user 7 from the first
    // one.
    const auto upgraded = dump_database(*c);
    ASSERT_TRUE(db::run_migrations(old.pool));
    EXPECT_EQ(dump_database(*c), upgraded);
}

// A tickets table from before sends were marked gains the mark, empty on every ticket, and its
// index: the script's index on it would otherwise stop the start.
TEST(Migrations, TicketsOfAnEarlierReleaseGainTheSendMark) {
    RawDb old;
    ASSERT_TRUE(db::run_migrations(old.pool));
    auto c = old.conn();
    // As with the closed references, the index is dropped before its column. The ticket has a
    // printed_at on purpose, so that the test can tell an empty mark from one filled in from the
    // time of printing.
    exec_ok(*c,
            "DROP INDEX idx_tickets_sending; ALTER TABLE tickets DROP COLUMN send_started_at;"
            "INSERT INTO orders (order_no, kind, business_day) VALUES (1, 'TAB', '2025-01-01');"
            "INSERT INTO tickets (ticket_no, order_id, station_id, business_day, printed_at) "
            "VALUES (1, 1, 1, '2025-01-01', '2025-01-01T20:00:00.000Z');");
    auto r = db::run_migrations(old.pool);
    ASSERT_TRUE(r) << r.error().debug();
    // The time of printing is unchanged and the mark is NULL, so the upgrade adds the column
    // without working out a value for older tickets.
    EXPECT_EQ(rows(*c, "SELECT ticket_no, printed_at, send_started_at FROM tickets"),
              (Rows{{"1", "2025-01-01T20:00:00.000Z", "NULL"}}));
    EXPECT_EQ(column(*c, "SELECT name FROM sqlite_master WHERE name = 'idx_tickets_sending'"),
              std::vector<std::string>{"idx_tickets_sending"});
}

// The counterpart of the rebuild: a table that already has moved_to_order_id and
// moved_from_item_id is extended in place and keeps its rows where they are.
TEST(Migrations, OrderItemsThatKnowMovesOnlyGainTheStationColumns) {
    // A MOVE row points at the row it takes from, so a table that knows moves has voids_item_id.
    RawDb old;
    auto c = old.conn();
    exec_ok(*c,
            "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, order_no INTEGER NOT NULL UNIQUE, "
            "kind TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'OPEN', business_day TEXT NOT NULL);"
            "INSERT INTO orders (order_no, kind, business_day) VALUES (1, 'TAB', 'd');"
            "CREATE TABLE order_items (id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER NOT NULL REFERENCES "
            "orders(id), kind TEXT NOT NULL DEFAULT 'ITEM', name TEXT NOT NULL, quantity INTEGER NOT NULL, "
            "status TEXT NOT NULL DEFAULT 'NEW', voids_item_id INTEGER REFERENCES order_items(id), "
            "business_day TEXT NOT NULL, moved_to_order_id INTEGER REFERENCES orders(id), "
            "moved_from_item_id INTEGER REFERENCES order_items(id));"
            "INSERT INTO order_items (order_id, name, quantity, business_day) VALUES (1, 'Beer', 2, 'd');");
    LogCapture log("tapfold_lib::db");
    auto r = db::run_migrations(old.pool);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(log.count(kUpgraded), 0u);
    // The four columns missing from the six newer ones stand at the end, after the ten old ones.
    // The hand-made table has no unit_price, and it still has none afterwards, which a rebuild
    // from the script's definition would have changed.
    EXPECT_EQ(column(*c, "SELECT name FROM pragma_table_info('order_items') ORDER BY cid"),
              (std::vector<std::string>{"id", "order_id", "kind", "name", "quantity", "status", "voids_item_id",
                                        "business_day", "moved_to_order_id", "moved_from_item_id", "ticket_id",
                                        "started_at", "ready_at", "served_at"}));
    EXPECT_EQ(rows(*c, "SELECT id, name, quantity, ticket_id FROM order_items"), (Rows{{"1", "Beer", "2", "NULL"}}));
    EXPECT_EQ(column(*c, "SELECT name FROM sqlite_master WHERE name = 'order_items_v1'"), std::vector<std::string>{});
}

// Puts the database by hand into the half-finished state and checks that the next start picks up
// from the waiting table, with the same result as an upgrade that ran through.
TEST(Migrations, AStartAfterTheRenameFinishesTheCopy) {
    // The state a start leaves when it stops between steps 7 and 9: order_items_v1 and no
    // order_items. (Its self-references still name order_items, as the legacy rename leaves them.)
    RawDb old;
    auto c = old.conn();
    exec_ok(*c, kOldDatabase);
    // Triggers and indexes follow a renamed table under their old names, and such names are unique
    // in the database, so they are dropped first to leave them free for the new order_items. The
    // rename needs both settings: with foreign keys on or the legacy rule off, SQLite would
    // rewrite the reference in stock_moves to order_items_v1.
    exec_ok(*c,
            "PRAGMA foreign_keys = OFF; PRAGMA legacy_alter_table = ON;"
            "DROP TRIGGER order_items_never_deleted; DROP TRIGGER order_items_never_rewritten;"
            "DROP INDEX idx_order_items_order; DROP INDEX idx_order_items_day;"
            "ALTER TABLE order_items RENAME TO order_items_v1;"
            "PRAGMA legacy_alter_table = OFF; PRAGMA foreign_keys = ON;");
    // Read from the renamed table, as order_items does not exist at this moment. Its seventeen
    // columns stand in the order of kSeventeen, so the rows can be compared one to one after the
    // upgrade.
    auto items_before = rows(*c, "SELECT * FROM order_items_v1 ORDER BY id");
    LogCapture log("tapfold_lib::db");
    auto r = db::run_migrations(old.pool);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(log.count(kUpgraded), 1u);
    auto after = rows(*c, kSeventeen);
    ASSERT_EQ(after.size(), items_before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], items_before[i]);
    // Covers the VOID row that points at item 1 and the stock moves that point at items 1 and 3;
    // while the table was renamed, none of these had a table to resolve to.
    EXPECT_EQ(rows(*c, "PRAGMA foreign_key_check"), Rows{});
    EXPECT_EQ(column(*c, "SELECT name FROM sqlite_master WHERE name = 'order_items_v1'"), std::vector<std::string>{});
}

// The guard against lost rows. The new table holds id 1 ("New") and the waiting one ids 1 and 2,
// so only one of the two old rows would fit. Stopping has to undo the whole attempt, not just skip
// the clash.
TEST(Migrations, ACopyThatWouldLoseARowStopsAndKeepsTheOldTable) {
    // order_items_v1 is waiting, but the new order_items already holds a row with one of its ids:
    // INSERT OR IGNORE would quietly skip the old row. The copy must stop instead.
    RawDb raw;
    ASSERT_TRUE(db::run_migrations(raw.pool));
    auto c = raw.conn();
    exec_ok(*c,
            "INSERT INTO orders (order_no, kind, business_day) VALUES (1, 'TAB', 'd');"
            "INSERT INTO order_items (order_id, name, quantity, unit_price, business_day) VALUES (1, 'New', 1, 1, 'd');"
            "CREATE TABLE order_items_v1 (id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER NOT NULL, "
            "kind TEXT NOT NULL DEFAULT 'ITEM', menu_item_id INTEGER, name TEXT NOT NULL, station_id INTEGER, "
            "quantity INTEGER NOT NULL, unit_price REAL NOT NULL, modifiers TEXT NOT NULL DEFAULT '', "
            "note TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'NEW', voids_item_id INTEGER, "
            "void_reason TEXT NOT NULL DEFAULT '', approved_by INTEGER, added_by INTEGER, "
            "added_at TEXT NOT NULL DEFAULT 'x', business_day TEXT NOT NULL);"
            "INSERT INTO order_items_v1 (id, order_id, name, quantity, unit_price, business_day) "
            "VALUES (1, 1, 'Old', 2, 5, 'd'), (2, 1, 'Older', 1, 5, 'd');");
    // Taken after all the set-up, so that it holds both tables as the migration finds them.
    auto before = dump_database(*c);
    LogCapture log("tapfold_lib::db");
    auto r = db::run_migrations(raw.pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Db) << r.error().debug();
    EXPECT_EQ(log.count(kUpgraded), 0u);
    // Row 2 clashes with nothing and could have been copied before the failure was noticed. An
    // equal dump shows that neither it nor any schema change stayed, and that order_items_v1 is
    // still there with both rows.
    EXPECT_EQ(dump_database(*c), before);
    // The failing path has to restore the connection too; otherwise it would go back to the pool
    // with foreign keys off, and later writes through it would go unchecked.
    expect_connection_pragmas_restored(raw.pool, *c);
}

// The guard against broken references, apart from the one against lost rows: order_items is empty
// here, so no id clashes. The row has a negative quantity, a reason and an approver, as a VOID row
// must, which leaves its reference to item 42 for the foreign key check to find.
TEST(Migrations, ACopyThatWouldBreakAReferenceStops) {
    // An old VOID row pointing at an item that is not there: the foreign key check refuses.
    RawDb raw;
    ASSERT_TRUE(db::run_migrations(raw.pool));
    auto c = raw.conn();
    exec_ok(*c,
            "INSERT INTO orders (order_no, kind, business_day) VALUES (1, 'TAB', 'd');"
            "CREATE TABLE order_items_v1 (id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER NOT NULL, "
            "kind TEXT NOT NULL DEFAULT 'ITEM', menu_item_id INTEGER, name TEXT NOT NULL, station_id INTEGER, "
            "quantity INTEGER NOT NULL, unit_price REAL NOT NULL, modifiers TEXT NOT NULL DEFAULT '', "
            "note TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'NEW', voids_item_id INTEGER, "
            "void_reason TEXT NOT NULL DEFAULT '', approved_by INTEGER, added_by INTEGER, "
            "added_at TEXT NOT NULL DEFAULT 'x', business_day TEXT NOT NULL);"
            "INSERT INTO order_items_v1 (id, order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
            "void_reason, approved_by) VALUES (1, 1, 'VOID', 'Old', -1, 5, 'd', 42, 'gone', 1);");
    auto before = dump_database(*c);
    auto r = db::run_migrations(raw.pool);
    ASSERT_FALSE(r);
    // Internal here, where the clash of ids gives Db: the kind and the text together show that
    // this guard stopped the copy, and not an error from some other statement.
    EXPECT_EQ(r.error().kind, Error::Kind::Internal);
    EXPECT_NE(r.error().text.find("broken reference"), std::string::npos) << r.error().text;
    EXPECT_EQ(dump_database(*c), before);
    expect_connection_pragmas_restored(raw.pool, *c);
}

// The engine behaviour that the rebuild relies on, pinned so that an engine upgrade that
// changes it shows up here.
TEST(Migrations, EngineRenameRewritesOtherTablesReferencesUnlessLegacyAlterTable) {
    RawDb raw;
    auto c = raw.conn();
    const char* ddl =
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id));";
    exec_ok(*c, ddl);
    // Foreign keys are off for this rename, and the key in child is rewritten all the same.
    // Switching them off is therefore not enough by itself; the second half adds the legacy
    // setting.
    exec_ok(*c, "PRAGMA foreign_keys = OFF; ALTER TABLE parent RENAME TO parent_v1; PRAGMA foreign_keys = ON;");
    EXPECT_NE(column(*c, "SELECT sql FROM sqlite_master WHERE name = 'child'")[0].find("parent_v1"), std::string::npos);
    // The child goes first, so that nothing refers to parent_v1 when it is dropped and the same
    // ddl can run again from an empty start.
    exec_ok(*c, "DROP TABLE child; DROP TABLE parent_v1;");
    exec_ok(*c, ddl);
    exec_ok(*c,
            "PRAGMA foreign_keys = OFF; PRAGMA legacy_alter_table = ON; ALTER TABLE parent RENAME TO parent_v1;"
            "PRAGMA legacy_alter_table = OFF; PRAGMA foreign_keys = ON;");
    // The child still names parent, a table that no longer exists. The rebuild builds on this:
    // once a new order_items is created under the old name, the references in other tables point
    // at it without being edited.
    EXPECT_EQ(column(*c, "SELECT sql FROM sqlite_master WHERE name = 'child'")[0].find("parent_v1"), std::string::npos);
}

// The trigger order_items_never_deleted would stand in the way of removing the old table if DROP
// TABLE fired it. This pins that it does not, and also the one case in which a drop is refused.
TEST(Migrations, EngineDropTableFiresNoDeleteTrigger) {
    RawDb raw;
    auto c = raw.conn();
    exec_ok(*c,
            "CREATE TABLE kept (id INTEGER PRIMARY KEY); INSERT INTO kept VALUES (1), (2);"
            "CREATE TRIGGER kept_never_deleted BEFORE DELETE ON kept BEGIN SELECT RAISE(ABORT, 'never'); END;");
    // Shows that the trigger is really active; without this, the successful drop below would prove
    // nothing. The table needs rows for it, since the trigger fires for each row and a DELETE on
    // an empty table would succeed.
    EXPECT_FALSE(c->exec("DELETE FROM kept"));
    exec_ok(*c, "DROP TABLE kept");  // with foreign keys on, and nothing referring to it
    // A referenced table cannot be dropped with foreign keys on (its implicit DELETE would break
    // the reference), which is why the rebuild drops order_items_v1 with foreign keys off.
    exec_ok(*c,
            "CREATE TABLE p (id INTEGER PRIMARY KEY); INSERT INTO p VALUES (1);"
            "CREATE TABLE ch (id INTEGER PRIMARY KEY, p_id INTEGER REFERENCES p(id)); INSERT INTO ch VALUES (1, 1);");
    // The row in ch is what makes this fail: it points at row 1 of p, which the drop would remove.
    // order_items_v1 would be in the same position if anything still referred to its rows.
    EXPECT_FALSE(c->exec("DROP TABLE p"));
}

}  // namespace
}  // namespace tapfold::test
