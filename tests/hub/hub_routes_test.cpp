// The support link's status and settings routes, help requests, notices and tests, through
// HTTP on a real server with the fake agent.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fake_agent.hpp"
#include "post_office_url.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/sessions.hpp"
#include "support/temp_dir.hpp"

using namespace tapfold;
using test::http_get;
using test::http_json;
using Json = nlohmann::ordered_json;

namespace {

const std::string kNoAgentBody = R"({"error":"bad request: the Zelwyn connection didn't start on this PC; restart Tapfold"})";

TEST(HubWithoutAgent, StatusAnswersAndTheSettingsAreStoredWhileAgentRoutesRefuse) {
    test::TestServer server;
    const auto admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");
    auto status = http_get(server.url("/api/hub/status"), {admin});
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"enabled":true,"agent":null,"customUrl":null,"defaultUrl":"relay.zelwyn.net","notices":[]})");

    for (const std::string path : {"/api/hub/checkin", "/api/hub/reconnect"}) {
        auto r = http_json("POST", server.url(path), "{}", {admin});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, kNoAgentBody);
    }
    for (const std::string body : {R"({"message":"help"})", R"({"message":""})"})
        EXPECT_EQ(http_json("POST", server.url("/api/hub/help"), body, {admin}).body, kNoAgentBody);
    for (const std::string kind : {"error", "crash", "nonsense"})
        EXPECT_EQ(http_json("POST", server.url("/api/hub/test"), Json{{"kind", kind}}.dump(), {admin}).body, kNoAgentBody);

    EXPECT_EQ(http_json("PUT", server.url("/api/hub/enabled"), R"({"enabled":false})", {admin}).status, 204);
    EXPECT_EQ(http_json("PUT", server.url("/api/hub/url"), R"({"url":"relay.example.org"})", {admin}).status, 204);
    status = http_get(server.url("/api/hub/status"), {admin});
    EXPECT_EQ(status.json()["enabled"], false);
    EXPECT_EQ(status.json()["customUrl"], "relay.example.org");
    auto conn = server.db.conn();
    EXPECT_EQ(conn->query_int("SELECT count(*) FROM audit_log WHERE action IN ('hub.enabled', 'hub.url')").value(), 2);

    // Lists answer empty, and the fixes list still counts the devices.
    EXPECT_EQ(http_get(server.url("/api/hub/fixes"), {admin}).body, R"({"asks":[],"devicesNow":0})");
    EXPECT_EQ(http_get(server.url("/api/hub/help-log"), {admin}).body, "[]");
}

TEST(HubStart, AFailedAgentStartIsLoggedAndLeavesTheSlotEmpty) {
    test::TestServer server;
    test::LogCapture logs("tapfold_lib::server::hub");
    server::start_hub_agent(server.state, [](auto, auto, auto) -> zelwyn::Outcome<std::shared_ptr<zelwyn::Agent>> {
        return std::unexpected<std::string>("no relay today");
    });
    EXPECT_EQ(server.state->hub.get(), nullptr);
    EXPECT_EQ(logs.count("the Zelwyn connection didn't start: no relay today"), 1u) << logs.dump();
}

