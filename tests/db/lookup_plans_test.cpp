// Lookups by a column that most rows leave NULL, once ANALYZE has gathered statistics on a venue
// with history: each must still search its index, never walk the table.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/migrations.hpp"
#include "db_test_util.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {
namespace {

// A venue's history before its first void, deposit paid out, drawer, delivery or event: 4,000
// order lines sent as 4,000 rounds, 2,000 bills and their payments, 3,000 sales drawn from stock, 2,000 gate entries
// and 1,000 deposits, each on a booking of its own. Every column the lookups below ask by is NULL
// in every row (the deposits' bookings aside) when ANALYZE gathers its statistics.
constexpr std::string_view kHistory = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO reservations (name, res_date) SELECT 'Guest ' || i, '2026-03-05' FROM n;
INSERT INTO stock_items (name, base_unit) VALUES ('Beer', 'bottle');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO orders (order_no, kind, status, business_day) SELECT i, 'TAB', 'PAID', '2026-03-05' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
INSERT INTO order_items (order_id, name, quantity, unit_price, business_day)
SELECT 1 + i % 2000, 'Beer', 2, 30, '2026-03-05' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO deposits (receipt_no, reservation_id, method, amount, business_day)
SELECT i, i, 'CASH', 100, '2026-03-05' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO payments (receipt_no, order_id, method, amount, business_day)
SELECT 5000 + i, i, 'CASH', 60, '2026-03-05' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
INSERT INTO client_requests (ref, kind, order_id) SELECT 'round-' || i, 'items', 1 + i % 2000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day)
SELECT 1, 1 + i % 3, 'SALE', -1, '2026-03-05' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO door_entries (business_day, people, fee, method, amount) SELECT '2026-03-05', 1, 50, 'CASH', 50 FROM n;
ANALYZE;
)sql";

struct LookupCase {
    std::string what;
    std::string sql;
    std::string table;  // the table the lookup must not walk, under its name in `sql`
    std::string index;  // the index it searches instead
};

// As the reads of the tickets, bills, drawers, bookings and stock ask.
const std::vector<LookupCase> kLookups = {
    {"a line's voids and moves", "SELECT sum(v.quantity) FROM order_items v WHERE v.voids_item_id = ?1", "v",
     "idx_order_items_voids"},
    {"a line's voids alone",
     "SELECT -sum(v.quantity) FROM order_items v WHERE v.voids_item_id = ?1 AND v.kind = 'VOID'", "v",
     "idx_order_items_voids"},
    {"the lines of a ticket", "SELECT i.id FROM order_items i WHERE i.ticket_id = ?1 AND i.kind = 'ITEM'", "i",
     "idx_order_items_ticket"},
    {"a drawer's money", "SELECT sum(amount) FROM drawer_money WHERE shift_id = ?1 AND voided = 0", "payments",
     "idx_payments_shift"},
    {"what was paid from a deposit", "SELECT sum(p.amount) FROM payments p WHERE p.deposit_id = ?1 AND p.voided = 0",
     "p", "idx_payments_deposit"},
    {"a sale's stock movements",
     "SELECT stock_item_id, sum(quantity) FROM stock_moves WHERE order_item_id = ?1 AND kind = 'SALE' "
     "GROUP BY stock_item_id",
     "stock_moves", "idx_stock_moves_order_item"},
    {"a delivery's lines", "SELECT m.id FROM stock_moves m WHERE m.receipt_id = ?1 ORDER BY m.id", "m",
     "idx_stock_moves_receipt"},
    {"a booking's deposits", "SELECT d.id FROM deposits d WHERE d.reservation_id = ?1 ORDER BY d.id", "d",
     "idx_deposits_reservation"},
    {"an event's deposits", "SELECT d.id FROM deposits d WHERE d.event_id = ?1 ORDER BY d.id", "d",
     "idx_deposits_event"},
    {"a drawer's deposits", "SELECT count(*) FROM deposits WHERE shift_id = ?1", "deposits", "idx_deposits_shift"},
    {"a deposit's reference", "SELECT r.ref FROM deposit_refs r WHERE r.deposit_id = ?1", "r",
     "idx_deposit_refs_deposit"},
    {"a void's reference", "SELECT r.ref FROM client_requests r WHERE r.result_id = ?1 AND r.kind = 'void'", "r",
     "idx_client_requests_result"},
    {"the references of a bill's splits and merges",
     "SELECT r.ref FROM client_requests r WHERE r.order_id = ?1 AND r.kind IN ('split', 'merge', 'table.move')", "r",
     "idx_client_requests_moves"},
    {"an event's gate", "SELECT count(*), sum(amount) FROM door_entries d WHERE d.event_id = ?1 AND voided = 0", "d",
     "idx_door_entries_event"},
    {"a drawer's gate", "SELECT count(*) FROM door_entries WHERE shift_id = ?1 AND voided = 0", "door_entries",
     "idx_door_entries_shift"},
    {"a booking's bill", "SELECT o.id FROM orders o WHERE o.reservation_id = ?1 ORDER BY o.id LIMIT 1", "o",
     "idx_orders_reservation"},
    {"an event's bills", "SELECT o.id FROM orders o WHERE o.event_id = ?1 AND o.status <> 'CANCELLED'", "o",
     "idx_orders_event"},
    {"the reference of a bill's payment",
     "SELECT r.ref FROM payments p LEFT JOIN client_requests r ON r.result_id = p.id AND r.kind = 'payment' "
     "WHERE p.order_id = ?1",
     "r", "idx_client_requests_result"},
};

