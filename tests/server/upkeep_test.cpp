/*
 * Checks the upkeep state that the server shares with its requests: the tidying flag that turns
 * API requests away, the reply times kept for the last hour, and the restart notifier. The first
 * two tests go through a running server to see which paths are affected. The others use the types
 * alone, with a fake clock where time matters.
 */
#include <gtest/gtest.h>

#include "server/upkeep.hpp"
#include "support/fake_clock.hpp"
#include "support/http_client.hpp"
#include "support/sessions.hpp"
#include "support/test_server.hpp"

namespace tapfold::server {
namespace {

using test::http;
using test::http_get;

TEST(Upkeep, WhileTidyingApiRequestsAreTurnedAwayAndTheRestIsServed) {
    test::TestServer server;
    const auto admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");
    server.state->upkeep->tidying = true;

    // The user is signed in, so the refusal isn't about rights. The unknown path gets 503 as well,
    // where it would otherwise get 404, so the refusal comes before the route is looked up.
    for (const std::string path : {"/api/orders", "/api/server-info", "/api/nothing"}) {
        SCOPED_TRACE(path);
        auto res = http_get(server.url(path), {admin});
        EXPECT_EQ(res.status, 503);
        EXPECT_EQ(res.header("retry-after"), "5");
        EXPECT_EQ(res.header("content-type"), "application/json");
        EXPECT_EQ(res.body, R"({"error":"Tapfold is tidying its database. Try again in a minute."})");
        EXPECT_FALSE(res.has_header("x-app-version"));
    }
    struct Served {
        std::string method, path;
        long status;
    };
    // "/api" without a slash after it doesn't count as an API request, so it gets its ordinary
    // 404.
    for (const auto& s : std::vector<Served>{{"POST", "/auth/login", 415},  // its body reader answers
                                             {"GET", "/sharing/status", 200},
                                             {"GET", "/", 200},
                                             {"GET", "/api", 404}}) {
        SCOPED_TRACE(s.path);
        auto res = http({s.method, server.url(s.path), "", {admin}});
        EXPECT_EQ(res.status, s.status);
        EXPECT_TRUE(res.has_header("x-app-version"));
    }
    EXPECT_FALSE(read_timings(*server.state->upkeep));  // refusals are not timed

    server.state->upkeep->tidying = false;
    EXPECT_EQ(http_get(server.url("/api/server-info")).status, 200);
}

TEST(Upkeep, OnlyApiRequestsAreTimedWhateverTheirAnswer) {
    test::TestServer server;
    auto& upkeep = *server.state->upkeep;
    EXPECT_FALSE(read_timings(upkeep));
    EXPECT_EQ(http_get(server.url("/api/server-info")).status, 200);
    EXPECT_EQ(http_get(server.url("/api/orders")).status, 401);
    EXPECT_EQ(http_get(server.url("/api/nothing")).status, 404);
    // None of these is timed. "/api" and "/apix" show that the prefix has to include the slash.
    for (const std::string path : {"/", "/auth/staff", "/sharing/status", "/api", "/apix"}) http_get(server.url(path));
    auto t = read_timings(upkeep);
    ASSERT_TRUE(t);
    // The 200, the 401 and the 404 above.
    EXPECT_EQ(t->count, 3u);
}

TEST(Upkeep, TimingsKeepTheNewest20000OfTheLastHour) {
    test::FakeMonoClock fake;
    Upkeep upkeep;
    // The fake clock stands still, so all samples are equally old and only the size limit drops
    // any: the first 5,000 go.
    for (int i = 0; i < 25'000; ++i) record_timing(upkeep, std::chrono::milliseconds(i));
    EXPECT_EQ(upkeep.timings.samples.size(), 20'000u);
    auto t = read_timings(upkeep);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->count, 20'000u);
    EXPECT_EQ(t->average_ms, 14'999u);  // (5,000 + ... + 24,999) / 20,000, remainder dropped

    // An hour old still counts; a moment more and nothing does, even untrimmed.
    fake.now += std::chrono::seconds(3'600);
    EXPECT_EQ(read_timings(upkeep)->count, 20'000u);
    fake.now += std::chrono::nanoseconds(1);
    EXPECT_FALSE(read_timings(upkeep));
    // Reading leaves the old samples out of the result but doesn't remove them.
    EXPECT_EQ(upkeep.timings.samples.size(), 20'000u);

    // The next sample trims them; a reply time past 32 bits is kept as the largest one.
    record_timing(upkeep, std::chrono::hours(2'000));
    EXPECT_EQ(upkeep.timings.samples.size(), 1u);
    EXPECT_EQ(read_timings(upkeep)->average_ms, 4'294'967'295u);
}

TEST(Upkeep, RestartNotifierKeepsOneNotification) {
    Notifier n;
    std::stop_source stopped;
    stopped.request_stop();
    // With a stop already requested, wait() returns at once, which lets the test ask whether a
    // notification is stored without blocking.
    EXPECT_FALSE(n.wait(stopped.get_token()));  // nothing stored yet

    n.notify_one();
    n.notify_one();
    std::stop_source live;
    // A successful wait uses up the stored notification, so the next one finds nothing.
    EXPECT_TRUE(n.wait(live.get_token()));
    EXPECT_FALSE(n.wait(stopped.get_token()));  // the second notification added nothing

    // A waiter is woken (or, when it isn't waiting yet, finds the notification kept).
    std::atomic<bool> woken{false};
    std::jthread waiter([&] { woken = n.wait(live.get_token()); });
    n.notify_one();
    // The result is read only after the join, when the waiter has surely written it.
    waiter.join();
    EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace tapfold::server
