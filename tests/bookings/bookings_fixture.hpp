#pragma once
// The real server with the Owner signed in on the night of 1 March 2025 (21:00 UTC), two tables
// in the Indoor area, and helpers for the booking routes: reservations, events, deposits.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/auth_fixture.hpp"
#include "db/db_test_util.hpp"
#include "orders/bill_rows.hpp"
#include "support/seeded_ids.hpp"

namespace tapfold::test {

using Json = nlohmann::ordered_json;

inline constexpr std::int64_t kIndoor = 1, kTerrace = 2;  // areas seeded by the schema
inline const std::string kManagerPin = "4321";

class BookingsApi : public AuthTest {
protected:
    void SetUp() override {
        admin = owner().cookie;
        t4 = rows.table("T4", kIndoor);
        t5 = rows.table("T5", kIndoor);
    }

    ClientResponse post(const std::string& to, const Json& body, const std::string& cookie = {}) {
        return send("POST", to, body.dump(), cookie.empty() ? admin : cookie);
    }
    ClientResponse put(const std::string& to, const Json& body, const std::string& cookie = {}) {
        return send("PUT", to, body.dump(), cookie.empty() ? admin : cookie);
    }
    ClientResponse read(const std::string& path, const std::string& cookie = {}) {
        return get(path, cookie.empty() ? admin : cookie);
    }
    // The route answered 200; its JSON.
    static Json ok(const ClientResponse& res) {
        if (res.status != 200) throw std::runtime_error("answered " + std::to_string(res.status) + " " + res.body);
        return res.json();
    }

    static std::int64_t id_of(const Json& answer) { return answer.at("id").get<std::int64_t>(); }
    static std::string reservation_path(std::int64_t id, const std::string& what = "") {
        return "/api/reservations/" + std::to_string(id) + (what.empty() ? "" : "/" + what);
    }
    static std::string event_path(std::int64_t id, const std::string& what = "") {
        return "/api/events/" + std::to_string(id) + (what.empty() ? "" : "/" + what);
    }

    // A booking made through the API; its answer.
    Json book(Json body) { return ok(post("/api/reservations", body)); }
    // An event made through the API; its answer.
    Json add_event(Json body) { return ok(post("/api/events", body)); }

    // One table as the floor plan shows it.
    Json floor_table(std::int64_t id) {
        const auto plan = ok(read("/api/floor"));
        for (const auto& t : plan["tables"])
            if (t["id"] == id) return t;
        throw std::runtime_error("table " + std::to_string(id) + " isn't on the floor plan");
    }

    // An open drawer for the person, as a manager would have started it.
    std::int64_t open_drawer(std::int64_t user_id, std::optional<std::int64_t> bar_id = std::nullopt) {
        return rows.sql("INSERT INTO shifts (user_id, business_day, opened_by, bar_id) VALUES (?1, ?2, 1, ?3)", user_id,
                        kTonight, bar_id);
    }

    // Each row of a query as "a|b|c" (NULL shows as NULL).
    std::vector<std::string> lines(const std::string& query) { return column(rows.conn(), query); }

    // Everything a booking write touches, as text: two looks that are equal saw nothing written.
    std::string trail() {
        std::string out;
        for (const auto* query : {"SELECT * FROM reservations ORDER BY id", "SELECT * FROM events ORDER BY id",
                                  "SELECT * FROM deposits ORDER BY id", "SELECT * FROM deposit_refs ORDER BY ref",
                                  "SELECT * FROM counters ORDER BY name", "SELECT * FROM orders ORDER BY id",
                                  "SELECT * FROM order_items ORDER BY id", "SELECT * FROM payments ORDER BY id",
                                  "SELECT * FROM dining_tables ORDER BY id",
                                  "SELECT id, area, action, summary FROM audit_log ORDER BY id"})
            for (const auto& r : lines(query)) out += r + "\n";
        return out;
    }

    BillRows rows{server.db.conn()};
    std::optional<FakeWallClock> clock{std::in_place, tonight_at_nine()};
    std::string admin;
    std::int64_t t4 = 0, t5 = 0;
};

}  // namespace tapfold::test
