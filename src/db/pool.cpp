#include "db/pool.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <sodium.h>
#include <sqlcipher/sqlite3.h>

#include "clock.hpp"
#include "log.hpp"

namespace tapfold::db {

namespace {
std::atomic<int> test_kdf_rounds{0};

std::int64_t mono_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::mono_now().time_since_epoch()).count();
}


// Keys `c` with `key_text`: the passphrase (at the test programs' rounds where they set them),
// or a raw page key.
Result<void> apply_key(Connection& c, std::string_view key_text, bool passphrase) {
    if (sqlite3_key(c.raw(), key_text.data(), static_cast<int>(key_text.size())) != SQLITE_OK) return fail(c.last_error());
    if (const int rounds = test_kdf_rounds.load(); passphrase && rounds > 0) {
        if (auto r = c.exec("PRAGMA kdf_iter = " + std::to_string(rounds)); !r) return r;
    }
    return {};
}

// Keys `c` with `key_text` (the passphrase, or a raw page key) and prepares it.
Result<void> key_and_prepare(Connection& c, std::string_view key_text, bool passphrase,
                             std::chrono::milliseconds busy_timeout) {
    TRY(apply_key(c, key_text, passphrase));
    sqlite3_busy_timeout(c.raw(), static_cast<int>(busy_timeout.count()));
    if (auto r = c.exec("PRAGMA journal_mode = WAL;"); !r) return r;
    if (auto r = c.exec("PRAGMA foreign_keys = 1;"); !r) return r;
    // The first read of the encrypted file: a wrong key fails here.
    auto n = c.query_int("SELECT count(*) FROM sqlite_master");
    if (!n) return fail(n.error());
    return {};
}

// A connection keyed with the remembered page key; none when there is none yet or it no
// longer opens the file.
std::unique_ptr<Connection> open_with_page_key(const std::string& path, const CipherCustomizer& cipher,
                                               std::chrono::milliseconds busy_timeout) {
    std::string raw = cipher.page_key->get();
    if (raw.empty()) return nullptr;
    std::unique_ptr<Connection> opened;
    if (auto c = Connection::open(path); c && key_and_prepare(**c, raw, false, busy_timeout)) opened = std::move(*c);
    else cipher.page_key->forget(raw);
    sodium_memzero(raw.data(), raw.size());
    return opened;
}

// A connection keyed with the page key this process derives from the passphrase and the file's
// salt (a new one for a file not yet written), which it then remembers. The engine would derive
// it once more on the first read of a connection keyed with the passphrase: at a program's start
// that doubled the slow work. None when the derivation is one this code doesn't know or the key
// doesn't open the file (a wrong passphrase, or another process made the file meanwhile).
std::unique_ptr<Connection> open_with_derived_key(const std::string& path, const CipherCustomizer& cipher,
                                                  std::chrono::milliseconds busy_timeout) {
    std::string raw;
    {
        // Keyed, never read: its settings are the ones the engine would derive with.
        auto probe = Connection::open(path);
        if (!probe || !apply_key(**probe, cipher.key, true)) return nullptr;
        auto derived = derive_page_key(**probe, cipher.key);
        if (!derived) derived = derive_new_file_key(**probe, cipher.key);
        if (!derived) return nullptr;
        raw = std::move(*derived);
    }
    std::unique_ptr<Connection> opened;
    if (auto c = Connection::open(path); c && key_and_prepare(**c, raw, false, busy_timeout)) {
        opened = std::move(*c);
        // Later connections read the salt from the file.
        cipher.page_key->set(raw.substr(0, 2 + 64) + "'");
    }
    sodium_memzero(raw.data(), raw.size());
    return opened;
}
}  // namespace

Result<void> CipherCustomizer::on_acquire(Connection& c, std::chrono::milliseconds busy_timeout) const {
    // The key is a passphrase: the engine derives the page key from this text.
    TRY(key_and_prepare(c, key, true, busy_timeout));
    if (page_key->empty()) {
        if (auto raw = derive_page_key(c, key)) {
            page_key->set(std::move(*raw));
        } else {
            log::get("tapfold_lib::db")->debug("each connection derives its key: {}", raw.error().display());
        }
    }
    return {};
}

