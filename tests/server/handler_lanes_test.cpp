// Handlers run on the handler pool's lanes, so that what can wait never holds up what can't.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

#include "db/pool.hpp"
#include "server/long_work.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/raw_connection.hpp"
#include "support/server_runs.hpp"
#include "support/sessions.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::http;
using test::http_get;

TEST(HandlerLanes, AWriteLockHeldElsewhereLeavesServerInfoAndReadsAnswering) {
    // The writers wait on the lock until the test lets it go, however long the reads take.
    test::RouterRun server({}, db::PoolOptions{.size = 4, .checkout_wait = 10min, .busy_timeout = 10min});
    const auto admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");
    // Another program holds the database's write lock.
    auto other = db::open_keyed((server.db.dir / "bar.db").string(), server.db.key);
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->exec("BEGIN IMMEDIATE"));

    // Settings changes pile up behind it: more than the handler pool has threads.
    constexpr int kChanges = 20;
    const auto settings = http_get(server.url("/api/settings"), {admin});
    ASSERT_EQ(settings.status, 200);
    std::vector<std::future<test::ClientResponse>> changes;
    for (int i = 0; i < kChanges; ++i)
        changes.push_back(std::async(std::launch::async, [&] {
            return test::http_json("PUT", server.url("/api/settings"), settings.body, {admin});
        }));
    ASSERT_TRUE(eventually([&] { return server.run->busy_connections() == kChanges; }));

    // A read stuck behind the writers would be answered only once one of them had ended.
    for (const std::string path : {"/api/server-info", "/api/settings"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(http_get(server.url(path), {admin}).status, 200);
    }
    for (auto& c : changes) EXPECT_EQ(c.wait_for(0s), std::future_status::timeout);

    ASSERT_TRUE((*other)->exec("ROLLBACK"));
    for (auto& c : changes) EXPECT_EQ(c.get().status, 200);
}

// Answers at once, or on the paths beginning "/stuck" waits until released. "/io/..." paths
// are answered on the I/O thread, ".../print" on the printing lane, ".../import" on the lane of
// long work, others on the lane of their method.
struct Stuck {
    std::atomic<int> entered{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    RequestService service() {
        return {
            .lane =
                [](const HttpRequest& head) {
                    if (head.path.starts_with("/io/")) return Lane::io;
                    if (head.path.ends_with("/print")) return Lane::printing;
                    if (head.path.ends_with("/import")) return Lane::long_work;
                    return lane_for_method(head.method);
                },
            .handle =
                [this](HttpRequest& r) {
                    if (r.path.starts_with("/stuck")) {
                        ++entered;
                        released.wait();
                    }
                    return text_response(200, r.method + " " + r.path);
                },
        };
    }
};

TEST(HandlerLanes, AFullLaneHoldsUpNeitherTheOtherLaneNorTheIoThreads) {
    struct Case {
        std::string what;
        std::string stuck_method, stuck_path;
        int threads;  // of that lane
        std::vector<std::pair<std::string, std::string>> still_served;
    };
    const HandlerThreads lanes;
    const std::vector<Case> cases = {
        {"reads", "GET", "/stuck", static_cast<int>(lanes.reads), {{"GET", "/io/server-info"}, {"POST", "/change"}}},
        {"changes", "POST", "/stuck", static_cast<int>(lanes.changes), {{"GET", "/io/server-info"}, {"GET", "/read"}}},
        {"printing", "POST", "/stuck/print", static_cast<int>(lanes.printing),
         {{"GET", "/io/server-info"}, {"GET", "/read"}, {"POST", "/change"}}},
        {"long work", "POST", "/stuck/import", static_cast<int>(default_long_work_threads()),
         {{"GET", "/io/server-info"}, {"GET", "/read"}, {"POST", "/change"}, {"POST", "/print"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what + " full");
        Stuck stuck;
        test::PlainRun server({}, stuck.service());
        std::vector<std::future<test::ClientResponse>> waiting;
        for (int i = 0; i < c.threads + 2; ++i)
            waiting.push_back(std::async(std::launch::async, [&] { return http({c.stuck_method, server.url(c.stuck_path)}); }));
        ASSERT_TRUE(eventually([&] { return stuck.entered == c.threads && server.run->busy_connections() == waiting.size(); }));
        for (const auto& [method, path] : c.still_served) {
            SCOPED_TRACE(method + " " + path);
            auto res = http({method, server.url(path)});
            EXPECT_EQ(res.status, 200);
            EXPECT_EQ(res.body, method + " " + path);
        }
        stuck.release.set_value();
        for (auto& w : waiting) EXPECT_EQ(w.get().status, 200);
    }
}

TEST(HandlerLanes, ATimedTaskThatThrowsIsLoggedAndTheRuntimeGoesOn) {
    test::LogCapture logs("tapfold_lib::server");
    Runtime rt(1);
    std::promise<void> later;
    rt.run_after(0ms, [] { throw std::runtime_error("backup broke"); });
    rt.run_after(10ms, [&] { later.set_value(); });
    EXPECT_TRUE(eventually([&] { return logs.count("error tapfold_lib::server: a timed task threw: backup broke") == 1; }));
    EXPECT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
}

// The automatic backups start as timed tasks: on the long-work lane, whose every thread runs
// at a lower priority than the threads that answer the floor (this test's own, here).
TEST(HandlerLanes, TimedTasksRunOnTheLongWorkLaneBelowTheFloorsPriority) {
    Runtime rt(1, HandlerThreads{.long_work = 2});
    // Each task waits for the other, so the two run on both of the lane's threads at once.
    std::latch both(2);
    // Each answers its nice value and its disk priority's class.
    std::promise<std::pair<int, IoClass>> first, second;
    rt.run_after(0ms, [&] {
        both.arrive_and_wait();
        first.set_value({thread_niceness(), thread_io_class()});
    });
    rt.run_after(0ms, [&] {
        both.arrive_and_wait();
        second.set_value({thread_niceness(), thread_io_class()});
    });
    const std::pair lowered{std::min(thread_niceness() + kLongWorkNiceness, 19), IoClass::idle};
    auto a = first.get_future(), b = second.get_future();
    ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(a.get(), lowered);
    EXPECT_EQ(b.get(), lowered);
    // The floor's threads keep theirs.
    EXPECT_NE(thread_io_class(), IoClass::idle);
}

}  // namespace
}  // namespace tapfold::server
