#pragma once
// The real server with the Owner signed in on the night of 1 March 2025, and a small menu put
// straight into the schema: food at the kitchen, a steak at the grill, drinks at the bar, a
// shirt that no station makes, and a burger with its options.
//
// Seeded by the schema: stations 1 Kitchen (KITCHEN, draws on Kitchen), 2 Bar (BAR, draws on
// Bar), 3 Grill (GRILL, draws on Kitchen); stock locations 1 Store, 2 Bar, 3 Kitchen.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/auth_fixture.hpp"
#include "db/db_test_util.hpp"
#include "orders/bill_rows.hpp"
#include "support/seeded_ids.hpp"

namespace tapfold::test {

using Json = nlohmann::ordered_json;


class RoundsApi : public AuthTest {
protected:
    void SetUp() override {
        admin = owner().cookie;
        const auto food = rows.sql("INSERT INTO menu_categories (name, station_id) VALUES ('Food', ?1)", kKitchen);
        const auto drinks = rows.sql("INSERT INTO menu_categories (name, station_id) VALUES ('Drinks', ?1)", kBar);
        const auto merch = rows.sql("INSERT INTO menu_categories (name) VALUES ('Merch')");
        wings = menu_item(food, "Chicken wings", 1000);
        steak = rows.sql("INSERT INTO menu_items (category_id, name, price, station_id) VALUES (?1, 'Steak', 9000, ?2)",
                         food, kGrill);
        burger = menu_item(food, "Burger", 1000);
        soda = menu_item(drinks, "Club soda", 500);
        shirt = menu_item(merch, "Shirt", 20000);
        cheese = option("Cheese", 2.5);
        bacon = option("Bacon", 0.13);
        truffle = option("Truffle", 0.125);
        for (auto m : {cheese, bacon, truffle})
            rows.sql("INSERT INTO item_modifiers (item_id, modifier_id) VALUES (?1, ?2)", burger, m);
        bill = rows.bill();
    }

    std::int64_t menu_item(std::int64_t category, const std::string& name, double price) {
        return rows.sql("INSERT INTO menu_items (category_id, name, price) VALUES (?1, ?2, ?3)", category, name, price);
    }
    std::int64_t option(const std::string& name, double delta) {
        return rows.sql("INSERT INTO modifiers (name, price_delta) VALUES (?1, ?2)", name, delta);
    }

    static Json line(std::int64_t menu_item, std::int64_t quantity, std::vector<std::int64_t> modifiers = {},
                     const std::string& note = "") {
        Json j{{"menuItemId", menu_item}, {"quantity", quantity}};
        if (!modifiers.empty()) j["modifierIds"] = modifiers;
        if (!note.empty()) j["note"] = note;
        return j;
    }
    static Json round_body(const std::vector<Json>& items, std::optional<std::string> ref = std::nullopt) {
        Json body{{"items", Json::array()}};
        for (const auto& i : items) body["items"].push_back(i);
        if (ref) body["clientRef"] = *ref;
        return body;
    }
    ClientResponse send_round(std::int64_t order, const std::vector<Json>& items,
                              std::optional<std::string> ref = std::nullopt, const std::string& cookie = {}) {
        return send_body(order, round_body(items, std::move(ref)), cookie);
    }
    ClientResponse send_body(std::int64_t order, const Json& body, const std::string& cookie = {}) {
        return send("POST", "/api/orders/" + std::to_string(order) + "/items", body.dump(),
                    cookie.empty() ? admin : cookie);
    }
    // The round went through; its answer.
    Json sent(std::int64_t order, const std::vector<Json>& items, std::optional<std::string> ref = std::nullopt) {
        auto res = send_round(order, items, ref);
        if (res.status != 200) throw std::runtime_error("the round answered " + std::to_string(res.status) + " " + res.body);
        return res.json();
    }

    // Each row of a query as "a|b|c" (NULL shows as NULL).
    std::vector<std::string> lines(const std::string& query) { return column(rows.conn(), query); }

    // Everything a round or a money write touches, as text: two looks that are equal saw
    // nothing written.
    std::string trail() {
        std::string out;
        for (const auto* query : {"SELECT * FROM order_items ORDER BY id", "SELECT * FROM tickets ORDER BY id",
                                  "SELECT * FROM stock_moves ORDER BY id", "SELECT * FROM client_requests ORDER BY ref",
                                  "SELECT * FROM counters ORDER BY name", "SELECT * FROM orders ORDER BY id",
                                  "SELECT * FROM payments ORDER BY id", "SELECT * FROM dining_tables ORDER BY id",
                                  "SELECT id, area, action, summary FROM audit_log ORDER BY id"})
            for (const auto& r : lines(query)) out += r + "\n";
        return out;
    }

    BillRows rows{server.db.conn()};
    std::optional<FakeWallClock> clock{std::in_place, tonight_at_nine()};
    std::string admin;
    std::int64_t wings = 0, steak = 0, burger = 0, soda = 0, shirt = 0;
    std::int64_t cheese = 0, bacon = 0, truffle = 0;
    std::int64_t bill = 0;
};

}  // namespace tapfold::test
