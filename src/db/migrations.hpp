#pragma once
// Brings a database of any earlier version up to the current schema, and makes sure a new
// database has its first Owner account.
#include <string_view>

#include "db/connection.hpp"
#include "db/pool.hpp"

namespace tapfold::db {

Result<bool> table_exists(Connection& c, std::string_view table);
Result<bool> column_exists(Connection& c, std::string_view table, std::string_view column);

Result<void> run_migrations(const DbPool& pool);
// Creates the ADMIN account "Owner" with the build's initial PIN when there are no users.
Result<void> bootstrap_owner(const DbPool& pool);

// The build's initial Owner PIN (never logged).
std::string_view initial_owner_pin();

}  // namespace tapfold::db
