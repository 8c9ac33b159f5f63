#include "venue.hpp"

#include <stdexcept>

#include "db/db_test_util.hpp"

namespace tapfold::bench {

Venue::Venue() : server({}, 10) {
    const auto res = sign_in_owner();
    if (res.status != 200) throw std::runtime_error("the Owner could not sign in");
    const std::string set = res.header("set-cookie");
    owner_cookie = "Cookie: " + set.substr(0, set.find(';'));
}

test::ClientResponse Venue::get(const std::string& path, std::vector<std::string> headers) const {
    headers.push_back(owner_cookie);
    return test::http_get(server.url(path), std::move(headers));
}

test::ClientResponse Venue::send(const std::string& method, const std::string& path, const std::string& json) const {
    return test::http_json(method, server.url(path), json, {owner_cookie});
}

test::ClientResponse Venue::sign_in_owner() const {
    return test::http_json("POST", server.url("/auth/login"),
                           nlohmann::json{{"userId", 1}, {"pin", TAPFOLD_TEST_OWNER_PIN}}.dump());
}

void Venue::seed_menu_and_floor() {
    if (seeded_) return;
    seeded_ = true;
    auto conn = server.db.conn();
    const auto run = [&](const std::string& sql, const auto&... args) { return test::run_sql(*conn, sql, args...); };
    // About 20 KB of picture per item, as the client's image preparer leaves a phone photo.
    const std::string photo = "data:image/jpeg;base64," + std::string(20'000, 'A');
    run("BEGIN IMMEDIATE");
    for (int c = 0; c < 10; ++c) {
        const auto category = run("INSERT INTO menu_categories (name, station_id, sort) VALUES (?1, 1, ?2)",
                                  "Category " + std::to_string(c), c);
        for (int i = 0; i < 15; ++i)
            run("INSERT INTO menu_items (category_id, name, price, description, photo, sort) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                category, "Item " + std::to_string(c * 15 + i), 25.0 + i, "House favourite", photo, i);
    }
    for (int t = 0; t < 60; ++t) {
        const auto table = run("INSERT INTO dining_tables (area_id, name, x, y) VALUES (?1, ?2, ?3, ?4)", 1 + t % 3,
                               "T" + std::to_string(t + 1), 5.0 + (t % 10) * 9, 5.0 + (t / 10) * 15);
        if (t >= 40) continue;
        const auto order = run("INSERT INTO orders (order_no, kind, label, covers, business_day, opened_by, table_id) "
                               "VALUES (?1, 'TABLE', ?2, 2, date('now'), 1, ?3)",
                               t + 1, "T" + std::to_string(t + 1), table);
        for (int l = 0; l < 3; ++l)
            run("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day) "
                "VALUES (?1, 'ITEM', 'Beer', 2, 30, date('now'))",
                order);
    }
    run("COMMIT");
}

void Venue::seed_night_of_tickets() {
    if (tickets_seeded_) return;
    tickets_seeded_ = true;
    auto conn = server.db.conn();
    const auto run = [&](const std::string& sql, const auto&... args) { return test::run_sql(*conn, sql, args...); };
    constexpr int kEarlier = 3000, kTonight = 500;
    const char* statuses[] = {"SERVED", "SERVED", "SERVED", "SERVED", "READY", "PREPARING", "NEW"};
    run("BEGIN IMMEDIATE");
    std::vector<std::int64_t> bills;
    for (int b = 0; b < 150; ++b)
        bills.push_back(run("INSERT INTO orders (order_no, kind, label, covers, business_day, opened_by) "
                            "VALUES (10000 + ?1, 'TABLE', ?2, 2, date('now'), 1)",
                            b, "Table " + std::to_string(b % 60 + 1)));
    for (int t = 0; t < kEarlier + kTonight; ++t) {
        const bool tonight = t >= kEarlier;
        // Earlier nights: two to nine days back; tonight: spread over the last six hours.
        const std::string age = tonight ? "-" + std::to_string((kEarlier + kTonight - t) * 360 / kTonight) + " minutes"
                                        : "-" + std::to_string(2 + t % 8) + " days";
        const auto order = bills[static_cast<std::size_t>(t) % bills.size()];
        const auto station = 1 + t % 3;
        const auto ticket = run("INSERT INTO tickets (ticket_no, order_id, station_id, created_by, business_day, "
                                "created_at) VALUES (?1, ?2, ?3, 1, date('now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?4))",
                                t + 1, order, station, age);
        const std::string status = tonight ? statuses[t % 7] : "SERVED";
        for (int l = 0; l < 3; ++l) {
            const auto item = run(
                "INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, modifiers, status, "
                "business_day, added_by, ticket_id, started_at, ready_at, served_at) "
                "VALUES (?1, 'ITEM', ?2, ?3, 2, 30, 'cold', ?4, date('now'), 1, ?5, "
                "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?6), "
                "CASE WHEN ?4 IN ('READY', 'SERVED') THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?6) END, "
                "CASE WHEN ?4 = 'SERVED' THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?6) END)",
                order, "Item " + std::to_string(l), station, status, ticket, age);
            if (t % 25 != 0 || l != 0) continue;
            // Now and then a line is partly voided, and the station gets a void slip.
            const auto slip = run("INSERT INTO tickets (ticket_no, order_id, station_id, kind, created_by, business_day, "
                                  "created_at, acknowledged_at) VALUES (100000 + ?1, ?2, ?3, 'VOID', 1, date('now'), "
                                  "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?4), "
                                  "CASE WHEN ?1 % 2 = 0 THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?4) END)",
                                  t, order, station, age);
            run("INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, voids_item_id, "
                "void_reason, approved_by, business_day, added_by, ticket_id) "
                "VALUES (?1, 'VOID', 'Item 0', ?2, -1, 30, ?3, 'spilt', 1, date('now'), 1, ?4)",
                order, station, item, slip);
        }
    }
    run("COMMIT");
}

Venue& venue() {
    static Venue v;
    return v;
}

}  // namespace tapfold::bench
