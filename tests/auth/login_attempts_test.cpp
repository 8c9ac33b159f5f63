#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/login_attempts.hpp"

using namespace tapfold;
using namespace tapfold::server;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const clock::MonoTime t0{std::chrono::hours(1)};

struct Step {
    clock::MonoTime::duration at;  // after t0
    std::string address;
    enum { Wrong, Right } outcome;
    bool limited;  // expected: refused before any PIN is tested
};

TEST(LoginAttempts, WindowsAndBlocksFollowTheFirstWrongPin) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const std::string a = "192.168.1.20", b = "192.168.1.21";
    const std::vector<Case> cases = {
        {"five wrong block the sixth, even a right one, until 300 s after the first",
         {{seconds(0), a, Step::Wrong, false},
          {seconds(10), a, Step::Wrong, false},
          {seconds(20), a, Step::Wrong, false},
          {seconds(30), a, Step::Wrong, false},
          {seconds(40), a, Step::Wrong, false},
          {seconds(41), a, Step::Right, true},
          {seconds(299) + milliseconds(999), a, Step::Right, true},
          {seconds(300), a, Step::Right, false}}},
        {"after the block a wrong PIN starts a new window at one",
         {{seconds(0), a, Step::Wrong, false},
          {seconds(1), a, Step::Wrong, false},
          {seconds(2), a, Step::Wrong, false},
          {seconds(3), a, Step::Wrong, false},
          {seconds(4), a, Step::Wrong, false},
          {seconds(300), a, Step::Wrong, false},
          {seconds(301), a, Step::Wrong, false},
          {seconds(302), a, Step::Wrong, false},
          {seconds(303), a, Step::Wrong, false},
          {seconds(304), a, Step::Wrong, false},
          {seconds(305), a, Step::Wrong, true}}},
        {"four wrong then a right one start again from nothing",
         {{seconds(0), a, Step::Wrong, false},
          {seconds(1), a, Step::Wrong, false},
          {seconds(2), a, Step::Wrong, false},
          {seconds(3), a, Step::Wrong, false},
          {seconds(4), a, Step::Right, false},
          {seconds(5), a, Step::Wrong, false},
          {seconds(6), a, Step::Wrong, false},
          {seconds(7), a, Step::Wrong, false},
          {seconds(8), a, Step::Wrong, false},
          {seconds(9), a, Step::Wrong, false},
          {seconds(10), a, Step::Wrong, true}}},
        {"wrong PINs 301 s apart never block",
         {{seconds(0), a, Step::Wrong, false},
          {seconds(301), a, Step::Wrong, false},
          {seconds(602), a, Step::Wrong, false},
          {seconds(903), a, Step::Wrong, false},
          {seconds(1204), a, Step::Wrong, false},
          {seconds(1505), a, Step::Wrong, false}}},
        {"addresses count apart",
         {{seconds(0), a, Step::Wrong, false},
          {seconds(1), a, Step::Wrong, false},
          {seconds(2), a, Step::Wrong, false},
          {seconds(3), a, Step::Wrong, false},
          {seconds(4), a, Step::Wrong, false},
          {seconds(5), b, Step::Right, false},
          {seconds(6), a, Step::Right, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginAttempts limiter;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            auto attempt = reserve_login_try(limiter, s.address, t0 + s.at);
            ASSERT_EQ(!attempt, s.limited);
            if (!attempt) {
                EXPECT_EQ(attempt.error().status(), 429u);
                continue;
            }
            if (s.outcome == Step::Right) clear_login_attempts(limiter, s.address);
        }
    }
}

TEST(LoginAttempts, AGivenBackTryDoesNotCount) {
    LoginAttempts limiter;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(reserve_login_try(limiter, "10.0.0.2", t0));
    for (int i = 0; i < 10; ++i) {
        auto attempt = reserve_login_try(limiter, "10.0.0.2", t0);
        ASSERT_TRUE(attempt);
        give_back_login_try(limiter, *attempt);
    }
    EXPECT_TRUE(reserve_login_try(limiter, "10.0.0.2", t0));
    EXPECT_FALSE(reserve_login_try(limiter, "10.0.0.2", t0));
}

TEST(LoginAttempts, ParallelTriesNeverGetPastFive) {
    LoginAttempts limiter;
    std::atomic<int> admitted = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            if (reserve_login_try(limiter, "10.0.0.9", t0)) ++admitted;
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted, 5);
}

}  // namespace