TEST(RelayAddressRule, ParsesTheAddressInsteadOfMatchingItsStart) {
    struct Case {
        std::string text;
        std::optional<std::string> completed;
    };
    const std::vector<Case> cases = {
        {"relay.example.org", "https://relay.example.org"},
        {"  https://relay.example.org/ ", "https://relay.example.org"},
        {"https://relay.example.org:8443/v1", "https://relay.example.org:8443/v1"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://localhost/relay", "http://localhost/relay"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://relay.example.org", std::nullopt},
        {"http://localhostx", std::nullopt},
        {"http://localhost.example.org", std::nullopt},
        {"http://127.0.0.1.example.org", std::nullopt},
        {"http://127.0.0.1@relay.example.org", std::nullopt},
        {"https://user:secret@relay.example.org", std::nullopt},
        {"relay.example.org@evil.example", std::nullopt},
        {"HTTPS://relay.example.org", std::nullopt},
        {"https://", std::nullopt},
        {"///", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https://relay example.org", std::nullopt},
        {"ftp://relay.example.org", std::nullopt},
        {"https://relay.example.org:99999", std::nullopt},
        {"https://relay.example.org:port", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zelwyn::check_post_office_url(c.text), c.completed);
    }
}

TEST(RelayAddressRule, EveryUnicodeWhiteSpaceInsideIsRefusedAndAtTheEndsTrimmed) {
    const std::vector<std::string> spaces = {
        " ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f",
        "\u205f", "\u3000"};
    for (const auto& space : spaces) {
        SCOPED_TRACE(Json(space).dump());
        EXPECT_EQ(zelwyn::check_post_office_url("https://a" + space + "b.example"), std::nullopt);
        EXPECT_EQ(zelwyn::check_post_office_url(space + "https://relay.example.org/" + space), "https://relay.example.org");
    }
    // Not white space: a zero-width joiner stays part of the host.
    EXPECT_EQ(zelwyn::check_post_office_url("https://a\u200db.example"), "https://a\u200db.example");
}

class HubRoutes : public ::testing::Test {
protected:
    test::ClientResponse post(const std::string& path, const Json& body, const std::string& who) {
        return http_json("POST", hub.url(path), body.dump(), {who});
    }
    test::ClientResponse put(const std::string& path, const Json& body) {
        return http_json("PUT", hub.url(path), body.dump(), {hub.admin});
    }
    Json status() { return http_get(hub.url("/api/hub/status"), {hub.manager}).json(); }

    test::HubServer hub;
};

TEST_F(HubRoutes, StatusShowsTheAgentSettingsAndNotices) {
    auto& s = hub.agent->status;
    s.state = "offline";
    s.since = "2026-12-14T09:00:00Z";
    EXPECT_TRUE(status()["agent"]["update"].is_null());  // an agent without an updater
    s.update.emplace();
    s.update->stage = zelwyn::UpdateStatus::Stage::ready;
    s.update->version = "0.5.1";
    s.update->notes = "Faster reports";
    auto agent = status()["agent"];
    EXPECT_EQ(agent.dump(),
              R"({"state":"offline","since":"2026-12-14T09:00:00Z","install_id":"inst-1","last_checkin":null,)"
              R"("last_error":null,"waiting":0,"check_in_now_in":0,"update":{"stage":"ready","version":"0.5.1",)"
              R"("rollback":false,"notes":"Faster reports","changes_database":false},"fast_until":null})");

    // Switched off: "off" wins; a blank custom address reads as none.
    ASSERT_EQ(put("/api/hub/enabled", {{"enabled", false}}).status, 204);
    auto conn = hub.server.db.conn();
    ASSERT_TRUE(conn->execute("UPDATE hub_settings SET value = '   ' WHERE key = 'enabled'"));
    EXPECT_EQ(status()["enabled"], true);  // any text but "0" is on
    ASSERT_TRUE(conn->execute("UPDATE hub_settings SET value = '0' WHERE key = 'enabled'"));
    EXPECT_EQ(status()["agent"]["state"], "off");
    ASSERT_TRUE(conn->execute("INSERT INTO hub_settings (key, value) VALUES ('post_office_url', '  ')"));
    EXPECT_EQ(status()["customUrl"], nullptr);
    EXPECT_GE(hub.agent->wakes, 1);

    // Notices: the 50 newest, newest first, dismissed ones included.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(conn->execute("INSERT INTO hub_notices (id, text, received_at, dismissed_at) VALUES (?1, ?2, ?3, ?4)",
                                  "n" + std::to_string(i), "notice " + std::to_string(i),
                                  "2026-12-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z",
                                  i == 59 ? std::optional<std::string>("2026-12-02T00:00:00.000Z") : std::nullopt));
    auto notices = status()["notices"];
    ASSERT_EQ(notices.size(), 50u);
    EXPECT_EQ(notices[0].dump(), R"({"id":"n59","text":"notice 59","receivedAt":"2026-12-01T10:00:59.000Z","dismissed":true})");
    EXPECT_EQ(notices[49]["id"], "n10");
}

