#pragma once
// The database scripts, compiled into the program from src/db/*.sql (cmake/embed_sql.cmake).
#include <string_view>

namespace tapfold::db {

// The schema script (Parts 1.105 to 1.107 and the stock tables of Part 1.108), one batch.
std::string_view schema_script();
// The support link's script: hub_notices and hub_settings (Part 1.108), one batch.
std::string_view hub_schema_script();
// The statement that creates hub_outbox (Part 1.108).
std::string_view hub_outbox_statement();

}  // namespace tapfold::db
