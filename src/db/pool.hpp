#pragma once
// DbPool: the shared pool of keyed connections to bar.db.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "db/connection.hpp"
#include "db/page_key.hpp"
#include "error.hpp"

namespace tapfold::db {

struct PoolOptions {
    std::size_t size = 10;                                   // most connections, all opened at build
    std::chrono::milliseconds checkout_wait{30'000};         // wait for a free connection
    std::chrono::milliseconds busy_timeout{5'000};           // wait on a locked database
    std::chrono::milliseconds max_lifetime{30 * 60'000};     // replace connections older than this
    std::chrono::milliseconds max_idle{10 * 60'000};         // ... or idle longer than this
    std::chrono::milliseconds maintenance_every{30'000};
    // A thread that borrows a second connection while it holds one can deadlock the pool
    // once every thread does so: that is refused (Internal) unless a test asks otherwise.
    bool refuse_nested_checkout = true;
    // Write-ahead log pages after which a commit wakes the pool's checkpointer, a thread below
    // the others' priority that copies them into the database file. A commit never copies them
    // itself: that took a writer (and every writer queued behind it) tens of milliseconds.
    int checkpoint_pages = 1000;
};

// Prepares each new connection: key, write-ahead log, foreign keys and a check query that
// fails with a wrong key. The first connection keyed with the passphrase leaves the file's
// page key in `page_key` for the next ones (see page_key.hpp). Its debug text never shows
// either key.
struct CipherCustomizer {
    std::string key;
    std::shared_ptr<PageKeyCache> page_key = std::make_shared<PageKeyCache>();
    Result<void> on_acquire(Connection& c, std::chrono::milliseconds busy_timeout) const;
    std::string debug() const { return "CipherCustomizer { key: <hidden> }"; }
};

// Test seam: the passphrase's key-derivation rounds for every connection this process opens
// from now on (0: the engine's default). Databases made with other rounds can't be read back,
// so a test program sets it once, before its first database.
void set_key_derivation_rounds_for_tests(int rounds);

// Opens a database file keyed with a key passphrase and nothing else prepared (no journal
// mode, no check query): the first read fails on a wrong key. `read_only` never writes the
// file. Keys go to the engine by sqlite3_key_v2, never into SQL text.
Result<std::unique_ptr<Connection>> open_with_key(const std::string& path, std::string_view key, bool read_only);
// The cipher settings of this PC's key for a database attached on `c` under `schema` with
// that key, as every pooled connection uses them. `schema` is a fixed name, never input.
Result<void> use_local_cipher_settings(Connection& c, std::string_view schema);
// "file:" URI of a path, percent-encoded, with the given query ("mode=ro"), for ATTACH.
std::string file_uri(const std::string& path, std::string_view query);

// Opens one prepared connection outside any pool (backups, tests).
Result<std::unique_ptr<Connection>> open_keyed(const std::string& path, const std::string& key,
                                               std::chrono::milliseconds busy_timeout = std::chrono::milliseconds{5'000});
// The same with the customizer's remembered page key first; a page key that no longer opens
// the file is forgotten and the passphrase used (and derived from) again.
Result<std::unique_ptr<Connection>> open_keyed(const std::string& path, const CipherCustomizer& cipher,
                                               std::chrono::milliseconds busy_timeout);

class DbPool;
struct WriterTurn;

// A borrowed connection; it goes back to its pool when this is dropped.
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<struct PoolInner> pool, std::unique_ptr<Connection> conn,
                     std::thread::id borrower);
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
    std::thread::id borrower_;
};

// One change at a time: the writer's turn in the pool's queue, a borrowed connection and its
// open BEGIN IMMEDIATE transaction. Dropped without commit(), it rolls back, gives the
// connection back and lets the next writer in.
class WriteTx {
public:
    WriteTx(std::unique_ptr<WriterTurn> turn, PooledConnection conn, Transaction tx);
    WriteTx(WriteTx&&) noexcept;
    ~WriteTx();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return &*conn_; }
    Result<void> commit() { return tx_.commit(); }

private:
    // Declared in the order of taking; dropped in reverse: rollback, connection, turn.
    std::unique_ptr<WriterTurn> turn_;
    PooledConnection conn_;
    Transaction tx_;
};

class DbPool {
public:
    // Builds the pool and opens every connection; Pool when they are not all ready in time.
    static Result<DbPool> open(const std::string& path, const std::string& key, PoolOptions options = {});
    // Borrows a connection, waiting at most the check-out wait; Pool when none frees up,
    // Internal when this thread already holds one of this pool's connections.
    Result<PooledConnection> get() const;
    // Waits its turn among this process's writers (first come, first served, at most the
    // check-out wait), then borrows a connection and begins BEGIN IMMEDIATE. Writers queue
    // here rather than in the engine's busy retries, which are only a safety net against
    // other processes.
    Result<WriteTx> begin_write() const;
    const std::string& path() const;
    // How many checkpoints the checkpointer has run (tests wait on it).
    std::uint64_t checkpoints_run() const;
    // How many writers have taken their turn's ticket so far (tests wait on it).
    std::uint64_t writers_arrived() const;

private:
    std::shared_ptr<PoolInner> inner_;
};

Result<DbPool> open_pool(const std::string& path, const std::string& key);

// The shape of every change: wait the writer's turn, borrow a connection, BEGIN IMMEDIATE,
// run body(Connection&) (check, write, audit, read the answer), and COMMIT when it answered a
// value. An error from any step rolls everything back and is answered as it is.
template <class F>
auto write_tx(const DbPool& pool, F&& body) -> std::invoke_result_t<F&, Connection&> {
    auto tx = pool.begin_write();
    if (!tx) return fail(tx.error());
    auto answer = body(**tx);
    if (!answer) return answer;
    if (auto c = tx->commit(); !c) return fail(c.error());
    return answer;
}

// Reads on one borrowed connection: body(Connection&) answers a Result.
template <class F>
auto with_conn(const DbPool& pool, F&& body) -> std::invoke_result_t<F&, Connection&> {
    auto conn = pool.get();
    if (!conn) return fail(conn.error());
    return body(**conn);
}

}  // namespace tapfold::db
