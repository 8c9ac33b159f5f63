#pragma once
// The database scripts, compiled into the program from src/db/*.sql (cmake/embed_sql.cmake).
#include <string_view>

namespace tapfold::db {

// The schema script, one batch.
std::string_view schema_script();
// The support link's script: hub_notices and hub_settings, one batch.
std::string_view hub_schema_script();
// The statement that creates hub_outbox.
std::string_view hub_outbox_statement();

}  // namespace tapfold::db
