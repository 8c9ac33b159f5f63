#pragma once
// DbPool: the shared pool of keyed connections to bar.db.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::db {

struct PoolOptions {
    std::size_t size = 10;                                   // most connections, all opened at build
    std::chrono::milliseconds checkout_wait{30'000};         // wait for a free connection
    std::chrono::milliseconds busy_timeout{5'000};           // wait on a locked database
    std::chrono::milliseconds max_lifetime{30 * 60'000};     // replace connections older than this
    std::chrono::milliseconds max_idle{10 * 60'000};         // ... or idle longer than this
    std::chrono::milliseconds maintenance_every{30'000};
};

// Prepares each new connection: key, write-ahead log, foreign keys and a check query that
// fails with a wrong key. Its debug text never shows the key.
struct CipherCustomizer {
    std::string key;
    Result<void> on_acquire(Connection& c, std::chrono::milliseconds busy_timeout) const;
    std::string debug() const { return "CipherCustomizer { key: <hidden> }"; }
};

// Opens one prepared connection outside any pool (backups, tests).
Result<std::unique_ptr<Connection>> open_keyed(const std::string& path, const std::string& key,
                                               std::chrono::milliseconds busy_timeout = std::chrono::milliseconds{5'000});

class DbPool;

// A borrowed connection; it goes back to its pool when this is dropped.
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<struct PoolInner> pool, std::unique_ptr<Connection> conn);
    PooledConnection(PooledConnection&&) noexcept = default;
    // Gives the connection held so far back to its pool before taking the other one over.
    PooledConnection& operator=(PooledConnection&& o) noexcept;
    ~PooledConnection();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }
    Connection& get() const { return *conn_; }

private:
    std::shared_ptr<struct PoolInner> pool_;
    std::unique_ptr<Connection> conn_;
};

class DbPool {
public:
    // Builds the pool and opens every connection; Pool when they are not all ready in time.
    static Result<DbPool> open(const std::string& path, const std::string& key, PoolOptions options = {});
    // Borrows a connection, waiting at most the check-out wait; Pool when none frees up.
    Result<PooledConnection> get() const;
    const std::string& path() const;

private:
    std::shared_ptr<PoolInner> inner_;
};

Result<DbPool> open_pool(const std::string& path, const std::string& key);

}  // namespace tapfold::db
