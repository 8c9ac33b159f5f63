#pragma once
// Signed-in users for tests of guarded routes.
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace tapfold::test {

// A new active user with a session that lasts a day; answers the "Cookie: bar_session=..."
// header that carries the session.
// The stored hash of a fixture PIN, made once per test program: hashing is deliberately slow.
const std::string& fixture_pin_hash(const std::string& pin);

std::string add_signed_in_user(const db::DbPool& pool, const std::string& name, std::string_view role,
                               bool can_edit_prices = false);

}  // namespace tapfold::test
