// Transfers and write-offs through the real server.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Checks that transfers and write-offs become the right stock moves, are refused in a fixed order
// and leave audit entries. SetUp puts opening stock straight into the tables; transfer() and
// waste() then go through the server, and on_hand() adds up the moves to show the effect. Since
// stock is a sum of moves, a test can set any opening level, even a negative one, by adding a row.
class TransfersWaste : public StockApiTest {
protected:
    void SetUp() override {
        StockApiTest::SetUp();
        gin = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'bottle', 2.5)");
        // Rice is inactive on purpose: the tests show that such an item can still be moved and
        // written off.
        rice = run("INSERT INTO stock_items (name, base_unit, cost, active) VALUES ('Rice', 'kg', 1.25, 0)");
        hold(gin, kStoreLocation, 10);
        hold(rice, kStoreLocation, 3.5);
    }
    // Adds a signed move rather than setting a level, so a second call for the same item and place
    // adds to the first. It goes past the server and leaves no audit entry.
    void hold(std::int64_t item, std::int64_t location, double quantity) {
        run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day) "
            "VALUES (?1, ?2, 'COUNT', ?3, '2025-03-01')",
            item, location, quantity);
    }
    // The note is sent with spaces around it so that the stored "crates" proves it is trimmed. An
    // empty list of lines is sent as an empty array.
    ClientResponse transfer(std::int64_t from, std::int64_t to, const std::vector<Json>& lines) {
        return post("/api/stock/transfers", {{"fromLocationId", from}, {"toLocationId", to}, {"note", " crates "},
                                             {"lines", Json(lines)}});
    }
    static Json line(std::int64_t item, double quantity) { return {{"stockItemId", item}, {"quantity", quantity}}; }
    ClientResponse waste(std::int64_t location, std::int64_t item, double quantity, const std::string& reason) {
        return post("/api/stock/waste",
                    {{"locationId", location}, {"stockItemId", item}, {"quantity", quantity}, {"reason", reason}});
    }
    // An aggregate without GROUP BY gives one row even when no move matches, so front() has
    // something to read; COALESCE turns that empty sum into 0. Rounding to three decimals hides
    // floating-point noise.
    std::string on_hand(std::int64_t item, std::int64_t location) {
        return lines("SELECT round(COALESCE(sum(quantity), 0), 3) FROM stock_moves WHERE stock_item_id = " +
                     std::to_string(item) + " AND location_id = " + std::to_string(location))
            .front();
    }

    std::int64_t gin = 0, rice = 0;
};

TEST_F(TransfersWaste, ATransferMovesStockOutOfTheSourceAndIntoTheTarget) {
    auto res = transfer(kStoreLocation, kBarLocation, {line(gin, 10), line(rice, 1.5)});
    ASSERT_EQ(res.status, 201) << res.body;
    const auto first = res.json();
    // The id is taken from the answer itself, so this pins the set of keys and the number, not the
    // id's value.
    EXPECT_EQ(first, (Json{{"id", first["id"]}, {"transferNo", 1}}));
    const auto id = std::to_string(first["id"].get<std::int64_t>());
    EXPECT_EQ(lines("SELECT transfer_no, from_location_id, to_location_id, note, moved_by FROM stock_transfers"),
              std::vector<std::string>{"1|1|2|crates|1"});
    // Each line becomes two moves, the source's first, with opposite signs and the item's cost at
    // that time: gin gives -10 at the Store and +10 at the Bar. The note stays on the transfer.
    // Opening stock is left out because it has no transfer id.
    EXPECT_EQ(lines("SELECT kind, stock_item_id, location_id, quantity, unit_cost, transfer_id, note FROM stock_moves "
                    "WHERE transfer_id IS NOT NULL ORDER BY id"),
              (std::vector<std::string>{"TRANSFER|" + std::to_string(gin) + "|1|-10.0|2.5|" + id + "|",
                                        "TRANSFER|" + std::to_string(gin) + "|2|10.0|2.5|" + id + "|",
                                        "TRANSFER|" + std::to_string(rice) + "|1|-1.5|1.25|" + id + "|",
                                        "TRANSFER|" + std::to_string(rice) + "|2|1.5|1.25|" + id + "|"}));
    EXPECT_EQ(on_hand(gin, kStoreLocation), "0.0");

    // A refused transfer in between uses up no number.
    EXPECT_EQ(refusal_text(transfer(kStoreLocation, kBarLocation, {line(gin, 1)})),
              "the Store only has 0 bottle of Gin — count it first if that's wrong");
    // The Bar holds only what the first transfer brought, so all of its 1.5 kg of rice moves on.
    // The tiny gin quantity is accepted and reads as 0 in the audit text.
    res = transfer(kBarLocation, kKitchenLocation, {line(gin, 0.0004), line(rice, 1.5)});
    ASSERT_EQ(res.status, 201) << res.body;
    EXPECT_EQ(res.json()["transferNo"], 2);
    const auto audit = stock_audit();
    // Two entries for three attempts: the refused one wrote none.
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0], "transfer|Transfer no. 1 Store → Bar: 10 bottle Gin, 1.5 kg Rice|" + id + "|Owner");
    EXPECT_EQ(audit[1], "transfer|Transfer no. 2 Bar → Kitchen: 0 bottle Gin, 1.5 kg Rice|" +
                            std::to_string(res.json()["id"].get<std::int64_t>()) + "|Owner");
}

