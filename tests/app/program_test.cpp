// The real program, started headless on a fresh data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <sstream>

#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {

using namespace std::chrono_literals;

TEST(Program, FirstStartCreatesAnEncryptedDatabaseAndServesServerInfo) {
    TempDir dir;
    auto data = dir / "data";
    Program p({"--headless", "--data-dir", data.string(), "--port", std::to_string(free_port())});
    const auto port = serving_port(p);
    ASSERT_NE(port, 0) << p.errors();

    auto res = http_get("http://127.0.0.1:" + std::to_string(port) + "/api/server-info");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"port":)" + std::to_string(port) + R"(,"version":"0.5.0",)"
                  R"("maker":{"name":"Zelwyn","phone":"","email":"","web":""},"lanNameTaken":null})");
    EXPECT_EQ(res.header("x-app-version"), "0.5.0");

    auto key = read_file(data / "db.key");
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat((data / "db.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    auto db = read_file(data / "bar.db");
    ASSERT_GE(db.size(), 16u);
    EXPECT_NE(db.substr(0, 15), "SQLite format 3");

    EXPECT_EQ(p.stop(SIGTERM), 0);
    // The Owner's PIN never reaches the log.
    EXPECT_EQ(p.output().find(TAPFOLD_TEST_OWNER_PIN), std::string::npos);
}

// The way an update install ends the program: a stop signal, after which the server has let its
// requests end, the support agent has stopped and the database has closed, leaving nothing in
// the write-ahead log.
TEST(Program, AStopClosesTheDatabaseAndStopsTheSupportAgent) {
    TempDir dir;
    auto data = dir / "data";
    Program p({"--headless", "--data-dir", data.string(), "--port", std::to_string(free_port())});
    ASSERT_NE(serving_port(p), 0) << p.errors();
    // The start has written (the upgrades, the first Owner, the running-version notes).
    EXPECT_GT(std::filesystem::file_size(data / "bar.db-wal"), 0u);
    EXPECT_EQ(p.stop(SIGTERM), 0);
    std::error_code ec;
    const auto wal = std::filesystem::file_size(data / "bar.db-wal", ec);
    EXPECT_TRUE(ec || wal == 0) << wal;
    EXPECT_EQ(p.output().find("the Zelwyn connection didn't start"), std::string::npos) << p.output();
    // The agent made the install's identity, for the owner's eyes only.
    struct stat st{};
    ASSERT_EQ(::stat((data / "hub-agent.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Program, SecondStartKeepsTheKeyAndStopsOnSigint) {
    TempDir dir;
    auto data = dir / "data";
    std::string key;
    for (int run = 0; run < 2; ++run) {
        auto port = free_port();
        Program p({"--headless", "--data-dir", data.string(), "--port", std::to_string(port)});
        ASSERT_FALSE(p.wait_for_line("Tapfold").empty()) << p.errors();
        if (run == 0) key = read_file(data / "db.key");
        else EXPECT_EQ(read_file(data / "db.key"), key);
        EXPECT_EQ(p.stop(SIGINT), 0);
    }
}

TEST(Program, ASecondStopSignalEndsAStuckDrainAtOnce) {
    TempDir dir;
    Program p({"--headless", "--data-dir", (dir / "data").string(), "--port", std::to_string(free_port())});
    const auto port = serving_port(p);
    ASSERT_NE(port, 0) << p.errors();
    // A request whose body never comes keeps the drain waiting.
    RawConnection upload(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(upload.send("POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n"));
    // The go-ahead says the server has read the head and now waits for the body.
    ASSERT_TRUE(upload.read_until("100 Continue", std::chrono::seconds(10))) << upload.received();
    ASSERT_TRUE(upload.send("{"));

    p.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return !RawConnection(static_cast<std::uint16_t>(port)).connected(); }));
    // Only the second signal's own way out ends with 130 and says so; a drain that ran on would
    // end with 0 once the request's deadline came.
    EXPECT_EQ(p.stop(SIGTERM), 130);
    EXPECT_NE(p.errors().find("stopping at once"), std::string::npos);
}

// Signs the Owner in through the API; answers the "Cookie: ..." header of the session.
std::string owner_cookie(const std::string& base) {
    std::int64_t owner = 0;
    for (const auto& u : http_get(base + "/auth/staff").json())
        if (u["name"] == "Owner") owner = u["id"];
    const auto res = http_json("POST", base + "/auth/login",
                               nlohmann::json({{"userId", owner}, {"pin", TAPFOLD_TEST_OWNER_PIN}}).dump());
    const auto cookie = res.header("set-cookie");
    return "Cookie: " + cookie.substr(0, cookie.find(';'));
}

// A stop while writers are busy: the server takes no new requests, finishes the ones it has,
// and the program ends with its stopping line and exit code 0. Libraries start threads of
// their own, some before main, and none of them may take the stop and end the program at once.
TEST(Program, AStopUnderWritersFinishesTheRequestsInFlight) {
    TempDir dir;
    Program p({"--headless", "--data-dir", (dir / "data").string(), "--port", std::to_string(free_port())});
    const auto port = serving_port(p);
    ASSERT_NE(port, 0) << p.errors();
    const auto base = "http://127.0.0.1:" + std::to_string(port);
    const auto cookie = owner_cookie(base);

    // Writes whose bodies are still on their way when the stop comes.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        const auto body = R"({"name":"Held )" + std::to_string(i) + R"("})";
        auto& c = *held.emplace_back(std::make_unique<RawConnection>(static_cast<std::uint16_t>(port)));
        ASSERT_TRUE(c.send("POST /api/menu/categories HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nExpect: 100-continue\r\n\r\n"));
        ASSERT_TRUE(c.read_until("100 Continue", std::chrono::seconds(10))) << c.received();
        ASSERT_TRUE(c.send(body.substr(0, 5)));
    }
    // Writers one request after another, until the server takes no more.
    std::atomic<int> written{0}, cut{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int n = 0;; ++n) {
                const auto body = nlohmann::json({{"name", "W" + std::to_string(w) + "-" + std::to_string(n)}}).dump();
                const auto res = http_json("POST", base + "/api/menu/categories", body, {cookie});
                if (res.status <= 0) return;  // no answer: the server takes no more
                if (res.status == 201) ++written;
                else ++cut;
            }
        });
    ASSERT_TRUE(eventually([&] { return written >= 16; }));

    p.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return !RawConnection(static_cast<std::uint16_t>(port)).connected(); }, 30s));
    for (auto& w : writers) w.join();
    EXPECT_EQ(cut, 0);
    for (int i = 0; i < 4; ++i) {
        const auto body = R"({"name":"Held )" + std::to_string(i) + R"("})";
        ASSERT_TRUE(held[i]->send(body.substr(5)));
        // The whole answer, after which the stopping server closes the connection.
        EXPECT_TRUE(held[i]->closed_by_server(10s)) << held[i]->received();
        EXPECT_NE(held[i]->received().find("HTTP/1.1 201 Created"), std::string::npos) << held[i]->received();
        EXPECT_TRUE(held[i]->received().ends_with("\r\n\r\n")) << held[i]->received();
    }
    EXPECT_EQ(p.wait_for_exit(30'000), 0) << p.errors();
    EXPECT_NE(p.output().find("info  tapfold_lib: stopping"), std::string::npos) << p.output();
}

TEST(Program, AKeyFileThatDoesNotFitItsDatabaseStopsStartUp) {
    TempDir dir;
    auto data = dir / "data";
    {
        auto port = free_port();
        Program p({"--headless", "--data-dir", data.string(), "--port", std::to_string(port)});
        ASSERT_FALSE(p.wait_for_line("Tapfold").empty()) << p.errors();
        p.stop(SIGTERM);
    }
    { std::ofstream(data / "db.key", std::ios::trunc) << "   \n"; }
    Program p({"--headless", "--data-dir", data.string(), "--port", std::to_string(free_port())});
    EXPECT_EQ(p.wait_for_line("Tapfold", 20'000), "");
    EXPECT_EQ(p.stop(SIGTERM), 1);
    EXPECT_NE(p.errors().find("load or create db key: Io("), std::string::npos);
    EXPECT_EQ(read_file(data / "db.key"), "   \n");  // never overwritten
    // The stop came after the crash hook went in, so it left a report for the maker.
    const auto crash = read_file(data / "hub-agent-crash.json");
    EXPECT_NE(crash.find("load or create db key: Io("), std::string::npos) << crash;
    EXPECT_NE(crash.find("app.cpp:"), std::string::npos) << crash;
}

TEST(Program, RefusesUnknownArguments) {
    Program p({"--bogus"});
    EXPECT_EQ(p.stop(0), 2);
}

}  // namespace
}  // namespace tapfold::test
