// A PIN hash takes tens of milliseconds: no request may hold a pooled connection meanwhile.
// Here the server's pool has one connection, and every hash borrows it from inside the hash.
#include <gtest/gtest.h>

#include <functional>

#include "auth/approval.hpp"
#include "auth/lock_routes.hpp"
#include "auth/own_account.hpp"
#include "auth/sign_in.hpp"
#include "db/pool.hpp"
#include "pin_hash.hpp"
#include "server/state.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

// Two pools open the same database file: the test's own one for preparing rows, and the server
// state's, which has a single connection. The hook runs inside every PIN hash and tries to borrow
// that connection; if the request still holds it, the borrow fails after the one-second wait and
// is counted.
class OneConnection : public ::testing::Test {
protected:
    TestDb db;
    // Must stay below db, since members are initialised in order of declaration and the function
    // reads the directory and key from db.
    std::shared_ptr<server::ServerState> state = state_on_one_connection();
    int hashes = 0;
    int hashes_under_a_connection = 0;

    std::shared_ptr<server::ServerState> state_on_one_connection() {
        db::PoolOptions o;
        o.size = 1;
        o.checkout_wait = std::chrono::seconds(1);  // a held connection shows as a failure, soon
        auto pool = db::DbPool::open((db.dir / "bar.db").string(), db.key, o);
        if (!pool) throw std::runtime_error(pool.error().debug());
        return server::new_server_state(*pool, 0, db.dir.path());
    }

    void SetUp() override {
        server::set_pin_hash_hook_for_tests([this] {
            ++hashes;
            // The borrowed connection is a temporary that ends with this condition, so the request
            // under test can take it again after the hash.
            if (!state->pool.get()) ++hashes_under_a_connection;
        });
    }
    // The hook captures this fixture, so it has to be cleared before the fixture is destroyed or a
    // later hash would call into a dead object.
    void TearDown() override { server::set_pin_hash_hook_for_tests({}); }

    std::int64_t add_waiter() {
        auto conn = db.pool.get();
        if (!conn) throw std::runtime_error(conn.error().debug());
        auto r = (*conn)->execute("INSERT INTO users (name, pin_hash, role) VALUES ('Sam', 'none', 'WAITER')");
        if (!r) throw std::runtime_error(r.error().debug());
        return (*conn)->last_insert_rowid();
    }
};

// Turns results of different value types into one string, so that a single table can hold every
// step.
template <class T>
std::string outcome(const Result<T>& r) {
    return r ? "ok" : r.error().display();
}

TEST_F(OneConnection, NoPinIsHashedOrTestedWhileARequestHoldsAConnection) {
    const server::Actor owner{1, "Owner", Role::ADMIN, false};
    server::HttpRequest here;
    here.peer_ip = "127.0.0.1";
    const server::Actor waiter{add_waiter(), "Sam", Role::WAITER, false};
    // Steps capture this by reference: the recovery step reads the code when it runs, after the
    // publisher PIN was changed, not when the table is built.
    std::string code;  // the newest recovery code
    const auto set_pin = [&](server::SetPinInput input) {
        auto r = server::post_security_pin(*state, here, owner, input);
        if (r) code = nlohmann::json::parse(r->body)["recoveryCode"];
        return outcome(r);
    };
    struct Step {
        std::string name;
        std::function<std::string()> run;
        std::string expected = "ok";
    };
    // The order is part of the test, since all steps share one state. PIN 1234 is used until the
    // own PIN change replaces it, and the publisher PIN goes from open-sesame to new-secret to
    // third-pin, each step needing what the one before left behind.
    const std::vector<Step> steps = {
        {"sign-in", [&] { return outcome(server::sign_in(*state, {"127.0.0.1"}, {1, "1234"})); }},
        {"a wrong sign-in", [&] { return outcome(server::sign_in(*state, {"127.0.0.1"}, {1, "0000"})); },
         "unauthorized"},
        {"manager approval",
         [&] {
             return outcome(server::require_manager_approval(state->login_attempts, state->pool, {"127.0.0.1"}, waiter,
                                                             server::Approval{1, "1234"}));
         }},
        {"who-am-I", [&] { return outcome(server::current_user(*state, owner)); }},
        {"own PIN change", [&] { return outcome(server::change_own_pin(*state, here, owner, {"1234", "2468"})); }},
        {"setting the publisher PIN", [&] { return set_pin({"open-sesame", std::nullopt}); }},
        {"unlocking", [&] { return outcome(server::post_security_unlock(*state, here, owner, {"open-sesame"})); }},
        {"changing the publisher PIN", [&] { return set_pin({"new-secret", "open-sesame"}); }},
        {"recovering", [&] { return outcome(server::post_security_recover(*state, here, owner, {code, "third-pin"})); }},
        {"removing the publisher PIN",
         [&] { return outcome(server::post_security_pin_remove(*state, here, owner, {"third-pin"})); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int hashed = hashes, held = hashes_under_a_connection;
        EXPECT_EQ(step.run(), step.expected);
        // Without this a step that never hashed would pass the check below without proving
        // anything.
        EXPECT_GT(hashes, hashed);
        EXPECT_EQ(hashes_under_a_connection, held);
    }
}

}  // namespace
