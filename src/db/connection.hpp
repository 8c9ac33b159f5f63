#pragma once
// A thin owner of one SQLCipher connection with bound-parameter statements.
// Every statement binds its values; SQL text is never built from outside input.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tapfold::db {

class Connection;

// One prepared statement. Bind with bind(), then step() until it answers false.
class Statement {
public:
    Statement() = default;
    Statement(Connection* conn, sqlite3_stmt* stmt, std::string cache_key = {})
        : conn_(conn), stmt_(stmt), cache_key_(std::move(cache_key)) {}
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in "?1".
    Statement& bind(int index, std::int64_t v);
    Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
    Statement& bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
    Statement& bind(int index, double v);
    Statement& bind(int index, std::string_view v);
    Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    Statement& bind(int index, std::nullopt_t);
    template <class T>
    Statement& bind(int index, const std::optional<T>& v) {
        return v ? bind(index, *v) : bind(index, std::nullopt);
    }

    // Binds every argument in order, from ?1.
    template <class... A>
    Statement& bind_all(const A&... args) {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Advances one row: true when a row is there, false when done, or Db.
    Result<bool> step();
    // Steps to the end, for statements that return no rows.
    Result<void> run();
    // Rewinds the statement so it can be bound and run again.
    void rewind();

    bool is_null(int col) const;
    std::int64_t int64(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    std::optional<std::int64_t> opt_int64(int col) const;
    std::optional<std::string> opt_text(int col) const;
    // The storage class of a column value (SQLITE_INTEGER, SQLITE_FLOAT, ...).
    int column_type(int col) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    // Finalizes the statement, or resets it and hands it back to the connection's cache.
    void release();

    Connection* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::string cache_key_;  // non-empty: the statement goes back to the connection's cache
    int bind_error_ = 0;     // the first failed bind, reported by step()
};

class Connection {
public:
    // Opens the file read-write, creating it, with URI names and no engine mutex; never through
    // a symbolic link anywhere on its path.
    static Result<std::unique_ptr<Connection>> open(const std::string& path);
    // Opens an existing file read-only (a file from outside is never written to).
    static Result<std::unique_ptr<Connection>> open_read_only(const std::string& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a batch of statements without parameters (schema scripts, pragmas).
    Result<void> exec(std::string_view sql);
    // Prepares a statement anew.
    Result<Statement> prepare(std::string_view sql);
    // Prepares through the connection's statement cache (hot reads).
    Result<Statement> prepare_cached(std::string_view sql);

    // Runs one statement with the given parameters; answers the number of changed rows.
    template <class... A>
    Result<std::int64_t> execute(std::string_view sql, const A&... args) {
        return run_bound(prepare(sql), args...);
    }
    // The same through the statement cache, for writes that run on every request.
    template <class... A>
    Result<std::int64_t> execute_cached(std::string_view sql, const A&... args) {
        return run_bound(prepare_cached(sql), args...);
    }

    // One integer from the first row; Db when no row comes back.
    template <class... A>
    Result<std::int64_t> query_int(std::string_view sql, const A&... args) {
        auto st = prepare(sql);
        if (!st) return fail(st.error());
        st->bind_all(args...);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return fail(no_row_error());
        return st->int64(0);
    }

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;  // false while in autocommit mode
    Error last_error() const;
    static Error no_row_error();

    sqlite3* raw() const { return db_; }

    // When the connection was opened and last handed back (the pool's bookkeeping).
    std::int64_t opened_at_ms = 0;
    std::int64_t idle_since_ms = 0;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    template <class... A>
    Result<std::int64_t> run_bound(Result<Statement> st, const A&... args) {
        if (!st) return fail(st.error());
        st->bind_all(args...);
        if (auto r = st->run(); !r) return fail(r.error());
        return changes();
    }
    friend class Statement;
    void return_to_cache(std::string sql, sqlite3_stmt* stmt);

    sqlite3* db_ = nullptr;
    std::multimap<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when dropped without commit().
class Transaction {
public:
    static Result<Transaction> begin(Connection& c);
    Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(Connection& c) : conn_(&c) {}
    Connection* conn_;
};

}  // namespace tapfold::db
