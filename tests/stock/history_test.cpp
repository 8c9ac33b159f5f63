// The movement history through the real server: what each row says it belongs to, the filters
// and the limit.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Fills the movement history and checks how /api/stock/moves reports it. The first test makes most
// movements through the real routes, so that receipts, transfers and counts have numbers to refer
// to, and adds sales and one odd row by hand; described then turns each row into a string to
// compare. The second needs only numbers of rows, so it inserts them in bulk and tries the filters
// and the limit. Rows come back newest first, which both tests rely on.
class History : public StockApiTest {
protected:
    void SetUp() override {
        StockApiTest::SetUp();
        gin = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'bottle', 2)");
        tonic = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Tonic', 'can', 1)");
        brewery = run("INSERT INTO suppliers (name) VALUES ('Brewery')");
    }
    Json moves(const std::string& query = "") { return read("/api/stock/moves" + query); }
    // Each movement as "kind item location quantity value | detail | note | by".
    std::vector<std::string> described(const std::string& query = "") {
        std::vector<std::string> out;
        // The text fields are read as strings, so an empty detail or note must come as "" and not
        // null. Value and by are dumped as JSON, which shows a missing user as null and a name in
        // quotes.
        for (const auto& m : moves(query))
            out.push_back(m["kind"].get<std::string>() + " " + m["item"].get<std::string>() + " " +
                          m["location"].get<std::string>() + " " + m["quantity"].dump() + " " + m["value"].dump() +
                          " | " + m["detail"].get<std::string>() + " | " + m["note"].get<std::string>() + " | " +
                          m["by"].dump());
        return out;
    }
    // The unit cost of 2.5 differs from gin's own cost of 2, so the value shows which of them was
    // used. Without an order item the movement belongs to no bill.
    std::int64_t sale_move(std::optional<std::int64_t> order_item, const std::string& kind, double quantity) {
        return run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, unit_cost, order_item_id, user_id, "
                   "business_day) VALUES (?1, 2, ?2, ?3, 2.5, ?4, 1, '2025-03-01')",
                   gin, kind, quantity, order_item);
    }
    std::int64_t gin = 0, tonic = 0, brewery = 0;
};

TEST_F(History, EachMovementSaysWhatItBelongsTo) {
    // The order of these steps matters: the expected list below is this one read backwards, and
    // the transfer needs the gin that arrives here.
    ASSERT_EQ(post("/api/stock/receipts", {{"locationId", kStoreLocation}, {"supplierId", brewery},
                                           {"lines", {{{"stockItemId", gin}, {"quantity", 12}, {"unitCost", 2}}}}})
                  .status, 201);
    ASSERT_EQ(post("/api/stock/receipts", {{"locationId", kStoreLocation},
                                           {"lines", {{{"stockItemId", tonic}, {"quantity", 6}, {"unitCost", 1}}}}})
                  .status, 201);
    ASSERT_EQ(post("/api/stock/transfers", {{"fromLocationId", kStoreLocation}, {"toLocationId", kBarLocation},
                                            {"lines", {{{"stockItemId", gin}, {"quantity", 4}}}}})
                  .status, 201);
    // The transfer left 4 at the bar, so finding 3 makes a movement of -1, worth -2 at a cost of
    // 2.
    ASSERT_EQ(post("/api/stock/counts", {{"locationId", kBarLocation}, {"lines", {{{"stockItemId", gin}, {"counted", 3}}}}}).status,
              201);
    ASSERT_EQ(post("/api/stock/waste", {{"locationId", kStoreLocation}, {"stockItemId", tonic}, {"quantity", 1}, {"reason", "dented"}})
                  .status, 204);
    // One bill with a label and one without, since the history names a bill by its label and falls
    // back on its kind, here TABLE.
    const auto labelled = bill(std::nullopt, "Ama");
    const auto unlabelled = bill(std::nullopt, "");
    auto line_of = [&](std::int64_t order) {
        return run("INSERT INTO order_items (order_id, name, quantity, unit_price, business_day) "
                   "VALUES (?1, 'G&T', 1, 10, '2025-03-01')",
                   order);
    };
    sale_move(line_of(labelled), "SALE", -1);
    sale_move(line_of(unlabelled), "SALE_RETURN", 1);
    sale_move(std::nullopt, "SALE", -0.5);
    // Needed to store user 999, who has no row.
    run("PRAGMA foreign_keys = OFF");
    run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, user_id, business_day) "
        "VALUES (?1, 2, 'WASTE', -1, 999, '2025-03-01')",
        tonic);

    // A transfer makes two rows with the same detail, one out of the store and one into the bar.
    // The sale without a bill line shows number 0 and no name. The sales are valued at their own
    // 2.5, and the hand-written waste, which has no unit cost, at 0 although tonic costs 1.
    EXPECT_EQ(described(), (std::vector<std::string>{
                               "WASTE Tonic Bar -1.0 0.0 | Written off |  | null",
                               "SALE Gin Bar -0.5 -1.25 | Bill #0  |  | \"Owner\"",
                               "SALE_RETURN Gin Bar 1.0 2.5 | Bill #2 TABLE |  | \"Owner\"",
                               "SALE Gin Bar -1.0 -2.5 | Bill #1 Ama |  | \"Owner\"",
                               "WASTE Tonic Store -1.0 -1.0 | Written off | dented | \"Owner\"",
                               "COUNT Gin Bar -1.0 -2.0 | Count no. 1 |  | \"Owner\"",
                               "TRANSFER Gin Bar 4.0 8.0 | Transfer no. 1 Store → Bar |  | \"Owner\"",
                               "TRANSFER Gin Store -4.0 -8.0 | Transfer no. 1 Store → Bar |  | \"Owner\"",
                               "RECEIVE Tonic Store 6.0 6.0 | Goods received no. 2 |  | \"Owner\"",
                               "RECEIVE Gin Store 12.0 24.0 | Goods received no. 1 from Brewery |  | \"Owner\"",
                           }));
    const auto newest = moves("?limit=1");
    ASSERT_EQ(newest.size(), 1u);
    // The number of fields in a row; adding one to the answer means changing it here.
    EXPECT_EQ(newest[0].size(), 11u);
    EXPECT_TRUE(newest[0]["at"].get<std::string>().ends_with("Z"));
}

