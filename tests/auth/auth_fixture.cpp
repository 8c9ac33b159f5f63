/*
 * Puts accounts straight into the test server's database, signs them in over HTTP and reads
 * results back with SQL. A signed-in person carries a ready-made cookie header, which the request
 * helpers pass on to act as that person. Setup that fails throws, because the gtest ASSERT macros
 * can't be used in functions that return a value; the exception fails the running test with its
 * message.
 */
#include "auth_fixture.hpp"

#include <stdexcept>

#include "auth/auth.hpp"
#include "support/sessions.hpp"

namespace tapfold::test {

std::int64_t AuthTest::add_user(const std::string& name, server::Role role, const std::string& pin,
                                bool can_edit_prices, bool active) {
    auto conn = server.db.pool.get();
    if (!conn) throw std::runtime_error(conn.error().debug());
    auto r = (*conn)->execute("INSERT INTO users (name, pin_hash, role, can_edit_prices, active) VALUES (?1, ?2, ?3, ?4, ?5)",
                              name, fixture_pin_hash(pin), server::role_name(role), can_edit_prices, active);
    if (!r) throw std::runtime_error(r.error().debug());
    // SQLite keeps this id per connection, so it must be read from the connection that ran the
    // insert.
    return (*conn)->last_insert_rowid();
}

Person AuthTest::add_signed_in(const std::string& name, server::Role role, bool can_edit_prices) {
    // Everyone added this way has the PIN 4321, so a test that needs different PINs calls
    // `add_user` instead.
    Person p{add_user(name, role, "4321", can_edit_prices), "4321", {}};
    auto res = sign_in(p.id, p.pin);
    if (res.status != 200) throw std::runtime_error("sign-in of " + name + " answered " + std::to_string(res.status));
    p.cookie = cookie_from(res);
    return p;
}

Person AuthTest::owner() {
    auto res = sign_in(kOwnerId, kOwnerPin);
    if (res.status != 200) throw std::runtime_error("the Owner could not sign in");
    return {kOwnerId, kOwnerPin, cookie_from(res)};
}

// The answer is returned unchecked, so tests can also expect a 401 or a 429.
ClientResponse AuthTest::sign_in(std::int64_t user_id, const std::string& pin) {
    return send("POST", "/auth/login", nlohmann::json{{"userId", user_id}, {"pin", pin}}.dump());
}

ClientResponse AuthTest::get(const std::string& path, const std::string& cookie) {
    std::vector<std::string> headers;
    // An empty cookie sends no header at all, which is how a caller without a session is tested.
    if (!cookie.empty()) headers.push_back(cookie);
    return http_get(server.url(path), headers);
}

ClientResponse AuthTest::send(const std::string& method, const std::string& path, const std::string& json,
                              const std::string& cookie) {
    std::vector<std::string> headers;
    if (!cookie.empty()) headers.push_back(cookie);
    return http_json(method, server.url(path), json, headers);
}

ClientResponse AuthTest::call(const std::string& method, const std::string& path, const std::string& cookie) {
    return method == "GET" ? get(path, cookie) : send(method, path, "{}", cookie);
}

void AuthTest::expect_access(const std::vector<RouteAccess>& routes, const std::vector<std::string>& callers) {
    for (const auto& r : routes) {
        SCOPED_TRACE(r.method + " " + r.path);
        EXPECT_EQ(call(r.method, r.path, "").status, 401);
        for (std::size_t i = 0; i < callers.size(); ++i) {
            SCOPED_TRACE(i);
            const auto status = call(r.method, r.path, callers[i]).status;
            EXPECT_NE(status, 501);
            // Anything but 403 counts as admitted. The body {} may well be refused as incomplete,
            // and a 400 still shows that the caller got past the guards. A list shorter than the
            // callers makes `at` throw.
            EXPECT_EQ(status != 403, r.admitted.at(i)) << status;
        }
    }
}

std::int64_t AuthTest::count(const std::string& sql) {
    auto conn = server.db.pool.get();
    if (!conn) throw std::runtime_error(conn.error().debug());
    auto n = (*conn)->query_int(sql);
    if (!n) throw std::runtime_error(n.error().debug());
    return *n;
}

std::vector<std::string> AuthTest::audit_rows(const std::string& area) {
    auto conn = server.db.pool.get();
    if (!conn) throw std::runtime_error(conn.error().debug());
    // In SQL, joining text with NULL gives NULL, so without `ifnull` a row that has no entity
    // would lose its whole text.
    auto st = (*conn)->prepare(
        "SELECT action || '|' || summary || '|' || ifnull(entity_id, '') || '|' || user_name FROM audit_log "
        "WHERE area = ?1 ORDER BY id");
    if (!st) throw std::runtime_error(st.error().debug());
    st->bind(1, area);
    std::vector<std::string> rows;
    while (true) {
        auto row = st->step();
        if (!row) throw std::runtime_error(row.error().debug());
        // A step has three outcomes: an error, a row, or false once the rows have run out.
        if (!*row) break;
        rows.push_back(st->text(0));
    }
    return rows;
}

std::string cookie_from(const ClientResponse& res) {
    const std::string set = res.header("set-cookie");
    // Drops the attributes after the first semicolon, which a browser doesn't send back:
    // "bar_session=abc; Path=/" becomes "Cookie: bar_session=abc".
    return "Cookie: " + set.substr(0, set.find(';'));
}

std::string error_body(const std::string& text) { return nlohmann::json{{"error", text}}.dump(); }

}  // namespace tapfold::test
