// Goods receipts through the real server: the weighted-average cost, the ledger rows, the running
// number and the refusals that leave nothing behind.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// A delivery goes in through receive(), and the tests then look at the three things it changes:
// the receipt with its number, the ledger rows and the item's cost. hold() sets up earlier stock,
// which acts as the weight of the old cost in the new average.
class Receipts : public StockApiTest {
protected:
    // Tonic and Brewery are switched off on purpose: a delivery with both still has to be
    // accepted.
    void SetUp() override {
        StockApiTest::SetUp();
        gin = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'bottle', 2.0)");
        tonic = run("INSERT INTO stock_items (name, base_unit, cost, active) VALUES ('Tonic', 'can', 1.0, 0)");
        brewery = run("INSERT INTO suppliers (name, active) VALUES ('Brewery', 0)");
    }
    // The invoice reference and the note are padded with spaces so that the stored receipt shows
    // they were trimmed. Without a supplier the key is left out of the body altogether.
    ClientResponse receive(const std::vector<Json>& lines, std::optional<std::int64_t> supplier = std::nullopt,
                           std::int64_t location = kStoreLocation) {
        Json body{{"locationId", location}, {"invoiceRef", "  INV-7 "}, {"note", " morning "}, {"lines", Json(lines)}};
        if (supplier) body["supplierId"] = *supplier;
        return post("/api/stock/receipts", body);
    }
    static Json line(std::int64_t item, double quantity, double cost) {
        return {{"stockItemId", item}, {"quantity", quantity}, {"unitCost", cost}};
    }
    // The stock is put in the bar while deliveries go to the store by default, so the averages
    // below come out right only if stock at all locations is counted.
    void hold(std::int64_t item, double quantity) {
        run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day) "
            "VALUES (?1, ?2, 'COUNT', ?3, '2025-03-01')",
            item, kBarLocation, quantity);
    }
    std::string cost(std::int64_t item) { return lines("SELECT cost FROM stock_items WHERE id = " + std::to_string(item)).front(); }

    std::int64_t gin = 0, tonic = 0, brewery = 0;
};

