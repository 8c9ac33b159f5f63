#pragma once
// Sessions turned back into the signed-in Actor, and the role gates.
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "error.hpp"
#include "server/actor.hpp"
#include "server/http.hpp"

namespace tapfold::server {

struct ServerState;

inline constexpr std::string_view kSessionCookie = "bar_session";

// The sessions table keeps the SHA-256 of each token (lower-case hex), never the token the
// browser holds, so a copy of the database signs nobody in.
std::string session_token_hash(std::string_view token);

// The Actor of an unexpired session of an active user: Pool when no connection could be
// had, Unauthorized for everything else. Reads the users row afresh on every call.
Result<Actor> load_actor(const db::DbPool& pool, std::string_view token);

// The session guard: Unauthorized without a bar_session cookie (the database is not asked),
// else load_actor on the cookie's value.
Result<Actor> session_guard(const ServerState& state, const HttpRequest& req);

// The role gates: Unauthorized without an Actor, Forbidden when the role is not admitted.
Result<void> require_admin(const Actor* actor);
Result<void> require_manager(const Actor* actor);
Result<void> require_ticket_staff(const Actor* actor);
Result<void> require_staff(const Actor* actor);
Result<void> require_price_editor(const Actor* actor);

}  // namespace tapfold::server
