#pragma once
// A real server for tests: a new data folder, key, encrypted database with the schema and
// the Owner, and the LAN server on a free loopback port.
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "db/pool.hpp"
#include "server/state.hpp"
#include "server/supervisor.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {

// The value of a result a fixture can't go on without; its error thrown as the test's failure.
template <class R>
auto or_throw(R r) {
    if (!r) throw std::runtime_error(r.error().debug());
    if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
}

// A data folder with an open, migrated database holding the first Owner (no server), copied
// from one made once per test program.
struct TestDb {
    explicit TestDb(std::size_t pool_size = 4);
    // A pool with these options, for a test that sets its waits.
    explicit TestDb(db::PoolOptions options);
    // The test's own connection beside the pool, so the code under test can borrow freely.
    std::unique_ptr<db::Connection> conn() const;
    TempDir dir;
    std::string key;
    db::DbPool pool;
};

// A pool of the given size on DIR/bar.db; throws when it can't be opened.
db::DbPool open_test_pool(const std::filesystem::path& dir, const std::string& key, std::size_t size);

class TestServer {
public:
    explicit TestServer(server::SupervisorOptions options = {}, std::size_t pool_size = 4);
    ~TestServer();
    std::string url(const std::string& path) const;
    std::uint16_t port() const { return state->port; }
    // A restart of the program on the same database file: the server, its state and the pool
    // are let go (nothing in memory carries over), and it serves again on a new port.
    void restart();

    TestDb db;
    std::shared_ptr<server::ServerState> state;
    std::unique_ptr<server::Runtime> runtime;
    std::unique_ptr<server::LanServer> lan;

private:
    void serve();
    server::SupervisorOptions options_;
    std::size_t pool_size_;
};

}  // namespace tapfold::test
