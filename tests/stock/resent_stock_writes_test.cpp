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
            gin, kStore);
    }

    struct Write {
        std::string what;
        std::string path;
        Json body;  // without its clientRef
    };
    std::vector<Write> writes() const {
        return {
            {"a delivery", "/api/stock/receipts",
             {{"locationId", kStore}, {"lines", {{{"stockItemId", gin}, {"quantity", 12}, {"unitCost", 100000}}}}}},
            {"a transfer", "/api/stock/transfers",
             {{"fromLocationId", kStore}, {"toLocationId", kBar}, {"lines", {{{"stockItemId", gin}, {"quantity", 5}}}}}},
            {"a count", "/api/stock/counts", {{"locationId", kBar}, {"lines", {{{"stockItemId", gin}, {"counted", 4}}}}}},
            {"a write-off", "/api/stock/waste",
             {{"locationId", kBar}, {"stockItemId", gin}, {"quantity", 1}, {"reason", "Broken"}}},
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
        EXPECT_EQ(message(post(w.path, with_ref(w.body, used))), "that request reference was already used for something else");
    }
    EXPECT_EQ(trail(), kept);
}

TEST_F(ResentStockWrites, OneThatArrivesAfterTheDeviceWasToldItWasNotRecordedWritesNothing) {
    for (const auto& w : writes()) {
        SCOPED_TRACE(w.what);
        const auto ref = "late-" + w.path.substr(11);
        EXPECT_EQ(read("/api/client-refs/" + ref), (Json{{"recorded", false}}));
        const auto before = trail();
        EXPECT_EQ(message(post(w.path, with_ref(w.body, ref))),
                  "that request arrived too late and was not recorded — try again");
        EXPECT_EQ(trail(), before);
        // A new tap carries a new reference and goes through.
        const auto again = post(w.path, with_ref(w.body, ref + "-again"));
        EXPECT_TRUE(again.status == 201 || again.status == 204) << again.status << " " << again.body;
        EXPECT_NE(trail(), before);
    }
}

}  // namespace
