/*
 * Runs SQL through the SQLite C API and turns its return codes into Result values. A Connection
 * compiles SQL into a Statement, which is bound, stepped and read, and on release is either
 * finalized or put back in the connection's cache. A Statement and a Transaction hold plain
 * pointers to their Connection, so the Connection must outlive cached statements and open
 * transactions. A failed bind is held back until step(), which lets binds be chained without a
 * check after each one.
 */
#include "db/connection.hpp"

#include <sqlcipher/sqlite3.h>

namespace tapfold::db {
namespace {

Error engine_error(sqlite3* db, int rc) {
    DbFailure f;
    // The low byte is the primary code: a unique violation, 2067, gives 19 here and stays 2067 in
    // extended_code.
    f.code = rc & 0xff;
    f.extended_code = db ? sqlite3_extended_errcode(db) : rc;
    f.text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return Error::database(std::move(f));
}

}  // namespace

Statement::Statement(Statement&& o) noexcept
    : conn_(o.conn_), stmt_(o.stmt_), cache_key_(std::move(o.cache_key_)), bind_error_(o.bind_error_) {
    // Leaves the source with nothing to release, or both objects would give up the same statement.
    o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        release();
        conn_ = o.conn_;
        stmt_ = o.stmt_;
        cache_key_ = std::move(o.cache_key_);
        bind_error_ = o.bind_error_;
        o.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (!stmt_) return;
    if (!cache_key_.empty() && conn_) {
        // A statement left on a row would keep its read open while cached. A reset keeps the bound
        // values, so they are cleared separately, or the next user could run with them.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        conn_->return_to_cache(std::move(cache_key_), stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cache_key_.clear();
}

Statement& Statement::bind(int index, std::int64_t v) {
    int rc = sqlite3_bind_int64(stmt_, index, v);
    // Only the first failure is kept, as later binds may fail merely in its wake.
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, double v) {
    int rc = sqlite3_bind_double(stmt_, index, v);
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
    // SQLITE_TRANSIENT makes the engine copy the bytes, so the view need not outlive this call. A
    // view with a null data() binds NULL, not an empty string.
    int rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}

Result<bool> Statement::step() {
    if (bind_error_) {
        DbFailure f{bind_error_, bind_error_, sqlite3_errstr(bind_error_)};
        return fail(Error::database(std::move(f)));
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    auto err = engine_error(sqlite3_db_handle(stmt_), rc);
    // Ends the failed run so that the statement can be used again.
    sqlite3_reset(stmt_);
    return fail(std::move(err));
}

// Bound values survive this: a parameter that is not bound again keeps its last value.
void Statement::rewind() {
    sqlite3_reset(stmt_);
    bind_error_ = 0;
}

Result<void> Statement::run() {
    while (true) {
        auto r = step();
        if (!r) return fail(r.error());
        if (!*r) return {};
    }
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

std::string Statement::text(int col) const {
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count. NULL comes back as an empty string; opt_text() tells the two apart.
    auto p = sqlite3_column_text(stmt_, col);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}
std::optional<std::string> Statement::opt_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}

namespace {
Result<sqlite3*> open_raw(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        auto err = engine_error(db, rc);
        // A failed open can still hand back a handle, which must be closed, but only after its
        // message has been read.
        sqlite3_close_v2(db);
        return fail(std::move(err));
    }
    sqlite3_extended_result_codes(db, 1);
    return db;
}
}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
    // The files it writes are the program's own, in its folder: never through a link (the engine
    // opens the log and shared-memory files that way itself).
    auto db = TRY(open_raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                                     SQLITE_OPEN_NOFOLLOW));
    return std::unique_ptr<Connection>(new Connection(db));
}

Result<std::unique_ptr<Connection>> Connection::open_read_only(const std::string& path) {
    auto db = TRY(open_raw(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    // Idle cached statements have no other owner, and close_v2 would put off the real close while
    // one remained.
    for (auto& [_, st] : cache_) sqlite3_finalize(st);
    cache_.clear();
    sqlite3_close_v2(db_);
}

Result<void> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a view may lack. It stops at the first failing
    // statement; the earlier ones stay in effect unless a transaction around them is rolled back.
    std::string text(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        DbFailure f{rc & 0xff, sqlite3_extended_errcode(db_), msg ? msg : sqlite3_errstr(rc)};
        sqlite3_free(msg);
        return fail(Error::database(std::move(f)));
    }
    return {};
}

namespace {
Result<sqlite3_stmt*> prepare_raw(Connection& c, std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    // Compiles only the first statement in the text; the rest is ignored.
    int rc = sqlite3_prepare_v2(c.raw(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        auto err = c.last_error();
        sqlite3_finalize(st);
        return fail(std::move(err));
    }
    return st;
}
}  // namespace

Result<Statement> Connection::prepare(std::string_view sql) {
    auto st = prepare_raw(*this, sql);
    if (!st) return fail(st.error());
    return Statement(this, *st);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) {
        auto st = it->second;
        // A statement leaves the cache while in use, so two live users of the same SQL never share
        // one. The second compiles its own, and the multimap later keeps both.
        cache_.erase(it);
        return Statement(this, st, std::string(sql));
    }
    auto st = prepare_raw(*this, sql);
    if (!st) return fail(st.error());
    return Statement(this, *st, std::string(sql));
}

void Connection::return_to_cache(std::string sql, sqlite3_stmt* stmt) { cache_.emplace(std::move(sql), stmt); }

// Counts the latest INSERT, UPDATE or DELETE; other statements leave the number unchanged.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
Error Connection::last_error() const { return engine_error(db_, sqlite3_errcode(db_)); }

Error Connection::no_row_error() {
    return Error::database(DbFailure{SQLITE_DONE, SQLITE_DONE, "query returned no rows"});
}

Result<Transaction> Transaction::begin(Connection& c) {
    // IMMEDIATE takes the write lock now, so a busy database fails here and not at the first
    // write. Inside an open transaction BEGIN fails, so these do not nest.
    if (auto r = c.exec("BEGIN IMMEDIATE"); !r) return fail(r.error());
    return Transaction(c);
}

Transaction::~Transaction() {
    // The engine ends the transaction itself on some errors, hence the check before ROLLBACK.
    if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
    if (!conn_) return {};
    auto r = conn_->exec("COMMIT");
    // conn_ stays set when COMMIT fails, so the caller can try again or let the destructor roll
    // back. After a success, another commit() does nothing.
    if (!r) return r;
    conn_ = nullptr;
    return {};
}

}  // namespace tapfold::db
