#pragma once
// Bills, rows, payments and bookings put straight into the real schema through a connection
// of the test's own, on the night of 1 March 2025 (21:00 UTC on the PC).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/connection.hpp"
#include "error.hpp"
#include "support/fake_clock.hpp"

namespace tapfold::test {

inline const std::string kTonight = "2025-03-01";

inline clock::WallTime tonight_at_nine() {
    using namespace std::chrono;
    return sys_days{2025y / 3 / 1} + 21h;
}

// The display text of an error ("bad request: ...", "not found"); "no refusal" for a value.
template <class T>
std::string refusal(const Result<T>& r) {
    return r ? "no refusal" : r.error().display();
}

class BillRows {
public:
    explicit BillRows(std::unique_ptr<db::Connection> conn) : conn_(std::move(conn)) {}
    db::Connection& conn() { return *conn_; }

    // Runs one statement with bound parameters; the last inserted row id.
    template <class... A>
    std::int64_t sql(const std::string& text, const A&... args) {
        if (auto r = conn_->execute(text, args...); !r) throw std::runtime_error(r.error().debug());
        return conn_->last_insert_rowid();
    }
    // Column 0 of the first row as text ("" for NULL).
    template <class... A>
    std::string text(const std::string& query, const A&... args) {
        auto st = conn_->prepare(query);
        if (!st) throw std::runtime_error(st.error().debug());
        st->bind_all(args...);
        auto row = st->step();
        if (!row || !*row) throw std::runtime_error("no row for " + query);
        return st->is_null(0) ? "" : st->text(0);
    }
    template <class... A>
    std::int64_t number(const std::string& query, const A&... args) {
        return std::stoll(text(query, args...));
    }

    // An open COUNTER bill of tonight with the next number, opened by the Owner.
    std::int64_t bill(const std::string& day = kTonight, const std::string& status = "OPEN",
                      std::optional<std::int64_t> table_id = std::nullopt) {
        return sql("INSERT INTO orders (order_no, kind, label, status, business_day, table_id, opened_by, opened_at) "
                   "VALUES ((SELECT ifnull(max(order_no), 0) + 1 FROM orders), 'COUNTER', '', ?1, ?2, ?3, 1, "
                   "'2025-03-01T20:00:00.000Z')",
                   status, day, table_id);
    }
    std::int64_t item(std::int64_t order, int quantity, double price, const std::string& name = "Beer") {
        return sql("INSERT INTO order_items (order_id, name, quantity, unit_price, business_day, added_by, added_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, 1, '2025-03-01T20:01:00.000Z')",
                   order, name, quantity, price, kTonight);
    }
    // A VOID of `quantity` (a positive number) of an ITEM, approved by the Owner.
    std::int64_t void_of(std::int64_t order, std::int64_t item_id, int quantity, double price,
                         const std::string& name = "Beer") {
        return sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
                   "void_reason, approved_by, added_by, added_at) "
                   "VALUES (?1, 'VOID', ?2, ?3, ?4, ?5, ?6, 'spilt', 1, 1, '2025-03-01T20:02:00.000Z')",
                   order, name, -quantity, price, kTonight, item_id);
    }
    std::int64_t payment(std::int64_t order, double amount, bool voided = false,
                         std::optional<std::int64_t> deposit = std::nullopt) {
        return sql("INSERT INTO payments (receipt_no, order_id, method, amount, business_day, voided, deposit_id, "
                   "taken_by, taken_at) VALUES ((SELECT ifnull(max(receipt_no), 0) + 1 FROM payments), ?1, 'CASH', ?2, "
                   "?3, ?4, ?5, 1, '2025-03-01T20:30:00.000Z')",
                   order, amount, kTonight, voided, deposit);
    }
    std::int64_t table(const std::string& name, std::int64_t area = 1) {
        return sql("INSERT INTO dining_tables (area_id, name) VALUES (?1, ?2)", area, name);
    }

private:
    std::unique_ptr<db::Connection> conn_;
};

}  // namespace tapfold::test
