#include "db/migrations.hpp"

#include <string>
#include <vector>

#include "db/schema.hpp"
#include "log.hpp"
#include "pin_hash.hpp"

namespace tapfold::db {

std::string_view initial_owner_pin() { return TAPFOLD_INITIAL_OWNER_PIN; }

Result<bool> table_exists(Connection& c, std::string_view table) {
    auto n = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
    if (!n) return fail(n.error());
    return *n > 0;
}

Result<bool> column_exists(Connection& c, std::string_view table, std::string_view column) {
    auto n = c.query_int("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column);
    if (!n) return fail(n.error());
    return *n > 0;
}

namespace {

struct AddColumn {
    std::string_view table;
    std::string_view column;
    std::string_view declaration;
};

// The first upgrade steps, in order: columns that older tables lack. They come before the
// schema script because its indexes name some of them (idx_orders_table on orders(table_id)).
constexpr AddColumn kAddedColumns[] = {
    // 1.
    {"orders", "table_id", "INTEGER REFERENCES dining_tables(id)"},
    {"orders", "bill_requested_at", "TEXT"},
    {"orders", "merged_into_id", "INTEGER REFERENCES orders(id)"},
    // 2. to 4.
    {"payments", "shift_id", "INTEGER REFERENCES shifts(id)"},
    {"stations", "printer", "TEXT NOT NULL DEFAULT ''"},
    {"stations", "stock_location_id", "INTEGER REFERENCES stock_locations(id)"},
    // 5.
    {"app_settings", "usd_enabled", "INTEGER NOT NULL DEFAULT 0"},
    {"app_settings", "door_fee", "REAL NOT NULL DEFAULT 0"},
    {"app_settings", "owner_whatsapp", "TEXT NOT NULL DEFAULT ''"},
    {"menu_items", "price_usd", "REAL CHECK (price_usd IS NULL OR price_usd >= 0)"},
    {"areas", "bar_id", "INTEGER REFERENCES stock_locations(id)"},
    {"orders", "bar_id", "INTEGER REFERENCES stock_locations(id)"},
    {"orders", "reservation_id", "INTEGER REFERENCES reservations(id)"},
    {"orders", "event_id", "INTEGER REFERENCES events(id)"},
    {"payments", "currency", "TEXT NOT NULL DEFAULT 'LE' CHECK (currency IN ('LE', 'USD'))"},
    {"payments", "fx_tendered", "REAL"},
    {"payments", "fx_change", "REAL NOT NULL DEFAULT 0"},
    {"payments", "rate", "REAL"},
    {"payments", "bar_id", "INTEGER REFERENCES stock_locations(id)"},
    {"payments", "deposit_id", "INTEGER REFERENCES deposits(id)"},
    {"shifts", "bar_id", "INTEGER REFERENCES stock_locations(id)"},
    {"shifts", "is_door", "INTEGER NOT NULL DEFAULT 0"},
    {"shifts", "opening_float_usd", "REAL NOT NULL DEFAULT 0 CHECK (opening_float_usd >= 0)"},
    {"app_settings", "backup_folder", "TEXT NOT NULL DEFAULT ''"},
    {"app_settings", "backup_password", "TEXT NOT NULL DEFAULT ''"},
    {"app_settings", "last_cloud_copy", "TEXT NOT NULL DEFAULT ''"},
    {"app_settings", "last_cloud_error", "TEXT NOT NULL DEFAULT ''"},
    {"sessions", "ip", "TEXT NOT NULL DEFAULT ''"},
    {"client_requests", "result_id", "INTEGER"},
    // Later: a ticket's send in progress (the script indexes it).
    {"tickets", "send_started_at", "TEXT"},
};

// Step 6: station progress columns of an order_items table that already knows moves.
constexpr AddColumn kOrderItemColumns[] = {
    {"order_items", "ticket_id", "INTEGER REFERENCES tickets(id)"},
    {"order_items", "started_at", "TEXT"},
    {"order_items", "ready_at", "TEXT"},
    {"order_items", "served_at", "TEXT"},
};

constexpr std::string_view kUpgradedLine = "order items upgraded for split and merged bills";

// An identifier read from the schema itself, quoted for SQL text.
std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

Result<void> add_column_if_missing(Connection& c, const AddColumn& a) {
    auto has_table = table_exists(c, a.table);
    if (!has_table) return fail(has_table.error());
    if (!*has_table) return {};
    auto has_column = column_exists(c, a.table, a.column);
    if (!has_column) return fail(has_column.error());
    if (*has_column) return {};
    std::string sql = "ALTER TABLE ";
    sql.append(a.table).append(" ADD COLUMN ").append(a.column).append(" ").append(a.declaration);
    return c.exec(sql);
}

// Foreign keys off (and, for a rename, the legacy rename rule on) for one rebuild step. The
// pragmas are no-ops inside a transaction, so they are set before BEGIN and put back after the
// step's transaction has ended, also when the step fails: the connection goes back to the pool.
class RebuildPragmas {
public:
    static Result<RebuildPragmas> set(Connection& c, bool legacy_rename) {
        std::string sql = "PRAGMA foreign_keys = OFF;";
        if (legacy_rename) sql += " PRAGMA legacy_alter_table = ON;";
        RebuildPragmas guard(c);
        if (auto r = c.exec(sql); !r) return fail(r.error());
        return guard;
    }
    RebuildPragmas(RebuildPragmas&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    RebuildPragmas& operator=(RebuildPragmas&&) = delete;
    ~RebuildPragmas() {
        if (!c_) return;
        if (c_->in_transaction()) (void)c_->exec("ROLLBACK");
        (void)c_->exec("PRAGMA legacy_alter_table = OFF; PRAGMA foreign_keys = ON;");
    }

private:
    explicit RebuildPragmas(Connection& c) : c_(&c) {}
    Connection* c_;
};

// Step 7: an order_items table from before split and merged bills is set aside as
// order_items_v1, so that the schema script creates the new table under the old name.
//
// Two things a plain one-batch rebuild gets wrong:
// - Since SQLite 3.26 a rename rewrites the REFERENCES clauses of other tables
//   (stock_moves.order_item_id) to the new name unless legacy_alter_table is on and foreign
//   keys are off; those references would then point at order_items_v1 and dangle once it is
//   dropped. So the rename runs with both.
// - Every trigger and index of the old table is dropped (not only the two of each that
//   older releases made), so that none keeps its name on order_items_v1 and stops the schema script's
//   IF NOT EXISTS from creating it on the new table.
Result<void> set_aside_old_order_items(Connection& c) {
    auto has_table = table_exists(c, "order_items");
    if (!has_table) return fail(has_table.error());
    if (!*has_table) return {};
    auto has_moves = column_exists(c, "order_items", "moved_to_order_id");
    if (!has_moves) return fail(has_moves.error());
    if (*has_moves) return {};

    auto pragmas = RebuildPragmas::set(c, true);
    if (!pragmas) return fail(pragmas.error());
    auto tx = Transaction::begin(c);
    if (!tx) return fail(tx.error());

    std::vector<std::string> drops;
    {
        auto st = c.prepare(
            "SELECT type, name FROM sqlite_master WHERE tbl_name = 'order_items' "
            "AND type IN ('trigger', 'index') AND sql IS NOT NULL ORDER BY type, name");
        if (!st) return fail(st.error());
        while (true) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            std::string kind = st->text(0) == "trigger" ? "TRIGGER" : "INDEX";
            drops.push_back("DROP " + kind + " IF EXISTS " + quote_ident(st->text(1)) + ";");
        }
    }
    for (const auto& sql : drops)
        if (auto r = c.exec(sql); !r) return fail(r.error());
    if (auto r = c.exec("ALTER TABLE order_items RENAME TO order_items_v1;"); !r) return fail(r.error());
    return tx->commit();
}

// Step 9: the rows of order_items_v1 go into the new order_items with the same ids, and the
// old table is dropped, all in one transaction.
//
// Unlike a plain one-batch rebuild: the copy is a plain INSERT (INSERT OR IGNORE could skip a money
// row without a word); the rows are counted before the old table is dropped; the schema may
// not mention order_items_v1 afterwards; PRAGMA foreign_key_check must find no broken
// reference from or to order_items; and the AUTOINCREMENT sequence carries over, so no id is
// handed out twice. Any failure rolls everything back and stops the start-up.
Result<void> copy_old_order_items(Connection& c) {
    auto has_old = table_exists(c, "order_items_v1");
    if (!has_old) return fail(has_old.error());
    if (!*has_old) return {};

    auto pragmas = RebuildPragmas::set(c, false);
    if (!pragmas) return fail(pragmas.error());
    auto tx = Transaction::begin(c);
    if (!tx) return fail(tx.error());

    // The old table's columns that the new one has, in the new table's order (the seventeen
    // columns of the table from before split and merged bills).
    std::string columns;
    {
        auto st = c.prepare(
            "SELECT name FROM pragma_table_info('order_items') "
            "WHERE name IN (SELECT name FROM pragma_table_info('order_items_v1')) ORDER BY cid");
        if (!st) return fail(st.error());
        while (true) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            if (!columns.empty()) columns += ", ";
            columns += quote_ident(st->text(0));
        }
    }
    if (columns.empty()) return fail(Error::internal("order_items_v1 shares no column with order_items"));

    auto old_rows = c.query_int("SELECT count(*) FROM order_items_v1");
    if (!old_rows) return fail(old_rows.error());
    auto rows_before = c.query_int("SELECT count(*) FROM order_items");
    if (!rows_before) return fail(rows_before.error());
    auto copied = c.execute("INSERT INTO order_items (" + columns + ") SELECT " + columns +
                            " FROM order_items_v1 ORDER BY id");
    if (!copied) return fail(copied.error());
    auto rows_after = c.query_int("SELECT count(*) FROM order_items");
    if (!rows_after) return fail(rows_after.error());
    if (*copied != *old_rows || *rows_after != *rows_before + *old_rows) {
        return fail(Error::internal("order items upgrade copied " + std::to_string(*copied) + " of " +
                                    std::to_string(*old_rows) + " rows; order_items_v1 was kept"));
    }

    // Carry the old table's AUTOINCREMENT high-water mark over to the new table.
    if (auto r = c.exec(
            "UPDATE sqlite_sequence SET seq = (SELECT seq FROM sqlite_sequence WHERE name = 'order_items_v1') "
            "WHERE name = 'order_items' AND seq < (SELECT seq FROM sqlite_sequence WHERE name = 'order_items_v1');"
            "INSERT INTO sqlite_sequence (name, seq) "
            "SELECT 'order_items', seq FROM sqlite_sequence WHERE name = 'order_items_v1' "
            "AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'order_items');");
        !r)
        return fail(r.error());

    // DROP TABLE fires no DELETE trigger, and with foreign keys off it makes no implicit
    // DELETE either; the old table's triggers were dropped before the rename anyway.
    if (auto r = c.exec("DROP TABLE order_items_v1;"); !r) return fail(r.error());

    auto dangling = c.query_int(
        "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%order_items_v1%' OR tbl_name = 'order_items_v1'");
    if (!dangling) return fail(dangling.error());
    if (*dangling != 0)
        return fail(Error::internal("the schema still refers to order_items_v1 after the order items upgrade"));

    {
        auto st = c.prepare(
            "SELECT \"table\", rowid, parent FROM pragma_foreign_key_check "
            "WHERE \"table\" = 'order_items' OR parent IN ('order_items', 'order_items_v1') LIMIT 1");
        if (!st) return fail(st.error());
        auto row = st->step();
        if (!row) return fail(row.error());
        if (*row) {
            return fail(Error::internal("order items upgrade left a broken reference: " + st->text(0) + " row " +
                                        std::to_string(st->int64(1)) + " -> " + st->text(2)));
        }
    }

    if (auto r = tx->commit(); !r) return r;
    log::get("tapfold_lib::db")->info(kUpgradedLine);
    return {};
}

// Step 8: the lookup indexes that now leave out rows without a key (schema.sql says why). An
// older database holds them as full indexes, which the schema script's IF NOT EXISTS would
// keep, so each one still without its WHERE clause is dropped here and made again by the
// script in the same step. Dropping an index drops its statistics too.
constexpr std::string_view kPartialIndexes[] = {
    "idx_order_items_ticket", "idx_order_items_voids",    "idx_payments_shift",         "idx_payments_deposit",
    "idx_stock_moves_order_item", "idx_stock_moves_receipt", "idx_deposits_shift",      "idx_deposits_reservation",
    "idx_deposits_event",     "idx_door_entries_shift",   "idx_door_entries_event",     "idx_orders_reservation",
    "idx_orders_event",       "idx_client_requests_result", "idx_tickets_sending",
};

Result<void> drop_full_lookup_indexes(Connection& c) {
    for (const auto name : kPartialIndexes) {
        auto full = c.query_int(
            "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1 AND sql NOT LIKE '% WHERE %'", name);
        if (!full) return fail(full.error());
        if (*full == 0) continue;
        if (auto r = c.exec("DROP INDEX IF EXISTS " + quote_ident(name) + ";"); !r) return r;
    }
    return {};
}

// Step 10: the one-time fill of the stations' stock locations, marked by a counters row.
Result<void> fill_station_stock_locations_once(Connection& c) {
    auto done = c.query_int("SELECT EXISTS(SELECT 1 FROM counters WHERE name = 'setup.stations_stock')");
    if (!done) return fail(done.error());
    if (*done) return {};
    auto tx = Transaction::begin(c);
    if (!tx) return fail(tx.error());
    auto r = c.exec(
        "UPDATE stations SET stock_location_id = ("
        " SELECT l.id FROM stock_locations l"
        " WHERE l.active = 1"
        " AND l.kind = CASE stations.kind WHEN 'BAR' THEN 'BAR' WHEN 'OTHER' THEN 'BAR' ELSE 'KITCHEN' END"
        " ORDER BY l.id LIMIT 1)"
        " WHERE stock_location_id IS NULL;"
        "INSERT INTO counters (name, value) VALUES ('setup.stations_stock', 1);");
    if (!r) return r;
    return tx->commit();
}

// Step 13: a bill's item count and sum read from an index alone, without its lines' rows (the
// bills list); only where the lines have prices, which some older tables lack.
Result<void> add_bill_sums_index(Connection& c) {
    auto priced = column_exists(c, "order_items", "unit_price");
    if (!priced) return fail(priced.error());
    if (!*priced) return {};
    return c.exec("CREATE INDEX IF NOT EXISTS idx_order_items_order_sums ON order_items(order_id, quantity, unit_price);");
}

// Step 14: the devices each person signed in on (auth/known_devices), kept across restarts;
// only a hash of each device's cookie.
constexpr std::string_view kKnownDevicesTable =
    "CREATE TABLE IF NOT EXISTS known_devices (\n"
    "    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
    "    device_hash TEXT NOT NULL,\n"
    "    last_used_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),\n"
    "    PRIMARY KEY (user_id, device_hash)\n"
    ");";

// Step 15: the session that closed each reference (the stored form of its token, as in
// sessions). Step 16 turns it into the session's person.
constexpr AddColumn kClosedRefSession = {"closed_client_refs", "session", "TEXT"};

// Step 16: the person who closed each reference, so the daily bound on closed references holds
// across all of a person's sessions (a PIN opens any number) and outlives a restart. A row with
// a session goes to that session's person while the session is stored, else to nobody, as older
// rows do; the session is forgotten either way, and so is the index by session, which nothing
// reads any more.
constexpr AddColumn kClosedRefPerson = {"closed_client_refs", "user_id", "INTEGER REFERENCES users(id)"};
constexpr std::string_view kClosedRefsByPerson =
    "UPDATE closed_client_refs"
    " SET user_id = (SELECT s.user_id FROM sessions s WHERE s.token = closed_client_refs.session), session = NULL"
    " WHERE session IS NOT NULL;"
    "DROP INDEX IF EXISTS idx_closed_client_refs_session;"
    "CREATE INDEX IF NOT EXISTS idx_closed_client_refs_user ON closed_client_refs(user_id, at);";

}  // namespace

Result<void> run_migrations(const DbPool& pool) {
    auto conn = pool.get();
    if (!conn) return fail(conn.error());
    Connection& c = **conn;

    // Steps 1 to 5.
    for (const auto& a : kAddedColumns)
        if (auto r = add_column_if_missing(c, a); !r) return r;

    // Step 6.
    auto has_items = table_exists(c, "order_items");
    if (!has_items) return fail(has_items.error());
    if (*has_items) {
        auto has_moves = column_exists(c, "order_items", "moved_to_order_id");
        if (!has_moves) return fail(has_moves.error());
        if (*has_moves)
            for (const auto& a : kOrderItemColumns)
                if (auto r = add_column_if_missing(c, a); !r) return r;
    }

    // Step 7.
    if (auto r = set_aside_old_order_items(c); !r) return r;
    // Step 8, in one transaction: an interrupted start leaves the old index, never none.
    {
        auto tx = Transaction::begin(c);
        if (!tx) return fail(tx.error());
        if (auto r = drop_full_lookup_indexes(c); !r) return r;
        if (auto r = c.exec(schema_script()); !r) return r;
        if (auto r = tx->commit(); !r) return r;
    }
    // Step 9.
    if (auto r = copy_old_order_items(c); !r) return r;
    // Step 10.
    if (auto r = fill_station_stock_locations_once(c); !r) return r;
    // Steps 11 and 12.
    if (auto r = c.exec(hub_schema_script()); !r) return r;
    if (auto r = c.exec(hub_outbox_statement()); !r) return r;
    // Step 13.
    if (auto r = add_bill_sums_index(c); !r) return r;
    // Step 14.
    if (auto r = c.exec(kKnownDevicesTable); !r) return r;
    // Step 15.
    if (auto r = add_column_if_missing(c, kClosedRefSession); !r) return r;
    // Step 16, in one transaction: an interrupted start leaves the rows as they were.
    {
        auto tx = Transaction::begin(c);
        if (!tx) return fail(tx.error());
        if (auto r = add_column_if_missing(c, kClosedRefPerson); !r) return r;
        if (auto r = c.exec(kClosedRefsByPerson); !r) return r;
        if (auto r = tx->commit(); !r) return r;
    }
    return {};
}

Result<void> bootstrap_owner(const DbPool& pool) {
    auto count_users = [](Connection& c) { return c.query_int("SELECT count(*) FROM users"); };
    if (TRY(with_conn(pool, count_users)) != 0) return {};
    // Hashed with no connection held; the count is taken again in the write.
    const auto hash = server::hash_pin(initial_owner_pin());
    const bool created = TRY(write_tx(pool, [&](Connection& c) -> Result<bool> {
        if (TRY(count_users(c)) != 0) return false;
        TRY(c.execute("INSERT INTO users (name, pin_hash, role) VALUES ('Owner', ?1, 'ADMIN')", hash));
        return true;
    }));
    // Never the PIN itself.
    if (created)
        log::get("tapfold_lib::db")
            ->warn("no users existed, so the Owner account was created with the initial PIN; change that PIN now");
    return {};
}

}  // namespace tapfold::db
