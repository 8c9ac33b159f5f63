#pragma once
// Who-am-I and the change of one's own PIN, for any signed-in person.
#include <string>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"

namespace tapfold::server {

struct ServerState;

struct ChangePinInput {
    std::string current_pin;  // "currentPin"
    std::string new_pin;      // "newPin"
    static constexpr std::string_view record_name = "ChangePinInput";
    static constexpr auto fields =
        std::tuple{field("currentPin", &ChangePinInput::current_pin), field("newPin", &ChangePinInput::new_pin)};
};

// GET /auth/me: {canEditPrices, defaultPin, id, name, role}; defaultPin tells an ADMIN who
// still has the build's initial Owner PIN.
Result<HttpResponse> current_user(ServerState& state, const Actor& actor);
// POST /auth/pin: 204 once the current PIN is proven and the new one stored, with the person's
// other sessions ended; wrong current PINs count in the sign-in limiter (429 while blocked).
// The first-run PIN, which every copy of the program shares, is refused as a new PIN.
Result<HttpResponse> change_own_pin(ServerState& state, const HttpRequest& req, const Actor& actor,
                                    const ChangePinInput& input);

}  // namespace tapfold::server
