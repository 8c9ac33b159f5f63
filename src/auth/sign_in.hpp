#pragma once
// The sign-in screen's staff list, PIN sign-in with its session cookie, and sign-out.
#include <cstdint>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "core/http.hpp"
#include "auth/login_attempts.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"

namespace tapfold::server {

struct ServerState;

struct LoginRequest {
    std::int64_t user_id = 0;  // "userId"
    std::string pin;
    static constexpr std::string_view record_name = "LoginRequest";
    static constexpr auto fields = std::tuple{field("userId", &LoginRequest::user_id), field("pin", &LoginRequest::pin)};
};

// 64 lower-case hex characters from 32 random bytes.
std::string new_session_token();

// "bar_session=<token>; HttpOnly; SameSite=Lax; Path=/"
std::string session_cookie(std::string_view token);
// Empties the cookie: Path=/, Max-Age=0 and an Expires date a year before now.
std::string session_removal_cookie(clock::WallTime now);

// GET /auth/staff: the active people as [{id, name, role}], names in byte order.
Result<HttpResponse> list_sign_in_users(ServerState& state);
// POST /auth/login from the device `from`: 200 {name, role}, the session cookie and the device
// cookie.
Result<HttpResponse> sign_in(ServerState& state, PinSource from, const LoginRequest& input);
// POST /auth/logout: ends the session of the request's cookie and empties the cookie.
Result<HttpResponse> sign_out(ServerState& state, const HttpRequest& req);

}  // namespace tapfold::server
