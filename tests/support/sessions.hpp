#pragma once
// Signed-in users for tests of guarded routes.
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace tapfold::test {

// A new active user with a session that lasts a day; answers the "Cookie: bar_session=..."
// header that carries the session.
std::string add_signed_in_user(const db::DbPool& pool, const std::string& name, std::string_view role,
                               bool can_edit_prices = false);

}  // namespace tapfold::test
