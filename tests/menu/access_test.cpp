/*
 * Checks who may call each menu and floor route, as a table of method, path and one flag per
 * caller. The flags line up by position with the four session cookies at the end, so a new caller
 * needs a cookie and a flag in each vector.
 */
#include "menu_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

TEST_F(MenuFloorTest, EachRouteAdmitsItsRoles) {
    // Callers: KITCHEN, WAITER, MANAGER, price-editing MANAGER.
    const std::vector<bool> staff = {false, true, true, true}, managers = {false, false, true, true},
                            editors = {false, false, false, true};
    expect_access(
        {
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
        },
        {
            add_signed_in("Cook", Role::KITCHEN).cookie,
            add_signed_in("Sam", Role::WAITER).cookie,
            add_signed_in("Mo", Role::MANAGER).cookie,
            add_signed_in("Pat", Role::MANAGER, true).cookie,
        });
}

}  // namespace