TEST_F(HubRoutes, TheRelayAddressIsCheckedStoredAsTypedAndAudited) {
    const std::string refusal = "bad request: that isn't a usable address: it needs https (plain http only for this PC)";
    for (const std::string url : {"http://relay.example.org", "http://127.0.0.1@relay.example.org", "HTTPS://relay.example.org",
                                  "https://a\u3000b.example", "https://a\u00a0b.example"}) {
        SCOPED_TRACE(url);
        auto r = put("/api/hub/url", {{"url", url}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(error_of(r), refusal);
    }
    EXPECT_EQ(hub.setting("post_office_url"), std::nullopt);

    ASSERT_EQ(put("/api/hub/url", {{"url", "  https://relay.example.org/  "}}).status, 204);
    EXPECT_EQ(hub.setting("post_office_url"), "https://relay.example.org/");
    EXPECT_EQ(hub.agent->host->post_office_url(), "https://relay.example.org/");
    ASSERT_EQ(put("/api/hub/url", {{"url", "  "}}).status, 204);
    EXPECT_EQ(hub.setting("post_office_url"), "");
    EXPECT_EQ(hub.agent->host->post_office_url(), "relay.zelwyn.net");
    EXPECT_EQ(hub.count("SELECT count(*) FROM audit_log WHERE summary IN ("
                        "'Zelwyn post office address set to https://relay.example.org/', "
                        "'Zelwyn post office address set back to the built-in one') AND user_name = 'Ama'"),
              2);

    // A text where a boolean belongs never reaches the handler; a manager may not switch.
    EXPECT_EQ(put("/api/hub/enabled", {{"enabled", "true"}}).status, 422);
    EXPECT_EQ(hub.setting("enabled"), std::nullopt);
    EXPECT_EQ(http_json("PUT", hub.url("/api/hub/enabled"), R"({"enabled":false})", {hub.manager}).status, 403);
}

TEST_F(HubRoutes, CheckInAndReconnectPassTheAgentsAnswer) {
    EXPECT_EQ(post("/api/hub/checkin", {}, hub.manager).status, 204);
    EXPECT_EQ(hub.agent->check_ins, 1);
    hub.agent->status.check_in_now_in = 290;
    auto r = post("/api/hub/checkin", {}, hub.manager);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "bad request: the last check-in was moments ago: try again in 5 minutes");
    EXPECT_EQ(post("/api/hub/reconnect", {}, hub.manager).status, 204);
    EXPECT_EQ(hub.agent->reconnects, 1);
}

TEST_F(HubRoutes, HelpIsQueuedAndSaysWhenItLeaves) {
    auto help = [&](const Json& body) { return post("/api/hub/help", body, hub.manager); };
    auto blank = help({{"message", "  "}});
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(error_of(blank), "bad request: say what went wrong");
    EXPECT_EQ(hub.count("SELECT count(*) FROM hub_outbox"), 0);

    EXPECT_EQ(help({{"message", "The printer is stuck"}, {"screen", nullptr}}).body, R"({"goes":"now"})");
    hub.agent->status.check_in_now_in = 120;
    EXPECT_EQ(help(Json::parse(R"(["Still stuck", "Kitchen"])")).body, R"({"goes":"next"})");
    for (const std::string state : {"offline", "disconnected"}) {
        hub.agent->status.state = state;
        EXPECT_EQ(help({{"message", "again"}}).body, R"({"goes":"online"})");
    }
    ASSERT_EQ(put("/api/hub/enabled", {{"enabled", false}}).status, 204);
    EXPECT_EQ(help({{"message", std::string(5000, 'x')}}).body, R"({"goes":"off"})");

    auto rows = hub.agent->outbox->peek(200).value();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].kind, "help");
    EXPECT_EQ(Json::parse(rows[1].data)["screen"], "Kitchen");
    EXPECT_EQ(Json::parse(rows[4].data)["message"], std::string(4000, 'x') + "\u2026");
}

