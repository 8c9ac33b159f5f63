// Reading the audit log through HTTP: its filters, its pages, and the settings lock in front.
#include <gtest/gtest.h>

#include "report_night.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

class AuditLog : public ReportNight {
protected:
    std::string admin = owner().cookie;

    // 250 entries over two UTC days, two to a millisecond so that only the id tells them apart:
    // ids 1 to 200 on 1 June 2024, 201 to 250 on 2 June. Odd ids are "staff" by the Owner with
    // an entity, even ids "orders" written by the system.
    void SetUp() override {
        rows.sql("DELETE FROM audit_log");
        rows.sql("DELETE FROM sqlite_sequence WHERE name = 'audit_log'");
        rows.sql(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
            "INSERT INTO audit_log (id, at, area, action, summary, entity_id, user_id, user_name) "
            "SELECT i, CASE WHEN i <= 200 THEN '2024-06-01' ELSE '2024-06-02' END || 'T10:00:' || "
            "printf('%02d.%03dZ', (i - 1) / 2 / 1000, (i - 1) / 2 % 1000), "
            "CASE WHEN i % 2 = 1 THEN 'staff' ELSE 'orders' END, 'a' || i, 'entry ' || i, "
            "CASE WHEN i % 2 = 1 THEN i END, CASE WHEN i % 2 = 1 THEN 1 END, "
            "CASE WHEN i % 2 = 1 THEN 'Owner' ELSE 'Admin at the PC' END FROM n");
    }
    std::vector<std::int64_t> ids(const std::string& query) {
        std::vector<std::int64_t> out;
        for (const auto& e : read("/api/audit-log" + query, admin)) out.push_back(e["id"]);
        return out;
    }
};

std::vector<std::int64_t> descending(std::int64_t from, std::int64_t to, std::int64_t step = 1) {
    std::vector<std::int64_t> out;
    for (auto i = from; i >= to; i -= step) out.push_back(i);
    return out;
}

TEST_F(AuditLog, PagesOfAHundredNewestFirstThenById) {
    const auto first = read("/api/audit-log", admin);
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(first[0], (Json{{"id", 250},           {"at", "2024-06-02T10:00:00.124Z"}, {"area", "orders"},
                              {"action", "a250"},    {"summary", "entry 250"},          {"entityId", nullptr},
                              {"userName", "Admin at the PC"}}));
    EXPECT_EQ(first[1]["entityId"], 249);
    EXPECT_EQ(ids(""), descending(250, 151));
    EXPECT_EQ(ids("?page=0"), descending(250, 151));
    EXPECT_EQ(ids("?page=-3"), descending(250, 151));
    EXPECT_EQ(ids("?page=1"), descending(150, 51));
    EXPECT_EQ(ids("?page=2"), descending(50, 1));
    EXPECT_EQ(ids("?page=3"), std::vector<std::int64_t>{});
    // A page so far on that its offset would not fit in 64 bits is simply past the end.
    EXPECT_EQ(ids("?page=9223372036854775807"), std::vector<std::int64_t>{});
    EXPECT_EQ(ids("?page=92233720368547759"), std::vector<std::int64_t>{});
}

TEST_F(AuditLog, FiltersByAreaUserAndTime) {
    EXPECT_EQ(ids("?area=staff"), descending(249, 51, 2));
    EXPECT_EQ(ids("?area=staff&page=1"), descending(49, 1, 2));
    EXPECT_EQ(ids("?area="), std::vector<std::int64_t>{});
    EXPECT_EQ(ids("?area=Staff"), std::vector<std::int64_t>{});
    // Entries written without a user never match a user.
    EXPECT_EQ(ids("?userId=1&from=2024-06-02"), descending(249, 201, 2));
    EXPECT_EQ(ids("?userId=2"), std::vector<std::int64_t>{});
    // A bare date as `to` ends before that day; its last millisecond takes the day in.
    EXPECT_EQ(ids("?from=2024-06-01&to=2024-06-01"), std::vector<std::int64_t>{});
    EXPECT_EQ(ids("?from=2024-06-02&to=2024-06-02T23:59:59.999Z"), descending(250, 201));
    EXPECT_EQ(ids("?from=2024-06-01&to=2024-06-01T23:59:59.999Z&page=1"), descending(100, 1));
    EXPECT_EQ(ids("?to=2024-06-01T10:00:00.001Z&area=orders"), descending(4, 2, 2));
    for (const auto* bad : {"?userId=abc", "?userId=", "?page=", "?page=1.5", "?page=1&page=2"}) {
        SCOPED_TRACE(bad);
        const auto res = get(std::string("/api/audit-log") + bad, admin);
        EXPECT_EQ(res.status, 400);
        EXPECT_TRUE(res.body.starts_with("Failed to deserialize query string: ")) << res.body;
    }
}

TEST_F(AuditLog, OnlyAnUnlockedAdminReadsIt) {
    const auto second = add_signed_in("Ada", server::Role::ADMIN).cookie;
    const auto boss = add_signed_in("Max", server::Role::MANAGER).cookie;
    EXPECT_EQ(get("/api/audit-log").status, 401);
    EXPECT_EQ(get("/api/audit-log", boss).status, 403);
    EXPECT_EQ(get("/api/audit-log", second).status, 200);
    ASSERT_EQ(send("POST", "/api/security/pin", R"({"newPin":"open-sesame"})", admin).status, 200);
    EXPECT_EQ(get("/api/audit-log", second).status, 423);
    EXPECT_EQ(get("/api/audit-log", admin).status, 200);
    ASSERT_EQ(send("POST", "/api/security/unlock", R"({"pin":"open-sesame"})", second).status, 204);
    const auto newest = read("/api/audit-log?area=security", second);
    ASSERT_FALSE(newest.empty());
    EXPECT_EQ(newest[0]["action"], "unlock");
    EXPECT_EQ(newest[0]["userName"], "Ada");
}

}  // namespace
