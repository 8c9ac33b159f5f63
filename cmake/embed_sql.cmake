# Writes a C++ source that holds SQL scripts as byte arrays, each behind a function returning
# std::string_view. Run at build time:
#   cmake "-DSCRIPTS=name1=path1;name2=path2" -DOUTPUT=... -P embed_sql.cmake
set(body "")
foreach(pair IN LISTS SCRIPTS)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "namespace {\nconst unsigned char ${name}_bytes[] = {${bytes} 0};\n}  // namespace\n")
  string(APPEND body "std::string_view ${name}() { return {reinterpret_cast<const char*>(${name}_bytes), ${size}}; }\n\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from src/db/*.sql; do not edit.\n#include \"db/schema.hpp\"\n\nnamespace tapfold::db {\n\n${body}}  // namespace tapfold::db\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
