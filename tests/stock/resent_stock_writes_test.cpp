// Deliveries, transfers, counts and write-offs sent again under their clientRef, as a phone or
// the PC does when an answer was lost: recorded once, the resend answered from the first.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

class ResentStockWrites : public StockApiTest {
protected:
    void SetUp() override {
        StockApiTest::SetUp();
        gin = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'bottle', 2.5)");
        run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day) "
            "VALUES (?1, ?2, 'COUNT', 20, '2025-03-01')",
            gin, kStoreLocation);
    }

    struct Write {
        std::string what;
        std::string path;
        Json body;  // without its clientRef
    };
    std::vector<Write> writes() const {
        return {
            {"a delivery", "/api/stock/receipts",
             {{"locationId", kStoreLocation}, {"lines", {{{"stockItemId", gin}, {"quantity", 12}, {"unitCost", 100000}}}}}},
            {"a transfer", "/api/stock/transfers",
             {{"fromLocationId", kStoreLocation}, {"toLocationId", kBarLocation}, {"lines", {{{"stockItemId", gin}, {"quantity", 5}}}}}},
            {"a count", "/api/stock/counts", {{"locationId", kBarLocation}, {"lines", {{{"stockItemId", gin}, {"counted", 4}}}}}},
            {"a write-off", "/api/stock/waste",
             {{"locationId", kBarLocation}, {"stockItemId", gin}, {"quantity", 1}, {"reason", "Broken"}}},
        };
    }
    static Json with_ref(Json body, const std::string& ref) {
        body["clientRef"] = ref;
        return body;
    }

    // Everything a stock write touches, as text: two looks that are equal saw nothing written.
    std::string trail() {
        std::string out;
        for (const auto* query : {"SELECT * FROM goods_receipts ORDER BY id", "SELECT * FROM stock_transfers ORDER BY id",
                                  "SELECT * FROM stock_counts ORDER BY id", "SELECT * FROM stock_count_lines ORDER BY 1, 2",
                                  "SELECT * FROM stock_moves ORDER BY id", "SELECT id, cost FROM stock_items ORDER BY id",
                                  "SELECT * FROM counters ORDER BY name", "SELECT id, summary FROM audit_log ORDER BY id"})
            for (const auto& r : lines(query)) out += r + "\n";
        return out;
    }

    std::int64_t gin = 0;
};

TEST_F(ResentStockWrites, AResendIsAnsweredFromTheFirstAndRecordedOnce) {
    for (const auto& w : writes()) {
        SCOPED_TRACE(w.what);
        const auto ref = "stock-" + w.path.substr(11);
        const auto first = post(w.path, with_ref(w.body, "  " + ref + " "));
        ASSERT_TRUE(first.status == 201 || first.status == 204) << first.status << " " << first.body;
        const auto after_first = trail();

        const auto again = post(w.path, with_ref(w.body, ref));
        EXPECT_EQ(again.status, first.status);
        EXPECT_EQ(again.body, first.body);
        EXPECT_EQ(trail(), after_first);
        EXPECT_EQ(read("/api/client-refs/" + ref), (Json{{"recorded", true}}));
    }
    // Without a reference, each is a write of its own.
    const auto before = trail();
    ASSERT_EQ(post("/api/stock/receipts", writes()[0].body).status, 201);
    EXPECT_NE(trail(), before);
    // A reference kept for one kind of write is no other's, and writes nothing.
    const auto kept = trail();
    for (const auto& [w, used] : {std::pair{writes()[1], "stock-receipts"}, std::pair{writes()[3], "stock-transfers"},
                                  std::pair{writes()[0], "stock-waste"}}) {
        SCOPED_TRACE(w.what + " under " + used);
        EXPECT_EQ(refusal_text(post(w.path, with_ref(w.body, used))), "that request reference was already used for something else");
    }
    EXPECT_EQ(trail(), kept);
}

