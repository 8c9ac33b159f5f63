#pragma once
// Roles and the Actor: the signed-in caller of one request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tapfold::server {

// The six roles, from most to least privileged; the role gates compare these numbers.
enum class Role : int { ADMIN = 0, MANAGER = 1, CASHIER = 2, WAITER = 3, BARTENDER = 4, KITCHEN = 5 };

// The stored and sent text of a role: "ADMIN", "MANAGER", ...
constexpr std::string_view role_name(Role role) {
    switch (role) {
        case Role::ADMIN: return "ADMIN";
        case Role::MANAGER: return "MANAGER";
        case Role::CASHIER: return "CASHIER";
        case Role::WAITER: return "WAITER";
        case Role::BARTENDER: return "BARTENDER";
        case Role::KITCHEN: return "KITCHEN";
    }
    return "";
}

// Exactly one of the six upper-case texts; anything else (other case, blanks, empty) is none.
constexpr std::optional<Role> parse_role(std::string_view text) {
    for (Role r : {Role::ADMIN, Role::MANAGER, Role::CASHIER, Role::WAITER, Role::BARTENDER, Role::KITCHEN})
        if (role_name(r) == text) return r;
    return std::nullopt;
}

// A role in JSON is a string holding its text (found by nlohmann::json through ADL).
template <class BasicJson>
void to_json(BasicJson& j, Role role) {
    j = std::string(role_name(role));
}

// The signed-in caller of one request; a plain value, copied freely.
struct Actor {
    std::int64_t id = 0;
    std::string name;
    Role role = Role::KITCHEN;
    bool can_edit_prices = false;
};

}  // namespace tapfold::server