void set_key_derivation_rounds_for_tests(int rounds) { test_kdf_rounds.store(rounds); }

Result<void> use_local_cipher_settings(Connection& c, std::string_view schema) {
    if (const int rounds = test_kdf_rounds.load(); rounds > 0)
        return c.exec("PRAGMA " + std::string(schema) + ".kdf_iter = " + std::to_string(rounds));
    return {};
}

Result<std::unique_ptr<Connection>> open_with_key(const std::string& path, std::string_view key, bool read_only) {
    auto c = TRY(read_only ? Connection::open_read_only(path) : Connection::open(path));
    if (sqlite3_key_v2(c->raw(), "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK)
        return fail(c->last_error());
    return c;
}

std::string file_uri(const std::string& path, std::string_view query) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(hex[ch >> 4]);
            out.push_back(hex[ch & 0x0f]);
        }
    }
    out += '?';
    out += query;
    return out;
}

Result<std::unique_ptr<Connection>> open_keyed(const std::string& path, const CipherCustomizer& cipher,
                                               std::chrono::milliseconds busy_timeout) {
    auto c = open_with_page_key(path, cipher, busy_timeout);
    if (!c) c = open_with_derived_key(path, cipher, busy_timeout);
    if (!c) {
        c = TRY(Connection::open(path));
        TRY(cipher.on_acquire(*c, busy_timeout));
    }
    c->opened_at_ms = c->idle_since_ms = mono_ms();
    return c;
}

Result<std::unique_ptr<Connection>> open_keyed(const std::string& path, const std::string& key,
                                               std::chrono::milliseconds busy_timeout) {
    return open_keyed(path, CipherCustomizer{key}, busy_timeout);
}

// This process's writers, served in the order they came: a ticket each; a writer that gave up
// waiting leaves its ticket behind to be skipped.
struct WriterQueue {
    std::mutex mutex;
    std::condition_variable turn_ended;
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
    std::set<std::uint64_t> abandoned;

    bool wait_turn(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex);
        const std::uint64_t ticket = next_ticket++;
        if (turn_ended.wait_for(lock, wait, [&] { return serving == ticket; })) return true;
        abandoned.insert(ticket);
        return false;
    }

    void end_turn() {
        {
            std::lock_guard lock(mutex);
            ++serving;
            while (abandoned.erase(serving)) ++serving;
        }
        turn_ended.notify_all();
    }
};

struct PoolInner {
    std::string path;
    CipherCustomizer customizer;
    PoolOptions options;

    std::mutex mutex;
    std::condition_variable freed;
    std::condition_variable stop_cv;
    std::deque<std::unique_ptr<Connection>> idle;
    std::size_t open_count = 0;  // idle + borrowed + being opened
    std::map<std::thread::id, int> borrowed_by;  // connections each thread holds now
    bool stopping = false;
    std::thread maintenance;
    WriterQueue writers;
    // The checkpointer's wake-up: set by a commit that left the log long, under `mutex`.
    std::condition_variable checkpoint_cv;
    bool checkpoint_wanted = false;
    std::uint64_t checkpoints_run = 0;
    std::thread checkpointer;

    Result<std::unique_ptr<Connection>> open_one() {
        auto c = open_keyed(path, customizer, options.busy_timeout);
        if (!c) {
            log::get("tapfold_lib::db")->error("database connection failed: {}", c.error().display());
            return c;
        }
        // In place of the engine's own checkpoint inside the commit.
        sqlite3_wal_hook((*c)->raw(), &PoolInner::after_commit, this);
        return c;
    }

    static int after_commit(void* self, sqlite3*, const char*, int log_pages) {
        auto* pool = static_cast<PoolInner*>(self);
        if (log_pages < pool->options.checkpoint_pages) return SQLITE_OK;
        {
            std::lock_guard lock(pool->mutex);
            pool->checkpoint_wanted = true;
        }
        pool->checkpoint_cv.notify_one();
        return SQLITE_OK;
    }

