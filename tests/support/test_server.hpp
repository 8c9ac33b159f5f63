#pragma once
// A real server for tests: a new data folder, key, encrypted database with the schema and
// the Owner, and the LAN server on a free loopback port.
#include <memory>
#include <string>

#include "db/pool.hpp"
#include "server/state.hpp"
#include "server/supervisor.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {

// A data folder with an open, migrated database (no server).
struct TestDb {
    TestDb();
    TempDir dir;
    std::string key;
    db::DbPool pool;
};

class TestServer {
public:
    explicit TestServer(server::SupervisorOptions options = {});
    ~TestServer();
    std::string url(const std::string& path) const;
    std::uint16_t port() const { return state->port; }

    TestDb db;
    std::shared_ptr<server::ServerState> state;
    std::unique_ptr<server::Runtime> runtime;
    std::unique_ptr<server::LanServer> lan;
};

}  // namespace tapfold::test
