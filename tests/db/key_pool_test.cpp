// The key file and the connection pool.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>

#include "db/key.hpp"
#include "db/migrations.hpp"
#include "db/page_key.hpp"
#include "db/pool.hpp"
#include "db_test_util.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_content(const fs::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

bool is_lower_hex_key(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

TEST(KeyFile, FirstStartMakesAKeyAndAnEncryptedDatabase) {
    TestDb t;
    const auto key_path = t.dir / "db.key";
    const auto content = read_file(key_path);
    EXPECT_TRUE(is_lower_hex_key(content)) << content;  // no line end either
    EXPECT_EQ(content, t.key);
    struct stat st {};
    ASSERT_EQ(::stat(key_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Make sure the pages reach the file, then look at its first bytes.
    {
        auto c = t.pool.get();
        ASSERT_TRUE(c);
        exec_ok(**c, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const auto db = read_file(t.dir / "bar.db");
    ASSERT_GE(db.size(), 4096u);
    EXPECT_NE(db.substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(db.find("CREATE TABLE"), std::string::npos);
    EXPECT_EQ(db.find("Owner"), std::string::npos);
    // Nothing in the folder but what belongs there (no key.tmp left behind).
    for (auto& e : fs::directory_iterator(t.dir.path())) {
        auto name = e.path().filename().string();
        EXPECT_TRUE(name == "db.key" || name.starts_with("bar.db")) << name;
    }
}

TEST(KeyFile, TwoNewKeysDiffer) {
    TempDir a, b;
    auto ka = db::load_or_create_db_key(a.path());
    auto kb = db::load_or_create_db_key(b.path());
    ASSERT_TRUE(ka && kb);
    EXPECT_NE(*ka, *kb);
    // Loading again gives the same key back.
    EXPECT_EQ(db::load_or_create_db_key(a.path()).value_or(""), *ka);
}

TEST(KeyFile, WhiteSpaceAroundTheKeyStillOpensTheDatabase) {
    TempDir dir;
    auto key = db::load_or_create_db_key(dir.path());
    ASSERT_TRUE(key);
    {
        auto pool = db::DbPool::open((dir / "bar.db").string(), *key, {.size = 1});
        ASSERT_TRUE(pool);
        ASSERT_TRUE(db::run_migrations(*pool));
    }
    for (std::string text : {*key + "\n", *key + "\r\n", "  " + *key + " \t\n"}) {
        write_content(dir / "db.key", text);
        auto loaded = db::load_or_create_db_key(dir.path());
        ASSERT_TRUE(loaded) << loaded.error().debug();
        EXPECT_EQ(*loaded, *key);
        EXPECT_EQ(read_file(dir / "db.key"), text);  // left as it was
        auto pool = db::DbPool::open((dir / "bar.db").string(), *loaded, {.size = 1});
        ASSERT_TRUE(pool) << pool.error().debug();
    }
}

struct KeyCase {
    std::string what;
    std::optional<std::string> key_file;  // none: no db.key
    bool db_exists;
    bool ok;              // a key comes back
    bool replaced;        // db.key now holds a new key
};

TEST(KeyFile, BlankDamagedOrMissingKeys) {
    const std::string good(64, 'a');
    const std::vector<KeyCase> cases = {
        {"no key, no database", std::nullopt, false, true, true},
        {"no key, a database", std::nullopt, true, false, false},
        {"blank key, no database", std::string("  \n"), false, true, true},
        {"blank key, a database", std::string("  \n"), true, false, false},
        {"empty key, a database", std::string(""), true, false, false},
        {"damaged key, a database", std::string("\xff\xfe not a key"), true, false, false},
        {"short key, a database", good.substr(0, 63), true, false, false},
        {"good key, a database", good, true, true, false},
        // Far longer than a key with white space around it: no key, and never replaced.
        {"the key and a page of blanks, a database", good + std::string(4096, ' '), true, false, false},
        {"a page of key characters, no database", std::string(4096, 'a'), false, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        if (k.key_file) write_content(dir / "db.key", *k.key_file);
        if (k.db_exists) write_content(dir / "bar.db", "not really a database");
        auto r = db::load_or_create_db_key(dir.path());
        EXPECT_EQ(r.has_value(), k.ok) << (r ? *r : r.error().debug());
        if (!r) {
            EXPECT_EQ(r.error().kind, Error::Kind::Io);
        }
        if (k.replaced) {
            ASSERT_TRUE(r);
            EXPECT_TRUE(is_lower_hex_key(*r));
            EXPECT_EQ(read_file(dir / "db.key"), *r);
        } else if (k.key_file) {
            EXPECT_EQ(read_file(dir / "db.key"), *k.key_file);  // untouched
        } else {
            EXPECT_FALSE(fs::exists(dir / "db.key"));
        }
        if (k.db_exists) {
            EXPECT_EQ(read_file(dir / "bar.db"), "not really a database");
        }
    }
}

TEST(Pool, AWrongKeyIsRefusedAndNeverShown) {
    TestDb t;
    const std::string wrong(64, 'b');
    auto pool = db::DbPool::open((t.dir / "bar.db").string(), wrong, {.size = 1});
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().kind, Error::Kind::Pool);
    EXPECT_EQ(pool.error().display().find(wrong), std::string::npos);
    EXPECT_EQ(pool.error().display().find(t.key), std::string::npos);
    EXPECT_EQ(db::CipherCustomizer{t.key}.debug().find(t.key), std::string::npos);
}

// The passphrase's rounds a connection was keyed with: a connection keyed with the page key
// never set them, so it reports the engine's default.
std::int64_t passphrase_rounds(db::Connection& c) { return *c.query_int("PRAGMA kdf_iter"); }

// A file keyed and written by the engine itself from the passphrase, at this PC's rounds.
void engine_made_file(const std::string& path, const std::string& key) {
    auto c = db::open_with_key(path, key, false);
    ASSERT_TRUE(c) << c.error().debug();
    ASSERT_TRUE(db::use_local_cipher_settings(**c, "main"));
    ASSERT_TRUE((*c)->exec("CREATE TABLE t(x); INSERT INTO t VALUES (42)"));
}

// What the engine alone reads back from a file with the passphrase, at this PC's rounds.
std::int64_t read_by_engine(const std::string& path, const std::string& key) {
    auto c = db::open_with_key(path, key, true);
    if (!c || !db::use_local_cipher_settings(**c, "main")) return -1;
    auto x = (*c)->query_int("SELECT x FROM t");
    return x ? *x : -1;
}

TEST(PageKey, NoConnectionRunsTheEnginesSlowDerivation) {
    TestDb t;
    auto pool = db::DbPool::open((t.dir / "bar.db").string(), t.key, {.size = 10, .refuse_nested_checkout = false});
    ASSERT_TRUE(pool) << pool.error().debug();
    std::vector<db::PooledConnection> held;
    for (int i = 0; i < 10; ++i) {
        auto c = pool->get();
        ASSERT_TRUE(c) << i;
        EXPECT_EQ(passphrase_rounds(**c), 256000) << i << ": keyed with the passphrase";
        // Every one reads the same file, and each writes to it.
        EXPECT_EQ(*(*c)->query_int("SELECT count(*) FROM users"), 1) << i;
        held.push_back(std::move(*c));
    }
    ASSERT_TRUE(held.back()->exec("CREATE TABLE page_key_probe(x); INSERT INTO page_key_probe VALUES (7)"));
    held.clear();
    // The file stays readable by the passphrase alone.
    auto fresh = db::open_with_key((t.dir / "bar.db").string(), t.key, true);
    ASSERT_TRUE(fresh && db::use_local_cipher_settings(**fresh, "main"));
    EXPECT_EQ(*(*fresh)->query_int("SELECT x FROM page_key_probe"), 7);
}

TEST(PageKey, IsTheEnginesOwnDerivationAtAnyRounds) {
    // The engine's default rounds, as on a venue's PC, and the test programs' few: a file the
    // engine made opens with the key derived here before the engine's first read (as the pool
    // derives it), and a new file made with a key derived here opens with the passphrase through
    // the engine alone.
    for (const int rounds : {0, 2}) {
        db::set_key_derivation_rounds_for_tests(rounds);
        TempDir dir;
        const std::string made_by_engine = (dir / "e.db").string(), key(64, 'c');
        engine_made_file(made_by_engine, key);
        {
            auto c = db::open_with_key(made_by_engine, key, true);
            ASSERT_TRUE(c && db::use_local_cipher_settings(**c, "main"));
            auto raw = db::derive_page_key(**c, key);
            ASSERT_TRUE(raw) << raw.error().debug();
            EXPECT_EQ(raw->find(key), std::string::npos);
            auto by_page_key = db::open_with_key(made_by_engine, *raw, true);
            ASSERT_TRUE(by_page_key);
            EXPECT_EQ(*(*by_page_key)->query_int("SELECT x FROM t"), 42) << rounds;
            EXPECT_EQ(passphrase_rounds(**by_page_key), 256000) << "keyed without the derivation";
        }
        const std::string made_here = (dir / "h.db").string();
        {
            auto c = db::open_keyed(made_here, key);
            ASSERT_TRUE(c) << c.error().debug();
            EXPECT_EQ(passphrase_rounds(**c), 256000) << "keyed without the engine's derivation";
            ASSERT_TRUE((*c)->exec("CREATE TABLE t(x); INSERT INTO t VALUES (41)"));
        }
        EXPECT_EQ(read_by_engine(made_here, key), 41) << rounds;
    }
    db::set_key_derivation_rounds_for_tests(2);
}

TEST(PageKey, AFileNotYetWrittenHasNoneAndAWrongOneFallsBackToThePassphrase) {
    TempDir dir;
    const std::string path = (dir / "n.db").string(), key(64, 'd');
    {
        auto c = db::open_with_key(path, key, false);
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec("PRAGMA kdf_iter = 2"));
        EXPECT_FALSE(db::derive_page_key(**c, key)) << "nothing on disk yet, so no salt of its own";
        ASSERT_TRUE((*c)->exec("CREATE TABLE t(x)"));
    }
    // A remembered key that doesn't open the file is dropped: the passphrase opens it and
    // the right one is remembered instead.
    db::CipherCustomizer cipher{key};
    const std::string wrong = "x'" + std::string(64, '0') + "'";
    cipher.page_key->set(wrong);
    auto c = db::open_keyed(path, cipher, 5000ms);
    ASSERT_TRUE(c) << c.error().debug();
    const auto remembered = cipher.page_key->get();
    ASSERT_FALSE(remembered.empty());
    EXPECT_NE(remembered, wrong);
    auto again = db::open_keyed(path, cipher, 5000ms);
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(passphrase_rounds(**again), 256000) << "keyed with the remembered page key";
    EXPECT_EQ(*(*again)->query_int("SELECT count(*) FROM t"), 0);
    ASSERT_TRUE((*again)->exec("INSERT INTO t VALUES (43)"));
    again->reset();
    EXPECT_EQ(read_by_engine(path, key), 43);
    EXPECT_EQ(read_by_engine(path, std::string(64, 'e')), -1) << "another passphrase";
    // A wrong passphrase opens nothing, and nothing is remembered for it.
    db::CipherCustomizer wrong_passphrase{std::string(64, 'f')};
    EXPECT_FALSE(db::open_keyed(path, wrong_passphrase, 5000ms));
    EXPECT_TRUE(wrong_passphrase.page_key->empty());
}

TEST(Pool, TheEleventhCheckOutFailsAfterTheWait) {
    TestDb t;
    auto pool = db::DbPool::open((t.dir / "bar.db").string(), t.key, {.size = 10, .checkout_wait = 300ms, .refuse_nested_checkout = false});
    ASSERT_TRUE(pool) << pool.error().debug();
    std::vector<db::PooledConnection> held;
    for (int i = 0; i < 10; ++i) {
        auto c = pool->get();
        ASSERT_TRUE(c) << i;
        held.push_back(std::move(*c));
    }
    auto start = std::chrono::steady_clock::now();
    auto eleventh = pool->get();
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(eleventh);
    EXPECT_EQ(eleventh.error().kind, Error::Kind::Pool);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, db::PoolOptions{}.checkout_wait);  // the wait set, not the built-in one

    // One given back is handed out again, to a waiting caller too.
    held.pop_back();
    auto again = pool->get();
    ASSERT_TRUE(again);
    std::thread giver([&] {
        std::this_thread::sleep_for(50ms);
        held.pop_back();
    });
    auto waiting = pool->get();
    giver.join();
    EXPECT_TRUE(waiting);
}

TEST(Pool, AssigningOverABorrowedConnectionGivesItBack) {
    TestDb t;
    auto pool = db::DbPool::open((t.dir / "bar.db").string(), t.key, {.size = 2, .checkout_wait = 200ms, .refuse_nested_checkout = false});
    ASSERT_TRUE(pool);
    auto a = pool->get();
    auto b = pool->get();
    ASSERT_TRUE(a && b);
    *a = std::move(*b);  // a's first connection must go back to the pool, not be lost
    auto c = pool->get();
    EXPECT_TRUE(c) << "the overwritten connection was not given back";
}

TEST(Pool, AConnectionComesBackWithoutAnOpenTransaction) {
    TestDb t;
    auto pool = db::DbPool::open((t.dir / "bar.db").string(), t.key, {.size = 1});
    ASSERT_TRUE(pool);
    {
        auto c = pool->get();
        ASSERT_TRUE(c);
        exec_ok(**c, "BEGIN IMMEDIATE; INSERT INTO counters (name, value) VALUES ('order', 1);");
    }
    auto c = pool->get();
    ASSERT_TRUE(c);
    EXPECT_FALSE((*c)->in_transaction());
    EXPECT_EQ(column(**c, "SELECT count(*) FROM counters WHERE name = 'order'"), std::vector<std::string>{"0"});
    EXPECT_EQ(column(**c, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    EXPECT_EQ(column(**c, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}


std::int64_t counter_value(const db::DbPool& pool, const char* name) {
    auto c = pool.get();
    if (!c) throw std::runtime_error(c.error().debug());
    auto v = (*c)->query_int("SELECT ifnull(max(value), 0) FROM counters WHERE name = ?1", std::string(name));
    if (!v) throw std::runtime_error(v.error().debug());
    return *v;
}

TEST(Pool, AThreadThatHoldsAConnectionIsRefusedASecondOne) {
    TestDb t(3);
    auto first = t.pool.get();
    ASSERT_TRUE(first);
    auto nested = t.pool.get();
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().kind, Error::Kind::Internal);
    auto nested_write = t.pool.begin_write();
    ASSERT_FALSE(nested_write);
    EXPECT_EQ(nested_write.error().kind, Error::Kind::Internal);
    // Other threads borrow as usual, and so does this one once it has given its connection back.
    std::thread([&] { EXPECT_TRUE(t.pool.get()); }).join();
    first = fail(Error::internal("given back"));
    EXPECT_TRUE(t.pool.get());
    EXPECT_TRUE(t.pool.begin_write());
}

// Waits until the pool's checkpointer has run more than `seen` checkpoints (a minute at most).
bool checkpointer_ran_past(const db::DbPool& pool, std::uint64_t seen) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (pool.checkpoints_run() > seen) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(Pool, TheCheckpointerCopiesALongLogIntoTheDatabaseAndKeepsTheLogShort) {
    TestDb t(1);
    const auto file = t.dir / "bar.db";
    auto pool = db::DbPool::open(file.string(), t.key, {.size = 2, .checkpoint_pages = 20});
    ASSERT_TRUE(pool) << pool.error().debug();
    ASSERT_TRUE(t.conn()->exec("CREATE TABLE filler (b BLOB)"));
    const auto wal_bytes = [&] { return fs::file_size(fs::path(file.string() + "-wal")); };

    // A commit of about 100 pages wakes the checkpointer, which copies them into the file.
    const auto before = fs::file_size(file);
    const auto seen = pool->checkpoints_run();
    auto fill = [&] {
        return db::write_tx(*pool, [](db::Connection& c) { return c.execute("INSERT INTO filler VALUES (zeroblob(400000))"); });
    };
    ASSERT_TRUE(fill());
    ASSERT_TRUE(checkpointer_ran_past(*pool, seen));
    EXPECT_GT(fs::file_size(file), before + 400'000);

    // Each commit's log is copied before the next, so the log starts over and never grows
    // past about one commit's pages, however many commits there are.
    for (int i = 0; i < 10; ++i) {
        const auto n = pool->checkpoints_run();
        ASSERT_TRUE(fill());
        ASSERT_TRUE(checkpointer_ran_past(*pool, n));
    }
    EXPECT_LT(wal_bytes(), 3u * 420'000);
}

TEST(WriteTx, CommitsOnAValueAndRollsBackOnAnError) {
    TestDb t(2);
    auto insert = [](db::Connection& c, std::int64_t v) { return c.execute("INSERT INTO counters (name, value) VALUES ('z', ?1)", v); };
    auto ok = db::write_tx(t.pool, [&](db::Connection& c) -> Result<int> {
        TRY(insert(c, 7));
        return 1;
    });
    ASSERT_TRUE(ok) << ok.error().debug();
    auto refused = db::write_tx(t.pool, [&](db::Connection& c) -> Result<void> {
        TRY(c.execute("UPDATE counters SET value = 8 WHERE name = 'z'"));
        return fail(Error::bad_request("no"));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "no");
    EXPECT_EQ(counter_value(t.pool, "z"), 7);
    // The failed change let go of its turn and its connection: the next writer goes straight in.
    EXPECT_TRUE(db::write_tx(t.pool, [&](db::Connection& c) -> Result<void> {
        TRY(c.execute("UPDATE counters SET value = 9 WHERE name = 'z'"));
        return {};
    }));
    EXPECT_EQ(counter_value(t.pool, "z"), 9);
}

TEST(WriteTx, WritersTakeTurnsInArrivalOrderAndOneThatGaveUpIsSkipped) {
    TestDb t(4);
    auto pool = db::DbPool::open((t.dir / "bar.db").string(), t.key, {.size = 4, .checkout_wait = 2s});
    ASSERT_TRUE(pool);
    auto impatient = db::DbPool::open((t.dir / "bar.db").string(), t.key, {.size = 1, .checkout_wait = 100ms});
    ASSERT_TRUE(impatient);

    auto first = pool->begin_write();
    ASSERT_TRUE(first) << first.error().debug();
    // Three more writers queue behind it and go in the order they came.
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::jthread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&, i] {
            auto r = db::write_tx(*pool, [&](db::Connection& c) -> Result<void> {
                std::lock_guard lock(order_mutex);
                order.push_back(i);
                TRY(c.execute("INSERT INTO counters (name, value) VALUES (?1, 1)", "w" + std::to_string(i)));
                return {};
            });
            EXPECT_TRUE(r) << r.error().debug();
        });
        // Arrival order is the order of taking a ticket: the next thread starts once this one has.
        while (pool->writers_arrived() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
    }
    {
        std::lock_guard lock(order_mutex);
        EXPECT_TRUE(order.empty()) << "a writer went in while another held the turn";
    }
    ASSERT_TRUE(first->commit());
    first = fail(Error::internal("dropped"));
    writers.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    // A writer whose wait ran out is refused with Pool and leaves no gap behind it.
    auto holder = impatient->begin_write();
    ASSERT_TRUE(holder);
    auto late = impatient->begin_write();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, Error::Kind::Pool);
    holder = fail(Error::internal("dropped"));
    EXPECT_TRUE(impatient->begin_write());
}

}  // namespace
}  // namespace tapfold::test
