// Who may reach the stock catalogue routes.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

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
        EXPECT_EQ(call(method, path, "").status, 401);
        EXPECT_EQ(call(method, path, bartender).status, 403);
        EXPECT_EQ(call(method, path, cashier).status, 403);
        const auto status = call(method, path, manager).status;
        EXPECT_NE(status, 403);
        EXPECT_NE(status, 501);
    }
}

}  // namespace
