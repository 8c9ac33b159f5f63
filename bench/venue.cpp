#include "venue.hpp"

#include <stdexcept>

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
    auto run = [&](std::string_view sql, const auto&... args) {
        auto r = conn->execute(sql, args...);
        if (!r) throw std::runtime_error(r.error().debug());
        return conn->last_insert_rowid();
    };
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

Venue& venue() {
    static Venue v;
    return v;
}

}  // namespace tapfold::bench
