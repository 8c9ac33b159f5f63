#pragma once
// The real server with the Owner signed in, short ways to call the menu and floor routes, and
// rows put straight into the real schema.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "auth/auth_fixture.hpp"

namespace tapfold::test {

using Json = nlohmann::ordered_json;

class MenuFloorTest : public AuthTest {
protected:
    void SetUp() override { admin = owner().cookie; }

    ClientResponse post(const std::string& path, const Json& body) { return send("POST", path, body.dump(), admin); }
    ClientResponse put(const std::string& path, const Json& body) { return send("PUT", path, body.dump(), admin); }
    Json setup() { return get("/api/menu/setup", admin).json(); }
    Json floor(const std::string& query = "") { return get("/api/floor" + query, admin).json(); }

    // Runs one statement with bound parameters; the last inserted row id.
    template <class... A>
    std::int64_t sql(const std::string& text, const A&... args) {
        auto conn = server.db.pool.get();
        if (!conn) throw std::runtime_error(conn.error().debug());
        if (auto r = (*conn)->execute(text, args...); !r) throw std::runtime_error(r.error().debug());
        return (*conn)->last_insert_rowid();
    }
    // Column 0 of the first row, as text ("" for NULL).
    template <class... A>
    std::string text(const std::string& query, const A&... args) {
        auto conn = server.db.pool.get();
        if (!conn) throw std::runtime_error(conn.error().debug());
        auto st = (*conn)->prepare(query);
        if (!st) throw std::runtime_error(st.error().debug());
        st->bind_all(args...);
        auto row = st->step();
        if (!row || !*row) throw std::runtime_error("no row for " + query);
        return st->is_null(0) ? "" : st->text(0);
    }

    // A dining table straight into the schema.
    std::int64_t table(const std::string& name, std::int64_t area = 1) {
        return sql("INSERT INTO dining_tables (area_id, name) VALUES (?1, ?2)", area, name);
    }
    // A bill straight into the schema, at the table or at none, opened by the Owner.
    std::int64_t bill(std::optional<std::int64_t> table_id, const std::string& label,
                      const std::string& status = "OPEN") {
        const auto order_no = count("SELECT ifnull(max(order_no), 0) + 1 FROM orders");
        return sql("INSERT INTO orders (order_no, kind, label, status, business_day, table_id, opened_by) "
                   "VALUES (?1, 'TABLE', ?2, ?3, '2025-03-01', ?4, 1)",
                   order_no, label, status, table_id);
    }

    std::string admin;
};

// The record of the given id in a list of records.
inline Json by_id(const Json& list, std::int64_t id) {
    for (const auto& r : list)
        if (r["id"] == id) return r;
    return nullptr;
}

// The names in a list of records, in order.
inline std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r["name"]);
    return out;
}

}  // namespace tapfold::test
