#pragma once
// Staff accounts for the ADMIN: list, add and change people. Nobody is deleted; a person
// who leaves is deactivated, which signs them out everywhere.
#include <cstdint>
#include <optional>
#include <string>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"

namespace tapfold::server {

struct ServerState;

struct CreateUserInput {
    std::string name;
    std::string pin;
    std::string role;
    bool can_edit_prices = false;  // "canEditPrices", may be left out
    static constexpr std::string_view record_name = "CreateUserInput";
    static constexpr auto fields = std::tuple{
        field("name", &CreateUserInput::name),
        field("pin", &CreateUserInput::pin),
        field("role", &CreateUserInput::role),
        field("canEditPrices", &CreateUserInput::can_edit_prices, or_default),
    };
};

struct UpdateUserInput {
    std::string name;
    std::string role;
    bool active = true;
    bool can_edit_prices = false;    // "canEditPrices", may be left out
    std::optional<std::string> pin;  // absent, null or empty: the PIN stays
    static constexpr std::string_view record_name = "UpdateUserInput";
    static constexpr auto fields = std::tuple{
        field("name", &UpdateUserInput::name),
        field("role", &UpdateUserInput::role),
        field("active", &UpdateUserInput::active),
        field("canEditPrices", &UpdateUserInput::can_edit_prices, or_default),
        field("pin", &UpdateUserInput::pin),
    };
};

// GET /api/users: every account as {id, name, role, canEditPrices, active}, active ones first.
Result<HttpResponse> get_users(ServerState& state);
// POST /api/users: 201 with the new account.
Result<HttpResponse> post_users(ServerState& state, const Actor& actor, const CreateUserInput& input);
// PUT /api/users/:id: 200 with the changed account.
Result<HttpResponse> put_users_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                     const UpdateUserInput& input);

}  // namespace tapfold::server
