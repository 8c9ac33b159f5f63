// Who may reach the stock catalogue routes.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Signs in staff of several roles and checks which of them the stock routes let through. The first
// test walks its own list of routes and compares status codes one by one. The second hands
// expect_access a table of routes, each with its expected answers by role.
TEST_F(StockApiTest, OnlyManagersReachTheCatalogueRoutes) {
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"POST", "/api/stock/items"},     {"PUT", "/api/stock/items/1"},     {"POST", "/api/stock/locations"},
        {"PUT", "/api/stock/locations/1"}, {"POST", "/api/stock/suppliers"}, {"PUT", "/api/stock/suppliers/1"},
        {"GET", "/api/stock/recipes"},    {"PUT", "/api/stock/recipes/1"},
    };
    const auto bartender = add_signed_in("Ade", server::Role::BARTENDER).cookie;
    const auto cashier = add_signed_in("Isa", server::Role::CASHIER).cookie;
    const auto manager = add_signed_in("Mo", server::Role::MANAGER).cookie;
    for (const auto& [method, path] : routes) {
        SCOPED_TRACE(method + " " + path);
        // An empty cookie is a caller who has not signed in, answered 401. The two signed-in roles
        // below get 403 instead: known to the server, but not allowed.
        EXPECT_EQ(call(method, path, "").status, 401);
        EXPECT_EQ(call(method, path, bartender).status, 403);
        EXPECT_EQ(call(method, path, cashier).status, 403);
        const auto status = call(method, path, manager).status;
        // The manager's exact status is left open, since it differs with the route and what is
        // sent. Only a refusal by role and "not implemented" are ruled out.
        EXPECT_NE(status, 403);
        EXPECT_NE(status, 501);
    }
}

}  // namespace

namespace {

TEST_F(StockApiTest, TheStockScreensAndReportsAreGuardedByRole) {
    const auto manager = add_signed_in("Mo", server::Role::MANAGER).cookie;
    const auto bartender = add_signed_in("Ade", server::Role::BARTENDER).cookie;
    const auto kitchen = add_signed_in("Kemi", server::Role::KITCHEN).cookie;
    const auto cashier = add_signed_in("Isa", server::Role::CASHIER).cookie;
    const auto waiter = add_signed_in("Wale", server::Role::WAITER).cookie;
    // The flags follow the order of the cookies at the end of the call: manager, bartender,
    // kitchen, cashier, waiter. Reorder one and the other must follow.
    const std::vector<bool> counting = {true, true, true, false, false};
    const std::vector<bool> managing = {true, false, false, false, false};
    expect_access({{"GET", "/api/stock", counting},
                   {"POST", "/api/stock/counts", counting},
                   {"GET", "/api/stock/receipts", managing},
                   {"POST", "/api/stock/receipts", managing},
                   {"POST", "/api/stock/transfers", managing},
                   {"POST", "/api/stock/waste", managing},
                   {"GET", "/api/stock/counts/1", managing},
                   {"GET", "/api/stock/variance", managing},
                   {"GET", "/api/stock/moves", managing},
                   {"GET", "/api/stock/margin", managing}},
                  {manager, bartender, kitchen, cashier, waiter});
}

}  // namespace
