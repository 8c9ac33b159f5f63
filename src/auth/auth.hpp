#pragma once
// Session tokens, and sessions turned back into the signed-in Actor.
#include <optional>
#include <string>
#include <string_view>

#include "core/actor.hpp"
#include "db/pool.hpp"
#include "error.hpp"

namespace tapfold::server {

inline constexpr std::string_view kSessionCookie = "bar_session";

// The sessions table keeps the SHA-256 of each token (lower-case hex), never the token the
// browser holds, so a copy of the database signs nobody in.
std::string session_token_hash(std::string_view token);

// The Actor of an unexpired session of an active user: Pool when no connection could be
// had, Unauthorized for everything else. Reads the users row afresh on every call.
Result<Actor> load_actor(const db::DbPool& pool, std::string_view token);

}  // namespace tapfold::server
