/*
 * Checks who may call which route by signing people in, sending requests with their cookies and
 * reading the status: 401 for nobody signed in, 403 for someone whose role is not enough. A table
 * test runs callers against one route per group, and a second test looks at the error bodies and
 * odd cookies. The last two change a person after sign-in, through the users route and then
 * directly in the database, and expect the old cookie to be judged by the new data.
 */
#include "auth_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

// One route of each group; every one is answered without a body or with an empty object.
struct Route {
    std::string method, path;
};
// The position matters: each caller's expected list is read with the same index, so a route added
// or moved here needs the same change in every row of the callers table.
const std::vector<Route> kRoutes = {
    {"GET", "/auth/staff"},           // public
    {"GET", "/auth/me"},              // any signed-in person
    {"GET", "/api/orders"},           // every role but KITCHEN
    {"GET", "/api/stock"},            // ADMIN, MANAGER, BARTENDER, KITCHEN
    {"GET", "/api/reports/day"},      // ADMIN, MANAGER
    {"POST", "/api/menu/items"},      // ADMIN, price-editing MANAGER
    {"GET", "/api/users"},            // ADMIN, behind the settings lock
    {"GET", "/api/hub/fixes"},        // ADMIN
};

enum Outcome { Through, Unauth, Forbid };

class Guards : public AuthTest {
protected:
    long status_of(const Route& r, const std::string& cookie) { return call(r.method, r.path, cookie).status; }
};

// Whatever is neither 401 nor 403 counts as Through, so a request that passes the guard and is
// then refused for its empty body, say with 400, still shows that the guard let it in.
Outcome outcome(long status) { return status == 401 ? Unauth : status == 403 ? Forbid : Through; }

TEST_F(Guards, EachRoleAgainstEachGroup) {
    struct Caller {
        std::string name;
        std::optional<Role> role;  // none: no cookie
        bool can_edit_prices;
        std::vector<Outcome> expected;  // in the order of kRoutes
    };
    const auto T = Through, U = Unauth, F = Forbid;
    // CASHIER carries the price right on purpose of the table: its row still expects Forbid for
    // POST /api/menu/items, so the right opens that route only together with the MANAGER role.
    const std::vector<Caller> callers = {
        {"no cookie", std::nullopt, false, {T, U, U, U, U, U, U, U}},
        {"ADMIN", Role::ADMIN, false, {T, T, T, T, T, T, T, T}},
        {"MANAGER", Role::MANAGER, false, {T, T, T, T, T, F, F, F}},
        {"price-editing MANAGER", Role::MANAGER, true, {T, T, T, T, T, T, F, F}},
        {"CASHIER", Role::CASHIER, true, {T, T, T, F, F, F, F, F}},
        {"WAITER", Role::WAITER, false, {T, T, T, F, F, F, F, F}},
        {"BARTENDER", Role::BARTENDER, false, {T, T, T, T, F, F, F, F}},
        {"KITCHEN", Role::KITCHEN, false, {T, T, F, T, F, F, F, F}},
    };
    for (const auto& c : callers) {
        std::string cookie;
        // Without a role the cookie stays an empty string and the request goes out with nobody
        // signed in.
        if (c.role) cookie = add_signed_in(c.name, *c.role, c.can_edit_prices).cookie;
        for (std::size_t i = 0; i < kRoutes.size(); ++i) {
            SCOPED_TRACE(c.name + " " + kRoutes[i].method + " " + kRoutes[i].path);
            const long status = status_of(kRoutes[i], cookie);
            EXPECT_EQ(outcome(status), c.expected[i]) << status;
        }
    }
}

TEST_F(Guards, RefusalsCarryTheirErrorBodies) {
    // The cookie string is a whole header line; the last case cuts off its first eight characters,
    // "Cookie: ", to put the session between two other cookies.
    auto waiter = add_signed_in("Sam", Role::WAITER);
    auto unauth = get("/api/users");
    EXPECT_EQ(unauth.body, error_body("unauthorized"));
    // A token that no sign-in handed out is treated like no cookie at all, and so is an empty
    // value below: 401, not 403.
    auto bogus = get("/api/users", "Cookie: bar_session=" + std::string(64, 'a'));
    EXPECT_EQ(bogus.status, 401);
    auto empty = get("/api/users", "Cookie: bar_session=");
    EXPECT_EQ(empty.status, 401);
    auto forbidden = get("/api/users", waiter.cookie);
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.body, error_body("forbidden"));
    // Other cookies around it change nothing.
    auto mixed = get("/auth/me", "Cookie: theme=dark; " + waiter.cookie.substr(8) + "; lang=en");
    EXPECT_EQ(mixed.status, 200);
}

TEST_F(Guards, ChangesToThePersonTakeEffectOnTheVeryNextRequest) {
    auto admin = owner();
    auto manager = add_signed_in("Mo", Role::MANAGER);
    auto waiter = add_signed_in("Sam", Role::WAITER);
    auto cook = add_signed_in("Kim", Role::KITCHEN);
    // Changes go through the users route with the admin's cookie, so the manager, waiter and cook
    // keep the cookies they got before the change.
    auto put = [&](const Person& p, const std::string& body) {
        return send("PUT", "/api/users/" + std::to_string(p.id), body, admin.cookie).status;
    };
    // The price right is read afresh.
    EXPECT_EQ(status_of({"POST", "/api/menu/items"}, manager.cookie), 403);
    ASSERT_EQ(put(manager, R"({"name":"Mo","role":"MANAGER","active":true,"canEditPrices":true})"), 200);
    EXPECT_NE(status_of({"POST", "/api/menu/items"}, manager.cookie), 403);
    // A role change keeps the session; the next request is judged by the new role.
    ASSERT_EQ(put(cook, R"({"name":"Kim","role":"WAITER","active":true})"), 200);
    // Orders and stock swap places here: KITCHEN is refused orders and allowed stock, WAITER the
    // reverse, so both lines together show the old role is gone.
    EXPECT_NE(get("/api/orders", cook.cookie).status, 403);
    EXPECT_EQ(get("/api/stock", cook.cookie).status, 403);
    // Deactivating or resetting the PIN signs the person out at once.
    ASSERT_EQ(put(waiter, R"({"name":"Sam","role":"WAITER","active":false})"), 200);
    EXPECT_EQ(get("/auth/me", waiter.cookie).status, 401);
    ASSERT_EQ(put(manager, R"({"name":"Mo","role":"MANAGER","active":true,"pin":"8642"})"), 200);
    EXPECT_EQ(get("/auth/me", manager.cookie).status, 401);
    EXPECT_EQ(sign_in(manager.id, "8642").status, 200);
}

TEST_F(Guards, ADeactivatedPersonIsRefusedEvenBeforeTheirSessionsAreDeleted) {
    auto waiter = add_signed_in("Sam", Role::WAITER);
    auto conn = server.db.pool.get();
    ASSERT_TRUE(conn);
    // Writing to the table directly goes around the users route, which would also end the
    // sessions. The session is still there, so only a look at the active flag can give the 401.
    ASSERT_TRUE((*conn)->execute("UPDATE users SET active = 0 WHERE id = ?1", waiter.id));
    EXPECT_EQ(get("/auth/me", waiter.cookie).status, 401);
}

}  // namespace