    // Copies the log into the database file when a commit asks, on a connection of its own. A
    // passive checkpoint waits for no one: readers and writers go on beside it.
    void checkpoint_when_asked() {
#if defined(__linux__)
        // Below the threads that answer requests, as long work is (a nice value is per thread).
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(nice + 10, 19));
#endif
        std::unique_ptr<Connection> own;
        std::unique_lock lock(mutex);
        while (true) {
            checkpoint_cv.wait(lock, [&] { return stopping || checkpoint_wanted; });
            if (stopping) return;
            checkpoint_wanted = false;
            lock.unlock();
            if (!own) {
                if (auto c = open_keyed(path, customizer, options.busy_timeout)) own = std::move(*c);
                else log::get("tapfold_lib::db")->error("the checkpointer couldn't connect: {}", c.error().display());
            }
            if (own && sqlite3_wal_checkpoint_v2(own->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
                log::get("tapfold_lib::db")->warn("checkpoint failed: {}", own->last_error().display());
            lock.lock();
            ++checkpoints_run;
        }
    }

    void give_back(std::unique_ptr<Connection> c, std::thread::id borrower) {
        // Never hand on a half-done change; a connection that can't roll back is closed.
        if (c->in_transaction()) (void)c->exec("ROLLBACK");
        const bool usable = !c->in_transaction();
        if (!usable) log::get("tapfold_lib::db")->error("a connection could not roll back and was closed");
        c->idle_since_ms = mono_ms();
        {
            std::lock_guard lock(mutex);
            if (auto it = borrowed_by.find(borrower); it != borrowed_by.end() && --it->second == 0) borrowed_by.erase(it);
            if (usable) idle.push_back(std::move(c));
            else --open_count;
        }
        c.reset();
        freed.notify_one();
    }

    PooledConnection lend(std::shared_ptr<PoolInner> self, std::unique_ptr<Connection> c) {
        const auto me = std::this_thread::get_id();
        ++borrowed_by[me];
        return PooledConnection(std::move(self), std::move(c), me);
    }

    bool expired(const Connection& c, std::int64_t now) const {
        return now - c.opened_at_ms > options.max_lifetime.count() || now - c.idle_since_ms > options.max_idle.count();
    }

    // Replaces idle connections that are too old or idle too long.
    void maintain() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            stop_cv.wait_for(lock, options.maintenance_every);
            if (stopping) break;
            auto now = mono_ms();
            std::vector<std::unique_ptr<Connection>> old;
            for (auto it = idle.begin(); it != idle.end();) {
                if (expired(**it, now)) {
                    old.push_back(std::move(*it));
                    it = idle.erase(it);
                    --open_count;
                } else {
                    ++it;
                }
            }
            std::size_t missing = options.size - open_count;
            open_count += missing;
            lock.unlock();
            old.clear();
            std::size_t opened = 0;
            for (std::size_t i = 0; i < missing; ++i) {
                if (auto c = open_one()) {
                    give_back(std::move(*c), {});
                    ++opened;
                }
            }
            lock.lock();
            open_count -= missing - opened;
        }
    }

    ~PoolInner() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        stop_cv.notify_all();
        checkpoint_cv.notify_all();
        if (maintenance.joinable()) {
            if (maintenance.get_id() == std::this_thread::get_id()) maintenance.detach();
            else maintenance.join();
        }
        if (checkpointer.joinable()) checkpointer.join();
    }
};

PooledConnection::PooledConnection(std::shared_ptr<PoolInner> pool, std::unique_ptr<Connection> conn,
                                   std::thread::id borrower)
    : pool_(std::move(pool)), conn_(std::move(conn)), borrower_(borrower) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
    if (this != &o) {
        if (pool_ && conn_) pool_->give_back(std::move(conn_), borrower_);
        pool_ = std::move(o.pool_);
        conn_ = std::move(o.conn_);
        borrower_ = o.borrower_;
    }
    return *this;
}

PooledConnection::~PooledConnection() {
    if (pool_ && conn_) pool_->give_back(std::move(conn_), borrower_);
}

