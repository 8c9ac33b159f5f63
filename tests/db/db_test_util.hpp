#pragma once
// Helpers of the database tests: a keyed database without the schema, and reading rows as text.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "db/connection.hpp"
#include "db/key.hpp"
#include "db/pool.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {

// A data folder with a key and an open pool on bar.db, but nothing run on it yet.
struct RawDb {
    explicit RawDb(std::size_t size = 2) {
        auto k = db::load_or_create_db_key(dir.path());
        if (!k) throw std::runtime_error(k.error().debug());
        key = *k;
        auto p = db::DbPool::open((dir / "bar.db").string(), key, db::PoolOptions{.size = size});
        if (!p) throw std::runtime_error(p.error().debug());
        pool = *p;
    }
    // The test's own connection beside the pool, so the code under test can borrow freely.
    std::unique_ptr<db::Connection> conn() const {
        auto c = db::open_keyed((dir / "bar.db").string(), key);
        if (!c) throw std::runtime_error(c.error().debug());
        return std::move(*c);
    }
    TempDir dir;
    std::string key;
    db::DbPool pool;
};

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query, each value as text ("NULL" for NULL).
inline Rows rows(db::Connection& c, std::string_view sql) {
    Rows out;
    auto st = c.prepare(sql);
    if (!st) throw std::runtime_error(st.error().debug() + " in " + std::string(sql));
    const int n = sqlite3_column_count(st->raw());
    while (true) {
        auto r = st->step();
        if (!r) throw std::runtime_error(r.error().debug() + " in " + std::string(sql));
        if (!*r) break;
        std::vector<std::string> row;
        for (int i = 0; i < n; ++i) row.push_back(st->is_null(i) ? "NULL" : st->text(i));
        out.push_back(std::move(row));
    }
    return out;
}

inline std::string join(const std::vector<std::string>& v, std::string_view sep = "|") {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

// One column of a query's rows, joined.
inline std::vector<std::string> column(db::Connection& c, std::string_view sql) {
    std::vector<std::string> out;
    for (auto& r : rows(c, sql)) out.push_back(join(r));
    return out;
}

// Runs one statement with bound parameters on the connection; the last inserted row id.
template <class... A>
std::int64_t run_sql(db::Connection& c, const std::string& text, const A&... args) {
    if (auto r = c.execute(text, args...); !r) throw std::runtime_error(r.error().debug() + " in " + text);
    return c.last_insert_rowid();
}

// Column 0 of a query's first row with bound parameters, as text ("" for NULL).
template <class... A>
std::string first_text(db::Connection& c, const std::string& query, const A&... args) {
    auto st = c.prepare(query);
    if (!st) throw std::runtime_error(st.error().debug() + " in " + query);
    st->bind_all(args...);
    auto row = st->step();
    if (!row || !*row) throw std::runtime_error("no row for " + query);
    return st->is_null(0) ? "" : st->text(0);
}

inline void exec_ok(db::Connection& c, std::string_view sql) {
    auto r = c.exec(sql);
    ASSERT_TRUE(r) << r.error().debug() << "\nin: " << sql;
}

// The whole content of a database as text: its schema and every table's rows.
inline std::string dump_database(db::Connection& c) {
    std::string out;
    for (auto& r : rows(c, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")) out += join(r) + "\n";
    for (auto& t : column(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        out += "== " + t + "\n";
        for (auto& r : rows(c, "SELECT * FROM \"" + t + "\" ORDER BY rowid")) out += join(r) + "\n";
    }
    return out;
}

}  // namespace tapfold::test
