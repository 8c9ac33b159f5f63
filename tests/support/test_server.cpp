#include "support/test_server.hpp"

#include <stdexcept>
#include <type_traits>

#include "db/key.hpp"
#include "db/migrations.hpp"
#include "server/listener.hpp"

namespace tapfold::test {

namespace {

// One migrated database with its key and the first Owner, made once per test program: every
// TestDb starts from a copy of its files instead of running the upgrades and hashing a PIN.
struct MigratedTemplate {
    TempDir dir;
    std::string key;
    MigratedTemplate() : key(or_throw(db::load_or_create_db_key(dir.path()))) {
        // The pool is dropped before copying, so the write-ahead log is folded into bar.db.
        auto pool = or_throw(db::DbPool::open((dir / "bar.db").string(), key, {.size = 1}));
        or_throw(db::run_migrations(pool));
        or_throw(db::bootstrap_owner(pool));
    }
};

const MigratedTemplate& migrated_template() {
    static const MigratedTemplate t;
    return t;
}

}  // namespace

db::DbPool open_test_pool(const std::filesystem::path& dir, const std::string& key, std::size_t size) {
    return or_throw(db::DbPool::open((dir / "bar.db").string(), key, {.size = size}));
}

TestDb::TestDb(std::size_t pool_size) : TestDb(db::PoolOptions{.size = pool_size}) {}

TestDb::TestDb(db::PoolOptions options) {
    const auto& t = migrated_template();
    for (const char* name : {"bar.db", "db.key"}) std::filesystem::copy_file(t.dir / name, dir / name);
    key = t.key;
    pool = or_throw(db::DbPool::open((dir / "bar.db").string(), key, options));
}

std::unique_ptr<db::Connection> TestDb::conn() const {
    return or_throw(db::open_keyed((dir / "bar.db").string(), key));
}

TestServer::TestServer(server::SupervisorOptions options, std::size_t pool_size)
    : db(pool_size), options_(std::move(options)), pool_size_(pool_size) {
    serve();
}

void TestServer::serve() {
    auto l = server::bind_listener(0);
    if (!l) throw std::runtime_error(l.error().debug());
    state = server::new_server_state(db.pool, l->port, db.dir.path());
    runtime = std::make_unique<server::Runtime>(8);
    lan = std::make_unique<server::LanServer>(*runtime, state, *l, options_);
}

void TestServer::restart() {
    lan.reset();
    runtime.reset();
    state.reset();
    db.pool = db::DbPool();  // closed before the next one opens, as across a real restart
    db.pool = open_test_pool(db.dir.path(), db.key, pool_size_);
    serve();
}

TestServer::~TestServer() {
    lan.reset();
    runtime.reset();
}

std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(state->port) + path;
}

}  // namespace tapfold::test
