#include "menu_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

enum Outcome { Through, Unauth, Forbid };
Outcome outcome(long status) { return status == 401 ? Unauth : status == 403 ? Forbid : Through; }

TEST_F(MenuFloorTest, EachRouteAdmitsItsRoles) {
    struct Route {
        std::string method, path;
        std::vector<Outcome> expected;  // KITCHEN, WAITER, MANAGER, price-editing MANAGER
    };
    const auto T = Through, F = Forbid;
    const std::vector<Outcome> staff = {F, T, T, T}, managers = {F, F, T, T}, editors = {F, F, F, T};
    const std::vector<Route> routes = {
        {"GET", "/api/menu", staff},
        {"GET", "/api/menu/setup", managers},
        {"POST", "/api/menu/stations", editors},
        {"PUT", "/api/menu/stations/1", editors},
        {"POST", "/api/menu/categories", editors},
        {"PUT", "/api/menu/categories/1", editors},
        {"POST", "/api/menu/items", editors},
        {"PUT", "/api/menu/items/1", editors},
        {"POST", "/api/menu/modifiers", editors},
        {"PUT", "/api/menu/modifiers/1", editors},
        {"GET", "/api/floor", staff},
        {"POST", "/api/floor/tables/1/clean", staff},
        {"POST", "/api/floor/tables/1/move", staff},
        {"POST", "/api/floor/areas", managers},
        {"PUT", "/api/floor/areas/1", managers},
        {"POST", "/api/floor/tables", managers},
        {"PUT", "/api/floor/tables/1", managers},
        {"PUT", "/api/floor/tables/1/position", managers},
    };
    const std::vector<std::string> callers = {
        add_signed_in("Cook", Role::KITCHEN).cookie,
        add_signed_in("Sam", Role::WAITER).cookie,
        add_signed_in("Mo", Role::MANAGER).cookie,
        add_signed_in("Pat", Role::MANAGER, true).cookie,
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.method + " " + r.path);
        EXPECT_EQ(call(r.method, r.path, "").status, 401);
        for (std::size_t i = 0; i < callers.size(); ++i) {
            SCOPED_TRACE(i);
            const auto status = call(r.method, r.path, callers[i]).status;
            EXPECT_NE(status, 501);
            EXPECT_EQ(outcome(status), r.expected[i]) << status;
        }
    }
}

}  // namespace
