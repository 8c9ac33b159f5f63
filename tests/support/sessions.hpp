#pragma once
// Signed-in users for tests of guarded routes.
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace tapfold::test {

// The users and sessions tables as the schema declares them, when they don't exist yet.
void ensure_sign_in_tables(const db::DbPool& pool);

// A new active user with a session that lasts a day; answers the "Cookie: bar_session=..."
// header that carries the session.
std::string add_signed_in_user(const db::DbPool& pool, const std::string& name, std::string_view role,
                               bool can_edit_prices = false);

}  // namespace tapfold::test
