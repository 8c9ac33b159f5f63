#pragma once
// The signed-in caller of one request, as the session guard loads it.
#include <cstdint>
#include <string>

namespace tapfold::server {

// Most to least privileged; the role gates compare these numbers.
enum class Role { ADMIN, MANAGER, CASHIER, WAITER, BARTENDER, KITCHEN };

struct Actor {
    std::int64_t id;
    std::string name;
    Role role;
    bool can_edit_prices;
};

}  // namespace tapfold::server
