// The self-diagnosis checks on fixtures: backups, an unclosed day, station printers on
// 127.0.0.1 and the size texts.
#include <gtest/gtest.h>

#include <fstream>

#include "core/util.hpp"
#include "fake_agent.hpp"
#include "hub/hub_checks.hpp"
#include "hub/hub_host.hpp"
#include "support/fake_printer.hpp"

using namespace tapfold;
using zelwyn::CheckLevel;
using zelwyn::CheckResult;

namespace {

std::string shown(const CheckResult& r) {
    return std::string(zelwyn::level_text(r.level)) + " | " + r.value + " | " + r.found + " | " + r.fix.value_or("-") +
           " | " + r.advice.value_or("-");
}

class Checks : public ::testing::Test {
protected:
    void sql(const std::string& text) { ASSERT_TRUE(conn->exec(text)); }
    test::TestDb db;
    std::shared_ptr<server::ServerState> state = server::new_server_state(db.pool, 0, db.dir.path());
    std::shared_ptr<server::HubAppContext> ctx =
        std::make_shared<server::HubAppContext>(server::HubAppContext{db.dir.path(), db.pool, state});
    std::unique_ptr<db::Connection> conn = db.conn();
};

TEST_F(Checks, TheListHoldsTheNineChecksInOrder) {
    std::vector<std::string> ids;
    for (const auto& c : server::app_check_list(ctx)) ids.emplace_back(c->id());
    EXPECT_EQ(ids, (std::vector<std::string>{"db_integrity", "db_size", "test_restore", "backups_folder", "server_speed",
                                             "network_sharing", "devices_today", "day_close", "station_printers"}));
    EXPECT_EQ(shown(server::check_db_integrity(*ctx)), "ok | Passed | The database checked out | - | -");
    EXPECT_EQ(shown(server::check_network_sharing(*ctx)), "ok | Off | Sharing with phones and other PCs is off | - | -");
    EXPECT_EQ(shown(server::check_server_speed(*ctx)), "ok | No replies yet | No pages were opened in the last hour | - | -");
    EXPECT_EQ(shown(server::check_devices_today(*ctx)), "ok | 0 | 0 devices signed in today, 0 in the last minute | - | -");
    EXPECT_EQ(server::check_db_size(*ctx).found, "Under 1 GB");
}

TEST_F(Checks, BackupsNoneThirtyThirtyOneAndACorruptNewest) {
    EXPECT_EQ(shown(server::check_test_restore(*ctx)), "bad | No backup | There is no backup on this PC | fix.backup_now | -");
    EXPECT_EQ(shown(server::check_backups_folder(*ctx)), "ok | 0 copies | At most 30 copies | - | -");

    auto backups = test::make_backups(db.pool, db.dir.path(), 30);
    EXPECT_EQ(shown(server::check_backups_folder(*ctx)), "ok | 30 copies | At most 30 copies | - | -");
    EXPECT_EQ(shown(server::check_test_restore(*ctx)),
              "ok | Passed | The newest backup opens with this PC's key and has the main tables | - | -");

    std::filesystem::copy_file(backups.front(), db.dir / "backups" / "backup-20190101T000000.db");
    std::filesystem::last_write_time(db.dir / "backups" / "backup-20190101T000000.db",
                                     std::filesystem::last_write_time(backups.front()) - std::chrono::hours(24));
    EXPECT_EQ(shown(server::check_backups_folder(*ctx)), "warn | 31 copies | More than 30 copies | fix.prune_backups | -");

    {
        std::ofstream garbage(backups.back(), std::ios::binary | std::ios::trunc);
        garbage << std::string(8192, 'x');
    }
    const auto failed = server::check_test_restore(*ctx);
    EXPECT_EQ(failed.level, CheckLevel::bad);
    EXPECT_EQ(failed.value, "Failed");
    EXPECT_TRUE(failed.found.starts_with("The newest backup failed: ")) << failed.found;
    EXPECT_GT(failed.found.size(), std::string("The newest backup failed: ").size());
    EXPECT_EQ(failed.fix, "fix.backup_now");
}

TEST_F(Checks, ADayWithOrdersLeftOpenForTwoDaysIsCounted) {
    const auto today = server::api::current_business_day(*conn).value();
    auto order_on = [&](const std::string& modifier) {
        ASSERT_TRUE(conn->execute("INSERT INTO orders (order_no, kind, status, business_day, opened_by, opened_at) "
                                  "VALUES ((SELECT ifnull(max(order_no), 0) + 1 FROM orders), 'TABLE', 'PAID', "
                                  "date(?1, ?2), 1, '2026-01-01T20:00:00.000Z')",
                                  today, modifier));
    };
    order_on("-1 days");
    order_on("+0 days");
    EXPECT_EQ(shown(server::check_day_close(*ctx)),
              "ok | Up to date | Every business day with orders is closed within 2 days | - | -");
    order_on("-2 days");
    EXPECT_EQ(shown(server::check_day_close(*ctx)),
              "warn | 1 days open | 1 business days with orders weren't closed | - | Close the day in Drawers");
    ASSERT_TRUE(conn->execute("INSERT INTO day_closes (business_day, z_no, report) VALUES (date(?1, '-2 days'), 1, '{}')", today));
    EXPECT_EQ(server::check_day_close(*ctx).value, "Up to date");
}

TEST_F(Checks, StationPrintersTwoOfThreeAnswer) {
    EXPECT_EQ(shown(server::check_station_printers(*ctx)), "ok | None set | No station has a network printer | - | -");
    test::FakePrinter kitchen, bar;
    const auto silent = test::refusing_printer_address();
    ASSERT_TRUE(conn->execute("UPDATE stations SET printer = ?1 WHERE name = 'Kitchen'", kitchen.address()));
    ASSERT_TRUE(conn->execute("UPDATE stations SET printer = ?1 WHERE name = 'Bar'", bar.address()));
    ASSERT_TRUE(conn->execute("UPDATE stations SET printer = ?1 WHERE name = 'Grill'", silent));
    ASSERT_TRUE(conn->execute("INSERT INTO stations (name, kind, active, printer) VALUES ('Old bar', 'BAR', 0, ?1)", silent));
    EXPECT_EQ(shown(server::check_station_printers(*ctx)),
              "warn | 2 of 3 | 1 station printers aren't answering | - | Check each printer is on and on the network");
    ASSERT_TRUE(conn->exec("UPDATE stations SET printer = '' WHERE name = 'Grill'"));
    EXPECT_EQ(shown(server::check_station_printers(*ctx)), "ok | 2 of 2 | Every station printer answers | - | -");
}

TEST_F(Checks, ServerSpeedFollowsTheWholeMilliseconds) {
    server::record_timing(*state->upkeep, std::chrono::milliseconds(499));
    EXPECT_EQ(shown(server::check_server_speed(*ctx)), "ok | 0.50 s | Average over 1 replies in the last hour | - | -");
    state->upkeep = std::make_shared<server::Upkeep>();
    server::record_timing(*state->upkeep, std::chrono::milliseconds(500));
    EXPECT_EQ(shown(server::check_server_speed(*ctx)),
              "warn | 0.50 s | Slow: average over 1 replies in the last hour | fix.restart_server | -");
}

TEST(NetworkSharingCheck, ProbesThePortAndTheAnnouncementWhileSharingIsOn) {
    test::HubServer hub;
    auto host = std::dynamic_pointer_cast<server::HubHost>(hub.agent->host);
    ASSERT_TRUE(host);
    auto& state = *hub.server.state;
    state.sharing->enabled = true;
    EXPECT_EQ(shown(server::check_network_sharing(*host->context())),
              "warn | Problem | On, but tapfold.local isn't being advertised | - | Get help from Zelwyn");
    const auto closed = test::refusing_printer_address();
    state.port = static_cast<std::uint16_t>(std::stoi(closed.substr(closed.find(':') + 1)));
    EXPECT_EQ(shown(server::check_network_sharing(*host->context())),
              "bad | Problem | On, but the app's port isn't answering, tapfold.local isn't being advertised | - | "
              "Get help from Zelwyn");
}

TEST(DbSizeText, MegabytesRoundUpBelowOneGibibyte) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 MB"}, {1, "1 MB"}, {524'288'000, "500 MB"}, {524'288'001, "501 MB"},
        {1'073'741'823, "1024 MB"}, {1'073'741'824, "1.0 GB"}, {3'400'000'000, "3.2 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(server::format_db_size(bytes), text) << bytes;
}

}  // namespace
