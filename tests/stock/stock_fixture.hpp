#pragma once
// Fixtures of the stock tests: the real server with the Owner signed in, or a bare database for
// the ledger functions; either way the test looks and sets rows up through its own connection
// beside the pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/actor.hpp"
#include "db/db_test_util.hpp"
#include "menu/menu_fixture.hpp"
#include "support/seeded_ids.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {

class StockApiTest : public MenuFloorTest {
protected:
    template <class... A>
    std::int64_t run(const std::string& text, const A&... args) {
        return run_sql(*look, text, args...);
    }
    // Each row of a query as "a|b|c" (NULL shows as NULL).
    std::vector<std::string> lines(const std::string& query) { return column(*look, query); }
    // The stock audit rows as "action|summary|entity id|user name", oldest first.
    std::vector<std::string> stock_audit() {
        return lines("SELECT action, summary, ifnull(entity_id, ''), user_name FROM audit_log WHERE area = 'stock' ORDER BY id");
    }

    // The JSON of a GET by the Owner that must answer 200.
    Json read(const std::string& path) {
        const auto res = get(path, admin);
        EXPECT_EQ(res.status, 200) << path << ": " << res.body;
        return res.json();
    }

    std::unique_ptr<db::Connection> look = server.db.conn();
};

class StockDbTest : public ::testing::Test {
protected:
    template <class... A>
    std::int64_t run(const std::string& text, const A&... args) {
        return run_sql(*look, text, args...);
    }
    std::vector<std::string> lines(const std::string& query) { return column(*look, query); }

    TestDb db;
    std::unique_ptr<db::Connection> look = db.conn();
    const server::Actor owner{1, "Owner", server::Role::ADMIN, false};
};

}  // namespace tapfold::test
