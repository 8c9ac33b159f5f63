/*
 * Reads single result columns strictly: each reader checks the storage class SQLite reports before
 * fetching the value, and a wrong class becomes a database error naming the column. The optional
 * readers turn NULL into an empty optional and hand anything else to their strict counterpart, so
 * a wrong type still fails. Text must also pass is_valid_utf8 before it is returned. Readers
 * expect a statement already stepped onto a row, with columns counted from 0.
 */
#include "db/columns.hpp"

#include <sqlcipher/sqlite3.h>

namespace tapfold::db {
namespace {

const char* class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

// Builds a message such as "column 2 (price): expected REAL, found TEXT". SQLite may return a null
// column name, for instance when memory runs out, hence the "?".
Error mismatch(const Statement& st, int col, const char* wanted) {
    const char* name = sqlite3_column_name(st.raw(), col);
    return Error::database(DbFailure{SQLITE_MISMATCH, SQLITE_MISMATCH,
                                     "column " + std::to_string(col) + " (" + (name ? name : "?") + "): expected " +
                                         wanted + ", found " + class_name(st.column_type(col))});
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is invalid, and the loop below may not read
        // past it.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

Result<std::int64_t> read_int(const Statement& st, int col) {
    // The class is checked before the value is fetched because SQLite's column functions convert
    // silently; text such as "abc" would read as 0.
    if (st.column_type(col) != SQLITE_INTEGER) return fail(mismatch(st, col, "INTEGER"));
    return st.int64(col);
}

Result<std::optional<std::int64_t>> read_opt_int(const Statement& st, int col) {
    if (st.is_null(col)) return std::optional<std::int64_t>{};
    auto v = read_int(st, col);
    if (!v) return fail(v.error());
    return std::optional<std::int64_t>{*v};
}

Result<double> read_real(const Statement& st, int col) {
    const int t = st.column_type(col);
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return fail(mismatch(st, col, "REAL"));
    // SQLite picks the storage class per value, so a whole amount such as 5 can arrive as INTEGER
    // where 5.5 arrives as REAL; both are accepted.
    return t == SQLITE_INTEGER ? static_cast<double>(st.int64(col)) : st.real(col);
}

Result<std::optional<double>> read_opt_real(const Statement& st, int col) {
    if (st.is_null(col)) return std::optional<double>{};
    auto v = read_real(st, col);
    if (!v) return fail(v.error());
    return std::optional<double>{*v};
}

Result<bool> read_bool(const Statement& st, int col) {
    // SQLite has no boolean class, so this goes through read_int and fails on NULL or text in the
    // same way.
    auto v = read_int(st, col);
    if (!v) return fail(v.error());
    return *v != 0;
}

Result<std::string> read_text(const Statement& st, int col) {
    if (st.column_type(col) != SQLITE_TEXT) return fail(mismatch(st, col, "TEXT"));
    auto s = st.text(col);
    // SQLite does not check the encoding of text it stores, so malformed bytes can come back from
    // a TEXT column.
    if (!is_valid_utf8(s))
        return fail(Error::database(DbFailure{SQLITE_MISMATCH, SQLITE_MISMATCH,
                                              "column " + std::to_string(col) + ": text is not valid UTF-8"}));
    return s;
}

Result<std::optional<std::string>> read_opt_text(const Statement& st, int col) {
    // Only NULL gives the empty optional; an empty string is returned as a present, empty value.
    if (st.is_null(col)) return std::optional<std::string>{};
    auto v = read_text(st, col);
    if (!v) return fail(v.error());
    return std::optional<std::string>{std::move(*v)};
}

}  // namespace tapfold::db
