#pragma once
// The staff-login reset pages of the sign-in screen: the request's state, asking for a reset,
// cancelling it and setting a new Admin PIN once the maker's one-time reset has arrived. The
// three changes answer only the PC itself (the socket's loopback peer).
#include <cstdint>
#include <string>

#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"

namespace tapfold::server {
struct ServerState;
}

namespace tapfold::server::api {

struct ResetInput {
    std::int64_t user_id = 0;
    std::string new_pin;
    static constexpr std::string_view record_name = "ResetInput";
    static constexpr auto fields = std::tuple{field("userId", &ResetInput::user_id), field("newPin", &ResetInput::new_pin)};
};

// {available, request: {code, state, until} | null, admins: [{id, name}]}; the code and the
// Admins' names go only to the PC itself.
Result<Json> recovery_state(ServerState& state, bool at_pc);

Result<Json> get_auth_recovery(ServerState& state, const HttpRequest& req);
Result<Json> post_auth_recovery_request(ServerState& state, const HttpRequest& req);
Result<Json> post_auth_recovery_cancel(ServerState& state, const HttpRequest& req);
// The body, a ResetInput, is read only once the peer is known to be the PC.
Result<HttpResponse> post_auth_recovery_reset(ServerState& state, const HttpRequest& req);

}  // namespace tapfold::server::api
