#pragma once
// Bills, order lines, tickets, voids and moves put straight into the real schema, the way the
// round and void code will leave them, on the test's own connection beside the pool.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "db/db_test_util.hpp"
#include "support/seeded_ids.hpp"

namespace tapfold::test {

struct BillRow {
    std::string kind = "TABLE";
    std::string label = "Table 4";
    std::int64_t covers = 2;
    std::string status = "OPEN";
    std::int64_t opened_by = 1;
    std::optional<std::int64_t> table_id;
};

struct LineRow {
    std::string name = "Club beer";
    std::int64_t quantity = 1;
    std::optional<std::int64_t> station = kBar;
    std::string status = "NEW";
    std::string modifiers;
    std::string note;
};

class TicketRows {
public:
    explicit TicketRows(std::unique_ptr<db::Connection> conn) : conn_(std::move(conn)) {}

    template <class... A>
    std::int64_t sql(const std::string& text, const A&... args) {
        return run_sql(*conn_, text, args...);
    }
    template <class... A>
    std::string text(const std::string& query, const A&... args) {
        return first_text(*conn_, query, args...);
    }
    db::Connection& conn() { return *conn_; }

    std::int64_t bill(const BillRow& b = {}) {
        return sql("INSERT INTO orders (order_no, kind, label, covers, status, business_day, opened_by, table_id) "
                   "VALUES ((SELECT ifnull(max(order_no), 0) + 1 FROM orders), ?1, ?2, ?3, ?4, '2026-03-05', ?5, ?6)",
                   b.kind, b.label, b.covers, b.status, b.opened_by, b.table_id);
    }
    // A ticket made `minutes_ago` minutes ago, numbered after the last one.
    std::int64_t ticket(std::int64_t order, std::int64_t station, const std::string& kind = "NEW",
                        int minutes_ago = 0, std::optional<std::int64_t> created_by = 1) {
        return sql("INSERT INTO tickets (ticket_no, order_id, station_id, kind, created_by, business_day, created_at) "
                   "VALUES ((SELECT ifnull(max(ticket_no), 0) + 1 FROM tickets), ?1, ?2, ?3, ?4, '2026-03-05', "
                   "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?5))",
                   order, station, kind, created_by, "-" + std::to_string(minutes_ago) + " minutes");
    }
    // An ITEM line of a round, on the round's ticket (or none).
    std::int64_t line(std::int64_t order, std::optional<std::int64_t> ticket, const LineRow& l = {}) {
        return sql("INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, modifiers, note, "
                   "status, business_day, added_by, ticket_id) "
                   "VALUES (?1, 'ITEM', ?2, ?3, ?4, 100, ?5, ?6, ?7, '2026-03-05', 1, ?8)",
                   order, l.name, l.station, l.quantity, l.modifiers, l.note, l.status, ticket);
    }
    // A VOID row taking `quantity` off the line, told to the station on `slip` (or on none).
    std::int64_t void_line(std::int64_t order, std::int64_t item, std::int64_t quantity, const std::string& reason,
                           std::optional<std::int64_t> slip = std::nullopt) {
        return sql("INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, modifiers, "
                   "voids_item_id, void_reason, approved_by, business_day, added_by, ticket_id) "
                   "SELECT ?1, 'VOID', name, station_id, -?2, unit_price, modifiers, id, ?3, 1, '2026-03-05', 1, ?4 "
                   "FROM order_items WHERE id = ?5",
                   order, quantity, reason, slip, item);
    }
    // Moves `quantity` of a line to another bill as a split does: a MOVE row on the source and
    // a copy that keeps the station, status, ticket and stamps. The copy's id.
    std::int64_t move_line(std::int64_t item, std::int64_t to_order, std::int64_t quantity) {
        sql("INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, voids_item_id, "
            "moved_to_order_id, business_day, added_by) "
            "SELECT order_id, 'MOVE', name, station_id, -?1, unit_price, id, ?2, '2026-03-05', 1 FROM order_items "
            "WHERE id = ?3",
            quantity, to_order, item);
        return sql("INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, modifiers, note, "
                   "status, business_day, added_by, ticket_id, started_at, ready_at, served_at, moved_from_item_id) "
                   "SELECT ?1, 'ITEM', name, station_id, ?2, unit_price, modifiers, note, status, '2026-03-05', 1, "
                   "ticket_id, started_at, ready_at, served_at, id FROM order_items WHERE id = ?3",
                   to_order, quantity, item);
    }
    void set_printer(std::int64_t station, const std::string& address) {
        sql("UPDATE stations SET printer = ?1 WHERE id = ?2", address, station);
    }

private:
    std::unique_ptr<db::Connection> conn_;
};

}  // namespace tapfold::test
