#pragma once
// The real server with the Owner signed in, rows put straight into its database, and short
// ways to call the station ticket routes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/menu_fixture.hpp"
#include "ticket_rows.hpp"

namespace tapfold::test {

class StationsTest : public MenuFloorTest {
protected:
    // GET /api/tickets with the query, as the Owner; fails the test unless it answers 200.
    Json tickets(const std::string& query = "") {
        auto res = get("/api/tickets" + query, admin);
        EXPECT_EQ(res.status, 200) << res.body;
        return res.status == 200 ? res.json() : Json::array();
    }
    ClientResponse set_status(const Json& body) { return post("/api/tickets/status", body); }
    static std::vector<std::int64_t> ids(const Json& list) {
        std::vector<std::int64_t> out;
        for (const auto& t : list) out.push_back(t["id"]);
        return out;
    }
    std::string item_column(const std::string& name, std::int64_t item) {
        return rows.text("SELECT " + name + " FROM order_items WHERE id = ?1", item);
    }

    TicketRows rows{server.db.conn()};
};

}  // namespace tapfold::test
