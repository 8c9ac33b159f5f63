// The deliveries report through the real server.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Puts receipts straight into the database and checks the report built from them: the receipts
// with their lines, the totals by supplier and the grand total. receipt writes the header and
// returns its id, which line then uses to attach RECEIVE movements. Nothing here ties the header's
// total to its lines, so a test can make the two differ and see which one is reported.
class Deliveries : public StockApiTest {
protected:
    void SetUp() override {
        StockApiTest::SetUp();
        gin = run("INSERT INTO stock_items (name, base_unit) VALUES ('Gin', 'bottle')");
        tonic = run("INSERT INTO stock_items (name, base_unit) VALUES ('Tonic', 'can')");
        lime = run("INSERT INTO stock_items (name, base_unit) VALUES ('Lime', 'piece')");
    }
    // A receipt straight into the schema, with its lines as RECEIVE movements.
    std::int64_t receipt(std::optional<std::int64_t> supplier, double total, const std::string& day,
                         std::int64_t location = kStoreLocation, std::optional<std::int64_t> user = 1) {
        // Numbers run one above the highest so far, starting at 1. A missing supplier or user is
        // stored as NULL.
        return run("INSERT INTO goods_receipts (receipt_no, supplier_id, location_id, total_cost, received_by, business_day) "
                   "VALUES ((SELECT ifnull(max(receipt_no), 0) + 1 FROM goods_receipts), ?1, ?2, ?3, ?4, ?5)",
                   supplier, location, total, user, day);
    }
    void line(std::int64_t receipt_id, std::int64_t item, double quantity, double unit_cost) {
        // The location and day are fixed, whatever the receipt itself has. A test that depends on
        // a line's own place or day must write its row another way.
        run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, unit_cost, receipt_id, business_day) "
            "VALUES (?1, 1, 'RECEIVE', ?2, ?3, ?4, '2025-03-01')",
            item, quantity, unit_cost, receipt_id);
    }
    Json report(const std::string& query) { return read("/api/stock/receipts" + query); }
    std::int64_t gin = 0, tonic = 0, lime = 0;
};

TEST_F(Deliveries, ReceiptsWithTheirLinesGroupedBySupplier) {
    const auto brewery = run("INSERT INTO suppliers (name) VALUES ('Brewery')");
    const auto distiller = run("INSERT INTO suppliers (name) VALUES ('Distiller')");
    // A real supplier with the same name the report gives to receipts without one. Grouping by
    // name would merge the two.
    const auto named_none = run("INSERT INTO suppliers (name) VALUES ('No supplier')");
    const auto first = receipt(brewery, 100, "2025-03-01");
    line(first, gin, 3, 10.005);
    line(first, tonic, 1, 0.333);
    line(first, lime, 2.5, 1);
    run("PRAGMA foreign_keys = OFF");  // to leave one receipt's user row missing
    receipt(distiller, 300, "2025-03-02", kBarLocation, 999);
    receipt(brewery, 200, "2025-03-03");
    receipt(std::nullopt, 20.004, "2025-03-03");
    receipt(named_none, 20.004, "2025-03-04");
    receipt(distiller, 1000, "2025-04-01");  // outside

    // The location is sent, yet receipts for the store and the bar both come back: this report is
    // not narrowed by location.
    const auto r = report("?from=2025-03-01&to=2025-03-31&location=" + std::to_string(kBarLocation));
    EXPECT_EQ(r["from"], "2025-03-01");
    EXPECT_EQ(r["to"], "2025-03-31");
    // Five of the six receipts fall in the range, newest first, so index 4 is receipt no. 1.
    ASSERT_EQ(r["receipts"].size(), 5u);
    EXPECT_EQ(r["receipts"][4]["receiptNo"], 1);
    // Amounts are rounded to cents but unit costs are not: 3 x 10.005 = 30.015 gives 30.02. The
    // lines add up to 32.85, not the 100 in the header.
    EXPECT_EQ(r["receipts"][4]["lines"], Json::parse(R"([
        {"name":"Gin","baseUnit":"bottle","quantity":3.0,"unitCost":10.005,"amount":30.02},
        {"name":"Tonic","baseUnit":"can","quantity":1.0,"unitCost":0.333,"amount":0.33},
        {"name":"Lime","baseUnit":"piece","quantity":2.5,"unitCost":1.0,"amount":2.5}])"));
    EXPECT_EQ(r["receipts"][4]["totalCost"], 100.0);  // as stored
    EXPECT_EQ(r["receipts"][4]["supplier"], "Brewery");
    EXPECT_EQ(r["receipts"][4]["receivedBy"], "Owner");
    EXPECT_EQ(r["receipts"][3]["location"], "Bar");
    // User 999 has no row, and the receipt must still be listed, with no name.
    EXPECT_TRUE(r["receipts"][3]["receivedBy"].is_null());
    EXPECT_TRUE(r["receipts"][2]["lines"].empty());
    EXPECT_TRUE(r["receipts"][1]["supplier"].is_null());
    EXPECT_EQ(r["receipts"][1]["totalCost"], 20.004);
    EXPECT_EQ(r["bySupplier"], Json::parse(R"([
        {"supplier":"Brewery","deliveries":2,"total":300.0},
        {"supplier":"Distiller","deliveries":1,"total":300.0},
        {"supplier":"No supplier","deliveries":1,"total":20.0},
        {"supplier":"No supplier","deliveries":1,"total":20.0}])"));
    // The sum is rounded once, at the end: 100 + 300 + 200 + 20.004 + 20.004 = 640.008 gives
    // 640.01. Adding the rounded supplier totals would give 640.0.
    EXPECT_EQ(r["total"], 640.01);
}

TEST_F(Deliveries, TheRange) {
    const auto empty = report("?from=2020-01-01&to=2020-01-31");
    EXPECT_EQ(empty, Json::parse(R"({"from":"2020-01-01","to":"2020-01-31","receipts":[],"bySupplier":[],"total":0.0})"));
    // With no start date the server works one out from the end date instead of refusing.
    EXPECT_EQ(report("?to=2024-03-30")["from"], "2024-03-01");
    EXPECT_EQ(refusal_text(get("/api/stock/receipts?from=2024-03-02&to=2024-03-01", admin)),
              "the start date is after the end date");
    EXPECT_EQ(refusal_text(get("/api/stock/receipts?to=soon", admin)), "the end date must be a date (YYYY-MM-DD)");
}

}  // namespace
