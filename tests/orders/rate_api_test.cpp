/*
 * Covers the dollar rate of a business day and the list of bars, both through requests to a test
 * server. A rate is sent, the answer is compared as exact text, and the stored row and the audit
 * trail are read back through BillRows. The clock is fixed before the sign-in, so the day in
 * answers and audit texts stays 2025-03-01. The role checks separate reading, which staff may do,
 * from setting the rate.
 */
#include <gtest/gtest.h>

#include "auth/auth_fixture.hpp"
#include "bill_rows.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

class RateApi : public AuthTest {
protected:
    void SetUp() override { admin = owner().cookie; }
    ClientResponse put_rate(const std::string& body, const std::string& cookie) {
        return send("PUT", "/api/rate", body, cookie);
    }

    FakeWallClock clock{tonight_at_nine()};
    BillRows rows{server.db.conn()};
    std::string admin;
};

TEST_F(RateApi, TonightsRateIsSetToFourDecimalsAndEveryChangeIsAudited) {
    EXPECT_EQ(get("/api/rate", admin).body, R"({"day":"2025-03-01","usdEnabled":false,"rate":null})");

    // A rate can be set while dollars are still switched off; 22.56789 is kept as 22.5679.
    auto first = put_rate(R"({"rate": 22.56789})", admin);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"day":"2025-03-01","usdEnabled":false,"rate":22.5679})");
    rows.sql("UPDATE app_settings SET usd_enabled = 1");
    auto second = put_rate(R"({"rate": 25})", admin);
    EXPECT_EQ(second.body, R"({"day":"2025-03-01","usdEnabled":true,"rate":25.0})");
    EXPECT_EQ(get("/api/rate", admin).body, second.body);
    EXPECT_EQ(rows.text("SELECT set_by FROM exchange_rates WHERE business_day = ?1", kTonight), "1");

    // 1000000.00001 would round to the accepted limit of 1000000, yet it is refused, so the range
    // is checked before rounding.
    for (const std::string bad : {"0", "-5", "1000001", "1000000.00001"}) {
        auto res = put_rate(R"({"rate": )" + bad + "}", admin);
        EXPECT_EQ(refusal_text(res), "the dollar rate doesn't look right") << bad;
    }
    EXPECT_EQ(put_rate(R"({"rate": 1000000})", admin).status, 200);
    // The four refused rates leave no row. The first text says set to, and the later ones name the
    // old rate as well, written without trailing zeros.
    EXPECT_EQ(audit_rows("money"),
              (std::vector<std::string>{
                  "rate|Dollar rate for 2025-03-01 set to 22.5679||Owner",
                  "rate|Dollar rate for 2025-03-01 changed from 22.5679 to 25||Owner",
                  "rate|Dollar rate for 2025-03-01 changed from 25 to 1000000||Owner",
              }));
}

TEST_F(RateApi, EveryoneReadsTheRateAndTheBarsOnlyManagersSetIt) {
    const auto waiter = add_signed_in("Wendy", server::Role::WAITER);
    const auto cook = add_signed_in("Cook", server::Role::KITCHEN);
    const auto manager = add_signed_in("Mo", server::Role::MANAGER);
    // Both roles may read the rate and the bars but get 403 for setting the rate, even with a
    // valid body.
    for (const auto& who : {waiter.cookie, cook.cookie}) {
        EXPECT_EQ(get("/api/rate", who).status, 200);
        EXPECT_EQ(get("/api/bars", who).status, 200);
        EXPECT_EQ(put_rate(R"({"rate": 25})", who).status, 403);
    }
    EXPECT_EQ(put_rate(R"({"rate": 25})", manager.cookie).status, 200);
    EXPECT_EQ(get("/api/rate").status, 401);
    EXPECT_EQ(get("/api/bars").status, 401);
}

TEST_F(RateApi, TheBarsAreTheActiveBarLocationsByName) {
    // Seeded: Store (STORE), Bar (BAR), Kitchen (KITCHEN).
    const auto alpha = rows.sql("INSERT INTO stock_locations (name, kind) VALUES ('Alpha Bar', 'BAR')");
    // Aardvark Bar and Aa Other would sort ahead of Alpha Bar, so a missing filter on active or on
    // kind shows up in the answer.
    rows.sql("INSERT INTO stock_locations (name, kind, active) VALUES ('Aardvark Bar', 'BAR', 0)");
    rows.sql("INSERT INTO stock_locations (name, kind) VALUES ('Aa Other', 'OTHER')");
    const auto bar = rows.number("SELECT id FROM stock_locations WHERE name = 'Bar'");
    // Alpha Bar was added after the seeded Bar and has to come first, so the order is by name and
    // not by when the row was made.
    EXPECT_EQ(get("/api/bars", admin).json(),
              nlohmann::ordered_json::parse(R"([{"id":)" + std::to_string(alpha) + R"(,"name":"Alpha Bar"},{"id":)" +
                                            std::to_string(bar) + R"(,"name":"Bar"}])"));
}

}  // namespace