TEST_F(TransfersWaste, ARefusedTransferLeavesNothing) {
    // Leaves the Bar at -2 gin for the last case, whose message must show 0 instead.
    hold(gin, kBarLocation, -2);
    run("UPDATE stock_locations SET active = 0 WHERE id = ?1", kKitchenLocation);
    struct Case {
        std::string what;
        std::int64_t from, to;
        std::vector<Json> lines;
        std::string message;
    };
    // Most rows hold a second fault to pin the order: an empty list is reported before equal
    // locations, equal locations before unknown ones, and an unknown item before its repeat. The
    // short case asks for 10.001 of 10, one thousandth too much.
    const std::vector<Case> cases = {
        {"lines first", kStoreLocation, kStoreLocation, {}, "add what is being moved"},
        {"same place, even unknown", 999, 999, {line(gin, 1)}, "choose two different locations"},
        {"source off", kKitchenLocation, 999, {line(gin, 1)}, "choose a stock location that's in use"},
        {"target off", kStoreLocation, kKitchenLocation, {line(gin, 1)}, "choose a stock location that's in use"},
        {"unknown item before the repeat", kStoreLocation, kBarLocation, {line(999, 1), line(999, 1)}, "one of those stock items doesn't exist"},
        {"twice", kStoreLocation, kBarLocation, {line(gin, 1), line(gin, 1)}, "Gin is on the list twice"},
        {"bad quantity", kStoreLocation, kBarLocation, {line(gin, -1)}, "the quantity of Gin doesn't look right"},
        {"short", kStoreLocation, kBarLocation, {line(gin, 10.001)}, "the Store only has 10 bottle of Gin — count it first if that's wrong"},
        {"below zero shows 0", kBarLocation, kStoreLocation, {line(gin, 1)}, "the Bar only has 0 bottle of Gin — count it first if that's wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(transfer(c.from, c.to, c.lines)), c.message);
    }
    EXPECT_EQ(count("SELECT count(*) FROM stock_transfers"), 0);
    // Counts only TRANSFER moves, since the opening stock is in the same table as COUNT.
    EXPECT_EQ(count("SELECT count(*) FROM stock_moves WHERE kind = 'TRANSFER'"), 0);
    EXPECT_TRUE(stock_audit().empty());
    // Exactly what is on hand passes.
    EXPECT_EQ(transfer(kStoreLocation, kBarLocation, {line(gin, 10)}).json()["transferNo"], 1);
}

TEST_F(TransfersWaste, AWriteOffMayTakeStockBelowZero) {
    // Unlike a transfer, a write-off isn't held to the stock on hand: 10 less 12.5 leaves -2.5.
    ASSERT_EQ(waste(kStoreLocation, gin, 12.5, "  dropped a crate ").status, 204);
    EXPECT_EQ(on_hand(gin, kStoreLocation), "-2.5");
    // The quantity is stored negative with the item's cost, and none of the links to other records
    // is set.
    EXPECT_EQ(lines("SELECT kind, quantity, unit_cost, note, receipt_id, transfer_id, count_id, order_item_id "
                    "FROM stock_moves WHERE kind = 'WASTE'"),
              std::vector<std::string>{"WASTE|-12.5|2.5|dropped a crate|NULL|NULL|NULL|NULL"});
    // An inactive item can be written off.
    ASSERT_EQ(waste(kStoreLocation, rice, 0.333, "weevils").status, 204);
    // The worth is quantity times cost, to two decimals: 12.5 × 2.5 is 31.25, and 0.333 × 1.25 is
    // 0.41625, shown as 0.42.
    EXPECT_EQ(stock_audit(), (std::vector<std::string>{
                                 "waste|Wrote off 12.5 bottle Gin at the Store — dropped a crate (worth 31.25)|" +
                                     std::to_string(gin) + "|Owner",
                                 "waste|Wrote off 0.333 kg Rice at the Store — weevils (worth 0.42)|" +
                                     std::to_string(rice) + "|Owner",
                             }));
    // Trimmed, the reason has two letters, which is too short.
    EXPECT_EQ(refusal_text(waste(kStoreLocation, gin, 1, " ab ")), "give a reason");
    EXPECT_EQ(refusal_text(waste(kKitchenLocation + 99, gin, 1, "spilt")), "choose a stock location that's in use");
    EXPECT_EQ(refusal_text(waste(kStoreLocation, 999, 1, "spilt")), "one of those stock items doesn't exist");
    EXPECT_EQ(refusal_text(waste(kStoreLocation, gin, 0, "spilt")), "the quantity of Gin doesn't look right");
    // Still the two entries from before, so the four refusals added none.
    EXPECT_EQ(stock_audit().size(), 2u);
}

}  // namespace
