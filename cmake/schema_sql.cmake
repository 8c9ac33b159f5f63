# The database scripts (src/db/*.sql) are compiled into the program.
set(SCHEMA_SQL_SCRIPTS
  "schema_script=${CMAKE_CURRENT_SOURCE_DIR}/src/db/schema.sql"
  "hub_schema_script=${CMAKE_CURRENT_SOURCE_DIR}/src/db/hub_schema.sql"
  "hub_outbox_statement=${CMAKE_CURRENT_SOURCE_DIR}/src/db/hub_outbox.sql")
set(SCHEMA_SQL_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/schema_sql.cpp")
add_custom_command(
  OUTPUT "${SCHEMA_SQL_CPP}"
  COMMAND ${CMAKE_COMMAND} "-DSCRIPTS=${SCHEMA_SQL_SCRIPTS}" -DOUTPUT=${SCHEMA_SQL_CPP}
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_sql.cmake"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/db/schema.sql" "${CMAKE_CURRENT_SOURCE_DIR}/src/db/hub_schema.sql"
          "${CMAKE_CURRENT_SOURCE_DIR}/src/db/hub_outbox.sql" "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_sql.cmake"
  COMMENT "Embedding the database scripts"
  VERBATIM)