TEST_F(HubRoutes, NoticesFromTheRelayAreStoredOnceAndDismissedOnce) {
    auto& host = *hub.agent->host;
    using Kind = zelwyn::InstructionOutcome::Kind;
    EXPECT_EQ(host.apply_instruction({"i1", "notice.show", {{"message", "Update tonight"}}, {}}).kind, Kind::handled);
    EXPECT_EQ(host.apply_instruction({"i1", "notice.show", {{"text", "again"}}, {}}).kind, Kind::handled);
    auto no_text = host.apply_instruction({"i2", "notice.show", {{"text", "  "}, {"message", "x"}}, {}});
    EXPECT_EQ(no_text.text, "the notice has no text");
    EXPECT_EQ(host.apply_instruction({"i3", "other.kind", {}, {}}).kind, Kind::not_mine);
    EXPECT_EQ(host.apply_instruction({"i4", "notice.show", {{"text", std::string(2500, 'a')}}, {}}).kind, Kind::handled);
    EXPECT_EQ(hub.count("SELECT length(text) FROM hub_notices WHERE id = 'i4'"), 2000);
    EXPECT_EQ(hub.count("SELECT count(*) FROM hub_notices WHERE id = 'i1' AND text = 'Update tonight'"), 1);

    EXPECT_EQ(post("/api/hub/notices/i1/dismiss", {}, hub.admin).status, 204);
    auto again = post("/api/hub/notices/i1/dismiss", {}, hub.admin);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(error_of(again), "not found");
    EXPECT_EQ(post("/api/hub/notices/never/dismiss", {}, hub.admin).status, 404);
    for (const auto& n : http_get(hub.url("/api/hub/status"), {hub.admin}).json()["notices"])
        EXPECT_EQ(n["dismissed"], n["id"] == "i1") << n.dump();
}

TEST_F(HubRoutes, TestErrorIsLoggedAndTestCrashLeavesAReportWhileTheServerServes) {
    test::TempDir crash_dir;
    zelwyn::install_crash_hook(crash_dir.path(), "0.5.0");
    test::LogCapture logs("tapfold_lib::server::hub");

    auto wrong = post("/api/hub/test", {{"kind", "Error"}}, hub.admin);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(error_of(wrong), "bad request: kind must be error or crash");
    EXPECT_EQ(post("/api/hub/test", {{"kind", "error"}}, hub.admin).status, 204);
    EXPECT_EQ(logs.count("error tapfold_lib::server::hub: test error from Settings \u2192 Zelwyn connection"), 1u)
        << logs.dump();

    EXPECT_EQ(post("/api/hub/test", {{"kind", "crash"}}, hub.admin).status, 204);
    const auto report = crash_dir / "hub-agent-crash.json";
    // The report is one line, appended by the crashing thread: wait until that line is whole.
    std::string text;
    for (int i = 0; i < 200 && (text.empty() || text.back() != '\n'); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = test::read_file(report);
    }
    ASSERT_FALSE(text.empty()) << "no crash report was written";
    auto crash = Json::parse(text.substr(0, text.find('\n')));
    EXPECT_EQ(crash["message"], "test crash from Settings \u2192 Zelwyn connection");
    EXPECT_EQ(crash["thread"], "hub-test-crash");
    EXPECT_EQ(crash["version"], "0.5.0");
    EXPECT_EQ(http_get(hub.url("/api/hub/status"), {hub.admin}).status, 200);
}

}  // namespace