// A reference is one write's across every kind: one a payment, a deposit or a gate entry was
// recorded under is refused for any stock write, and writes nothing.
TEST_F(ResentStockWrites, AReferenceAnotherKindOfWriteRecordedIsRefused) {
    const auto bill = this->bill(std::nullopt, "Anna");
    run("INSERT INTO client_requests (ref, kind, order_id) VALUES ('paid', 'payment', ?1)", bill);
    const auto booking = run("INSERT INTO reservations (name, res_date) VALUES ('Kamara', '2025-03-01')");
    const auto deposit = run("INSERT INTO deposits (receipt_no, reservation_id, method, amount, business_day) "
                             "VALUES (1, ?1, 'CASH', 500, '2025-03-01')",
                             booking);
    run("INSERT INTO deposit_refs (ref, deposit_id) VALUES ('deposited', ?1)", deposit);
    const auto entry = run("INSERT INTO door_entries (business_day, people, fee, method, amount) "
                           "VALUES ('2025-03-01', 1, 0, 'FREE', 0)");
    run("INSERT INTO door_entry_refs (ref, entry_id) VALUES ('at the door', ?1)", entry);
    const auto before = trail();
    for (const auto& w : writes()) {
        for (const auto* used : {"paid", "deposited", "at the door"}) {
            SCOPED_TRACE(w.what + " under " + used);
            EXPECT_EQ(refusal_text(post(w.path, with_ref(w.body, used))),
                      "that request reference was already used for something else");
        }
    }
    EXPECT_EQ(trail(), before);
}

// A write-off sent again under its reference but for another item, quantity or place is a
// mix-up: refused in words, never answered as done, and nothing is written.
TEST_F(ResentStockWrites, AnotherWriteOffUnderAWriteOffsReferenceIsRefused) {
    const auto rum = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Rum', 'bottle', 3)");
    const Json first = writes()[3].body;
    ASSERT_EQ(post("/api/stock/waste", with_ref(first, "broken-1")).status, 204);
    const auto after_first = trail();
    struct Case {
        const char* what;
        const char* field;
        Json value;
    };
    const Case cases[] = {
        {"another item", "stockItemId", rum},
        {"another quantity", "quantity", 2},
        {"another place", "locationId", kStoreLocation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json other = first;
        other[c.field] = c.value;
        const auto res = post("/api/stock/waste", with_ref(other, "broken-1"));
        EXPECT_EQ(res.status, 400) << res.body;
        EXPECT_EQ(refusal_text(res), "that request was sent for another write-off");
        EXPECT_EQ(trail(), after_first);
    }
    // The same write-off again is still answered as the first, and a quantity that rounds to
    // the one written off is the same quantity.
    EXPECT_EQ(post("/api/stock/waste", with_ref(first, "broken-1")).status, 204);
    Json rounded = first;
    rounded["quantity"] = 1.0001;
    EXPECT_EQ(post("/api/stock/waste", with_ref(rounded, "broken-1")).status, 204);
    EXPECT_EQ(trail(), after_first);
}

TEST_F(ResentStockWrites, OneThatArrivesAfterTheDeviceWasToldItWasNotRecordedWritesNothing) {
    for (const auto& w : writes()) {
        SCOPED_TRACE(w.what);
        const auto ref = "late-" + w.path.substr(11);
        EXPECT_EQ(read("/api/client-refs/" + ref), (Json{{"recorded", false}}));
        const auto before = trail();
        EXPECT_EQ(refusal_text(post(w.path, with_ref(w.body, ref))),
                  "that request arrived too late and was not recorded — try again");
        EXPECT_EQ(trail(), before);
        // A new tap carries a new reference and goes through.
        const auto again = post(w.path, with_ref(w.body, ref + "-again"));
        EXPECT_TRUE(again.status == 201 || again.status == 204) << again.status << " " << again.body;
        EXPECT_NE(trail(), before);
    }
}

}  // namespace