TEST_F(History, FiltersAndTheLimit) {
    // Three rounds of three rows make nine: gin has 6, the bar has 6, and gin at the bar has 3.
    for (int i = 0; i < 3; ++i) {
        for (auto [item, location] : {std::pair{gin, kStoreLocation}, {gin, kBarLocation}, {tonic, kBarLocation}})
            run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day) "
                "VALUES (?1, ?2, 'WASTE', -1, '2025-03-01')",
                item, location);
    }
    // 1100 more rows take the history past 1000, so that the upper limit can be seen to cut it.
    // They are tonic and not at the bar, which leaves the filtered numbers below as they are.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
        "INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day) "
        "SELECT ?1, 1, 'COUNT', 1, '2025-03-02' FROM n",
        tonic);
    struct Case {
        std::string query;
        std::size_t rows;
    };
    // Without a limit 200 rows come back. A limit below 1 is raised to 1 and one above 1000 is cut
    // to 1000, without an error. Filters are combined before the limit applies, and an unknown
    // item gives an empty list.
    const std::vector<Case> cases = {
        {"", 200},
        {"?limit=0", 1},
        {"?limit=-5", 1},
        {"?limit=5000", 1000},
        {"?item=" + std::to_string(gin), 6},
        {"?location=" + std::to_string(kBarLocation), 6},
        {"?item=" + std::to_string(gin) + "&location=" + std::to_string(kBarLocation), 3},
        {"?item=" + std::to_string(gin) + "&location=" + std::to_string(kBarLocation) + "&limit=2", 2},
        {"?item=999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(moves(c.query).size(), c.rows);
    }
    const auto both = moves("?item=" + std::to_string(gin) + "&location=" + std::to_string(kBarLocation));
    for (const auto& m : both) EXPECT_EQ(m["item"].get<std::string>() + "@" + m["location"].get<std::string>(), "Gin@Bar");
    // These rows share a business day, so the higher id has to come first.
    EXPECT_GT(both[0]["id"].get<std::int64_t>(), both[1]["id"].get<std::int64_t>());
    // A number out of range is adjusted, but a limit that is no number is refused, and so is a
    // filter given twice, where either value could be meant.
    EXPECT_EQ(get("/api/stock/moves?limit=x", admin).status, 400);
    EXPECT_EQ(get("/api/stock/moves?item=1&item=2", admin).status, 400);
}

}  // namespace
