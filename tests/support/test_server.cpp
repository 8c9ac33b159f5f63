#include "support/test_server.hpp"

#include <stdexcept>

#include "db/key.hpp"
#include "db/migrations.hpp"
#include "server/listener.hpp"

namespace tapfold::test {

TestDb::TestDb() {
    auto k = db::load_or_create_db_key(dir.path());
    if (!k) throw std::runtime_error(k.error().debug());
    key = *k;
    db::PoolOptions o;
    o.size = 4;
    auto p = db::DbPool::open((dir / "bar.db").string(), key, o);
    if (!p) throw std::runtime_error(p.error().debug());
    pool = *p;
    if (auto r = db::run_migrations(pool); !r) throw std::runtime_error(r.error().debug());
    if (auto r = db::bootstrap_owner(pool); !r) throw std::runtime_error(r.error().debug());
}

TestServer::TestServer(server::SupervisorOptions options) {
    auto l = server::bind_listener(0);
    if (!l) throw std::runtime_error(l.error().debug());
    state = server::new_server_state(db.pool, l->port, db.dir.path());
    runtime = std::make_unique<server::Runtime>(8);
    lan = std::make_unique<server::LanServer>(*runtime, state, *l, options);
}

TestServer::~TestServer() {
    lan.reset();
    runtime.reset();
}

std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(state->port) + path;
}

}  // namespace tapfold::test