TEST_F(Receipts, TheCostBecomesTheWeightedAverageOfWhatIsHeldAndWhatArrived) {
    struct Case {
        std::string what;
        double held, quantity, unit_cost;
        std::string cost;
    };
    // The average is weighted by quantity: (30 × 2.0 + 20 × 2.5) / 50 = 2.2, and with a free
    // delivery 60 / 40 = 1.5. Four decimals are kept: (1 × 2.0 + 2 × 1) / 3 = 1.3333. A negative
    // holding weighs nothing, so the delivered cost is taken as it is. A quantity of 0.0004 weighs
    // 0 after rounding, which leaves 2.0 when there is stock and gives 9.0 when there is none.
    const std::vector<Case> cases = {
        {"30 held at 2.0, 20 more at 2.5", 30, 20, 2.5, "2.2"},
        {"held below zero counts as none", -4, 20, 2.5, "2.5"},
        {"nothing held", 0, 20, 2.5, "2.5"},
        {"a free delivery lowers the average", 30, 10, 0, "1.5"},
        {"to four decimals", 1, 2, 1, "1.3333"},
        {"a quantity that rounds to nothing keeps the cost", 30, 0.0004, 9, "2.0"},
        {"... or sets it when nothing is held", 0, 0.0004, 9, "9.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a new item at 2.0, because a receipt changes the cost for
        // whatever follows.
        const auto item = run("INSERT INTO stock_items (name, base_unit, cost) VALUES (?1, 'bottle', 2.0)", c.what);
        // With 0 held no row is written, so these cases cover an item without any ledger history.
        if (c.held != 0) hold(item, c.held);
        // A line that rounds to nothing is still accepted.
        ASSERT_EQ(receive({line(item, c.quantity, c.unit_cost)}).status, 201);
        EXPECT_EQ(cost(item), c.cost);
    }
}

TEST_F(Receipts, AReceiptIsNumberedAndItsLinesGoIntoTheLedger) {
    hold(gin, 30);
    // The second quantity is stored as 2.346, and the total is worked out from that rounded
    // figure.
    auto res = receive({line(gin, 20, 2.5), line(tonic, 2.34567, 0.333)}, brewery);
    ASSERT_EQ(res.status, 201) << res.body;
    const auto first = res.json();
    EXPECT_EQ(first["receiptNo"], 1);
    // 50 + 2.346 × 0.333 = 50.781...
    EXPECT_EQ(first, (Json{{"id", first["id"]}, {"receiptNo", 1}, {"totalCost", 50.78}}));
    const auto id = std::to_string(first["id"].get<std::int64_t>());
    EXPECT_EQ(lines("SELECT receipt_no, supplier_id, location_id, invoice_ref, note, total_cost, received_by "
                    "FROM goods_receipts"),
              std::vector<std::string>{"1|" + std::to_string(brewery) + "|1|INV-7|morning|50.78|1"});
    // The filter leaves out the row written by hold(), which has no receipt. Unit costs are stored
    // as sent, not as the new average.
    EXPECT_EQ(lines("SELECT kind, stock_item_id, location_id, quantity, unit_cost, receipt_id, user_id FROM stock_moves "
                    "WHERE receipt_id IS NOT NULL ORDER BY id"),
              (std::vector<std::string>{"RECEIVE|" + std::to_string(gin) + "|1|20.0|2.5|" + id + "|1",
                                        "RECEIVE|" + std::to_string(tonic) + "|1|2.346|0.333|" + id + "|1"}));
    // The 30 held in the bar are averaged with the 20 that went into the store.
    EXPECT_EQ(cost(gin), "2.2");

    // A unit cost of exactly 1000000 is the highest allowed; a cent more is refused in the next
    // test.
    res = receive({line(gin, 4, 1000000)});
    ASSERT_EQ(res.status, 201) << res.body;
    EXPECT_EQ(res.json()["receiptNo"], 2);
    // The part naming the supplier is dropped when there is none, and the total follows the line
    // count.
    EXPECT_EQ(stock_audit(), (std::vector<std::string>{
                                 "receive|Goods received no. 1 into Store from Brewery: 2 lines, 50.78|" + id + "|Owner",
                                 "receive|Goods received no. 2 into Store: 1 lines, 4000000|" +
                                     std::to_string(res.json()["id"].get<std::int64_t>()) + "|Owner",
                             }));
}

TEST_F(Receipts, ARefusedReceiptLeavesNothingAndUsesNoNumber) {
    // The bar has to be off before the loop, since one case delivers to it and expects the
    // location refusal.
    run("UPDATE stock_locations SET active = 0 WHERE id = ?1", kBarLocation);
    struct Case {
        std::string what;
        std::vector<Json> lines;
        std::optional<std::int64_t> supplier;
        std::int64_t location;
        std::string message;
    };
    // Several cases put valid lines before the bad one, so a receipt written line by line without
    // undoing would leave traces. A repeated item is refused, not added together, even with
    // another item in between.
    const std::vector<Case> cases = {
        {"no lines", {}, std::nullopt, kStoreLocation, "add what was delivered"},
        {"location off", {line(gin, 1, 1)}, std::nullopt, kBarLocation, "choose a stock location that's in use"},
        {"no such supplier", {line(gin, 1, 1)}, 999, kStoreLocation, "that supplier doesn't exist"},
        {"no such item", {line(gin, 1, 1), line(999, 1, 1)}, std::nullopt, kStoreLocation, "one of those stock items doesn't exist"},
        {"twice", {line(gin, 1, 1), line(tonic, 1, 1), line(gin, 1, 1)}, std::nullopt, kStoreLocation, "Gin is on the delivery twice"},
        {"zero", {line(gin, 0, 1)}, std::nullopt, kStoreLocation, "the quantity of Gin doesn't look right"},
        {"too many", {line(gin, 1000000.001, 1)}, std::nullopt, kStoreLocation, "the quantity of Gin doesn't look right"},
        {"negative cost", {line(tonic, 1, -0.01)}, std::nullopt, kStoreLocation, "the cost of Tonic doesn't look right"},
        {"cost too high", {line(tonic, 1, 1000000.01)}, std::nullopt, kStoreLocation, "the cost of Tonic doesn't look right"},
        {"third line", {line(gin, 5, 3), line(tonic, 5, 3), line(gin, 1, 1)}, std::nullopt, kStoreLocation,
         "Gin is on the delivery twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(receive(c.lines, c.supplier, c.location)), c.message);
    }
    // Checked once after all the cases, so a row left by any one of them shows up here.
    EXPECT_EQ(count("SELECT count(*) FROM goods_receipts"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM stock_moves"), 0);
    // One refused delivery had a valid first line with Gin at 3, and even that must not have moved
    // the cost.
    EXPECT_EQ(cost(gin), "2.0");
    EXPECT_TRUE(stock_audit().empty());
    const auto res = receive({line(gin, 1, 1)});
    ASSERT_EQ(res.status, 201);
    // After all those refusals the first accepted receipt is still number 1, so a failed attempt
    // leaves no gap in the numbering.
    EXPECT_EQ(res.json()["receiptNo"], 1);
}

}  // namespace
