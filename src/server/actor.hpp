#pragma once
// The signed-in caller of a request and the six roles.
#include <cstdint>
#include <string>

namespace tapfold::server {

// Most to least privileged; the role gates compare these numbers.
enum class Role { ADMIN, MANAGER, CASHIER, WAITER, BARTENDER, KITCHEN };

struct Actor {
    std::int64_t id = 0;
    std::string name;
    Role role = Role::KITCHEN;
    bool can_edit_prices = false;
};

}  // namespace tapfold::server