Result<DbPool> DbPool::open(const std::string& path, const std::string& key, PoolOptions options) {
    auto inner = std::make_shared<PoolInner>();
    inner->path = path;
    inner->customizer.key = key;
    inner->options = options;

    // Open the first connection alone: it may create the file and switch it to WAL, and it
    // derives the page key that the others then open with.
    auto first = inner->open_one();
    if (!first) return fail(Error::pool(first.error().display()));
    std::vector<Result<std::unique_ptr<Connection>>> rest;
    for (std::size_t i = 1; i < options.size; ++i) rest.emplace_back(fail(Error::internal("not opened")));
    {
        std::vector<std::jthread> openers;
        for (auto& slot : rest) openers.emplace_back([&inner, &slot] { slot = inner->open_one(); });
    }
    inner->idle.push_back(std::move(*first));
    for (auto& r : rest) {
        if (!r) return fail(Error::pool(r.error().display()));
        inner->idle.push_back(std::move(*r));
    }
    inner->open_count = inner->idle.size();
    inner->maintenance = std::thread([raw = inner.get()] { raw->maintain(); });
    inner->checkpointer = std::thread([raw = inner.get()] { raw->checkpoint_when_asked(); });
    DbPool pool;
    pool.inner_ = std::move(inner);
    return pool;
}

Result<PooledConnection> DbPool::get() const {
    std::unique_lock lock(inner_->mutex);
    if (inner_->options.refuse_nested_checkout && inner_->borrowed_by.contains(std::this_thread::get_id())) {
        log::get("tapfold_lib::db")->error("a thread that holds a connection asked for a second one");
        return fail(Error::internal("nested connection check-out"));
    }
    auto deadline = std::chrono::steady_clock::now() + inner_->options.checkout_wait;
    while (true) {
        while (!inner_->idle.empty()) {
            // The connection given back last goes out first: its page cache is still valid
            // when it was the last to write, where any other connection has to read and
            // decrypt every page again after someone else's commit.
            auto c = std::move(inner_->idle.back());
            inner_->idle.pop_back();
            // Hand-out check: a connection that can no longer run a statement is dropped.
            if (sqlite3_exec(c->raw(), "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK)
                return inner_->lend(inner_, std::move(c));
            --inner_->open_count;
        }
        if (inner_->open_count < inner_->options.size) {
            ++inner_->open_count;
            lock.unlock();
            auto c = inner_->open_one();
            lock.lock();
            if (c) return inner_->lend(inner_, std::move(*c));
            --inner_->open_count;
        }
        if (inner_->freed.wait_until(lock, deadline) == std::cv_status::timeout && inner_->idle.empty())
            return fail(Error::pool("timed out waiting for connection"));
    }
}

struct WriterTurn {
    std::shared_ptr<PoolInner> pool;
    explicit WriterTurn(std::shared_ptr<PoolInner> p) : pool(std::move(p)) {}
    ~WriterTurn() { pool->writers.end_turn(); }
};

WriteTx::WriteTx(std::unique_ptr<WriterTurn> turn, PooledConnection conn, Transaction tx)
    : turn_(std::move(turn)), conn_(std::move(conn)), tx_(std::move(tx)) {}
WriteTx::WriteTx(WriteTx&&) noexcept = default;
WriteTx::~WriteTx() = default;

Result<WriteTx> DbPool::begin_write() const {
    if (!inner_->writers.wait_turn(inner_->options.checkout_wait))
        return fail(Error::pool("timed out waiting for the turn to write"));
    auto turn = std::make_unique<WriterTurn>(inner_);
    auto conn = get();
    if (!conn) return fail(conn.error());
    auto tx = Transaction::begin(**conn);
    if (!tx) return fail(tx.error());
    return WriteTx(std::move(turn), std::move(*conn), std::move(*tx));
}

const std::string& DbPool::path() const { return inner_->path; }

std::uint64_t DbPool::writers_arrived() const {
    std::lock_guard lock(inner_->writers.mutex);
    return inner_->writers.next_ticket;
}

std::uint64_t DbPool::checkpoints_run() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->checkpoints_run;
}

Result<DbPool> open_pool(const std::string& path, const std::string& key) { return DbPool::open(path, key); }

}  // namespace tapfold::db