// The query plan's steps, one detail line each.
std::vector<std::string> plan(db::Connection& c, const std::string& sql) {
    std::vector<std::string> out;
    for (auto& r : rows(c, "EXPLAIN QUERY PLAN " + sql)) out.push_back(r[3]);
    return out;
}

void expect_searches(db::Connection& c, const LookupCase& l) {
    SCOPED_TRACE(l.what);
    const auto steps = plan(c, l.sql);
    bool searched = false;
    for (const auto& step : steps) {
        EXPECT_FALSE(step == "SCAN " + l.table || step.starts_with("SCAN " + l.table + " ")) << step;
        if (step.starts_with("SEARCH " + l.table + " USING INDEX " + l.index + " (") ||
            step.starts_with("SEARCH " + l.table + " USING COVERING INDEX " + l.index + " ("))
            searched = true;
    }
    EXPECT_TRUE(searched) << join(steps, "\n");
}

TEST(LookupPlans, StatisticsOfAVenueWithHistoryKeepEveryLookupOfAMostlyNullColumnOnItsIndex) {
    TestDb t;
    auto c = t.conn();
    exec_ok(*c, kHistory);
    ASSERT_EQ(column(*c, "SELECT count(*) FROM order_items WHERE voids_item_id IS NULL"),
              std::vector<std::string>{"4000"});
    ASSERT_NE(column(*c, "SELECT count(*) FROM sqlite_stat1"), std::vector<std::string>{"0"});
    for (const auto& l : kLookups) expect_searches(*c, l);
}

// A database whose lookup indexes still hold the NULL rows, with statistics from a tidy: the
// next start makes them leave the NULLs out, and the lookups search them again.
TEST(LookupPlans, AStartRebuildsTheOlderFullIndexesOfADatabaseWithStatistics) {
    TestDb t;
    auto c = t.conn();
    std::string old_indexes;
    for (auto& r : rows(*c, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' "
                            "AND sql LIKE '% WHERE % IS NOT NULL' ORDER BY name")) {
        const auto& sql = r[2];
        const auto open = sql.find('(');
        old_indexes += "DROP INDEX " + r[0] + "; CREATE INDEX " + r[0] + " ON " + r[1] +
                       sql.substr(open, sql.find(')', open) - open + 1) + ";\n";
    }
    ASSERT_NE(old_indexes, "");
    const auto current = rows(*c, "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name");
    exec_ok(*c, old_indexes);
    exec_ok(*c, kHistory);
    // The fault itself: the NULLs make a line's voids look like most of the table.
    EXPECT_THAT(plan(*c, kLookups[0].sql), ::testing::Contains("SCAN v"));

    ASSERT_TRUE(db::run_migrations(t.pool));
    auto after = t.conn();
    EXPECT_EQ(rows(*after, "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name"), current);
    for (const auto& l : kLookups) expect_searches(*after, l);
    // A second start leaves them as they are.
    ASSERT_TRUE(db::run_migrations(t.pool));
    EXPECT_EQ(rows(*after, "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name"), current);
}

}  // namespace
}  // namespace tapfold::test
