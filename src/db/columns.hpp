#pragma once
// Strict column readers: a value of the wrong storage class (NULL where a value is due, text
// where a number is due, a number where text is due) or text that is not valid UTF-8 is a
// database error, never a quiet default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::db {

Result<std::int64_t> read_int(const Statement& st, int col);
Result<std::optional<std::int64_t>> read_opt_int(const Statement& st, int col);
// REAL, or an INTEGER read as the same number.
Result<double> read_real(const Statement& st, int col);
Result<std::optional<double>> read_opt_real(const Statement& st, int col);
// INTEGER; any value other than 0 is true.
Result<bool> read_bool(const Statement& st, int col);
Result<std::string> read_text(const Statement& st, int col);
Result<std::optional<std::string>> read_opt_text(const Statement& st, int col);

bool is_valid_utf8(std::string_view s);

// Reads one row's columns into fields in column order, each by its field's type; the first
// failure is kept and the later reads are skipped.
//   Station s; return RowReader(st).read(s.id).read(s.name).finish(s);
// (The chain of reads is sequenced before finish's argument is taken.)
class RowReader {
public:
    explicit RowReader(const Statement& st, int first_col = 0) : st_(st), col_(first_col) {}
    RowReader& read(std::int64_t& out) { return take(read_int(st_, col_++), out); }
    RowReader& read(std::optional<std::int64_t>& out) { return take(read_opt_int(st_, col_++), out); }
    RowReader& read(double& out) { return take(read_real(st_, col_++), out); }
    RowReader& read(std::optional<double>& out) { return take(read_opt_real(st_, col_++), out); }
    RowReader& read(bool& out) { return take(read_bool(st_, col_++), out); }
    RowReader& read(std::string& out) { return take(read_text(st_, col_++), out); }
    RowReader& read(std::optional<std::string>& out) { return take(read_opt_text(st_, col_++), out); }
    Result<void> finish() {
        if (error_) return fail(std::move(*error_));
        return {};
    }
    // The filled record, or the first failure.
    template <class T>
    Result<T> finish(T value) {
        if (error_) return fail(std::move(*error_));
        return value;
    }

private:
    template <class T>
    RowReader& take(Result<T> r, T& out) {
        if (error_) return *this;
        if (r) out = std::move(*r);
        else error_ = std::move(r.error());
        return *this;
    }
    const Statement& st_;
    int col_;
    std::optional<Error> error_;
};

// Runs a query with the given parameters and reads every row with `read_row`
// (const Statement&) -> Result<T>; the first failure fails the whole read.
template <class T, class F, class... A>
Result<std::vector<T>> read_all(Connection& conn, std::string_view sql, F&& read_row, const A&... args) {
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    st->bind_all(args...);
    std::vector<T> out;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        auto item = read_row(*st);
        if (!item) return fail(item.error());
        out.push_back(std::move(*item));
    }
}

// Prepares (through the cache) and steps once: the statement on its first row, or none when
// no row comes back.
template <class... A>
Result<std::optional<Statement>> maybe_first_row(Connection& conn, std::string_view sql, const A&... args) {
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    st->bind_all(args...);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Statement>{};
    return std::optional<Statement>{std::move(*st)};
}

// The same, where no row is a database error.
template <class... A>
Result<Statement> first_row(Connection& conn, std::string_view sql, const A&... args) {
    auto st = maybe_first_row(conn, sql, args...);
    if (!st) return fail(st.error());
    if (!*st) return fail(Connection::no_row_error());
    return std::move(**st);
}

// Column 0 of the first row as text; none when no row comes back.
template <class... A>
Result<std::optional<std::string>> read_first_text(Connection& conn, std::string_view sql, const A&... args) {
    auto st = maybe_first_row(conn, sql, args...);
    if (!st) return fail(st.error());
    if (!*st) return std::optional<std::string>{};
    auto text = read_text(**st, 0);
    if (!text) return fail(text.error());
    return std::optional<std::string>{std::move(*text)};
}

// Column 0 of the first row as an integer; none when no row comes back.
template <class... A>
Result<std::optional<std::int64_t>> read_first_int(Connection& conn, std::string_view sql, const A&... args) {
    auto st = maybe_first_row(conn, sql, args...);
    if (!st) return fail(st.error());
    if (!*st) return std::optional<std::int64_t>{};
    auto value = read_int(**st, 0);
    if (!value) return fail(value.error());
    return std::optional<std::int64_t>{*value};
}

// The first row's column 0 of an EXISTS or count(*) query, as a number.
template <class... A>
Result<std::int64_t> read_count(Connection& conn, std::string_view sql, const A&... args) {
    auto st = first_row(conn, sql, args...);
    if (!st) return fail(st.error());
    return read_int(*st, 0);
}

template <class... A>
Result<bool> read_exists(Connection& conn, std::string_view sql, const A&... args) {
    auto n = read_count(conn, sql, args...);
    if (!n) return fail(n.error());
    return *n != 0;
}

}  // namespace tapfold::db
