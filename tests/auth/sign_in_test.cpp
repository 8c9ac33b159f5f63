#include <regex>

#include "auth/auth.hpp"
#include "auth_fixture.hpp"
#include "support/parallel.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

class SignIn : public AuthTest {};

TEST_F(SignIn, TheStaffListShowsActivePeopleInByteOrder) {
    add_user("anna", Role::WAITER, "1111");
    add_user("Zed", Role::KITCHEN, "1111");
    add_user("Bea", Role::CASHIER, "1111", false, /*active=*/false);
    auto res = get("/auth/staff");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.body,
              R"([{"id":1,"name":"Owner","role":"ADMIN"},{"id":3,"name":"Zed","role":"KITCHEN"},)"
              R"({"id":2,"name":"anna","role":"WAITER"}])");
}

TEST_F(SignIn, FiveWrongPinsBlockTheAddressUntilThreeHundredSecondsAfterTheFirst) {
    for (int i = 0; i < 5; ++i) {
        auto res = sign_in(kOwnerId, "0000");
        ASSERT_EQ(res.status, 401) << i;
        EXPECT_EQ(res.body, error_body("unauthorized"));
        mono.now += seconds(10);
    }
    auto blocked = sign_in(kOwnerId, kOwnerPin);
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.body, error_body("too many requests"));
    EXPECT_FALSE(blocked.has_header("set-cookie"));

    mono.now += seconds(250) - milliseconds(1);  // 299.999 s after the first wrong PIN
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 429);
    mono.now += milliseconds(1);
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 200);
}

TEST_F(SignIn, WhatCountsAsAWrongPin) {
    const auto waiter = add_user("Sam", Role::WAITER, "5555");
    const auto gone = add_user("Old", Role::WAITER, "6666", false, /*active=*/false);
    struct Case {
        std::string name;
        std::string body;
        long status;
    };
    // Four failures, then a fifth kind of failure decides whether the address is blocked.
    const std::vector<Case> counted = {
        {"no such person", R"({"userId":999,"pin":"1234"})", 401},
        {"inactive person with the right PIN", nlohmann::json{{"userId", gone}, {"pin", "6666"}}.dump(), 401},
        {"three digits", nlohmann::json{{"userId", waiter}, {"pin", "555"}}.dump(), 401},
        {"the PIN with a blank after it", nlohmann::json{{"userId", waiter}, {"pin", "5555 "}}.dump(), 401},
    };
    for (const auto& c : counted) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send("POST", "/auth/login", c.body).status, c.status);
    }
    // A body the reader refuses never reaches the PIN test and counts nothing.
    auto refused = send("POST", "/auth/login", nlohmann::json{{"userId", waiter}}.dump());
    EXPECT_GE(refused.status, 400);
    EXPECT_LT(refused.status, 500);
    EXPECT_NE(refused.status, 401);
    // A PIN sent as a number is refused without being quoted back.
    auto numeric = send("POST", "/auth/login", nlohmann::json{{"userId", waiter}, {"pin", 5555}}.dump());
    EXPECT_EQ(numeric.status, 422);
    EXPECT_EQ(numeric.body.find("5555"), std::string::npos) << numeric.body;
    EXPECT_EQ(sign_in(waiter, "0000").status, 401);  // the fifth
    EXPECT_EQ(sign_in(waiter, "5555").status, 429);
}

TEST_F(SignIn, ParallelTriesFromOneAddressAreCheckedOneAtATime) {
    // Right PINs are never refused while the address is not blocked. They are checked one
    // after another, each a full hash: a dozen stay well inside the wait for a turn even when
    // a busy machine hashes four times slower.
    const auto rights = run_in_parallel(12, [&] { return sign_in(kOwnerId, kOwnerPin).status; });
    EXPECT_EQ(count_of(rights, 200), 12);
    // Wrong ones get five checks between them; the rest find the address blocked.
    const auto wrongs = run_in_parallel(20, [&] { return sign_in(kOwnerId, "9999").status; });
    EXPECT_EQ(count_of(wrongs, 401), 5);
    EXPECT_EQ(count_of(wrongs, 429), 15);
}

TEST_F(SignIn, ADatabaseFaultCountsNoWrongPin) {
    const auto rename = [&](const std::string& from, const std::string& to) {
        auto conn = server.db.pool.get();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->exec("ALTER TABLE " + from + " RENAME TO " + to));
    };
    rename("users", "users_away");
    for (int i = 0; i < 6; ++i) {
        auto res = sign_in(kOwnerId, "0000");
        ASSERT_EQ(res.status, 500) << i;
        EXPECT_EQ(res.body, error_body("internal server error"));
    }
    rename("users_away", "users");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(sign_in(kOwnerId, "0000").status, 401) << i;
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 200);
}

TEST_F(SignIn, TheRightPinOpensASessionWhoseTokenIsStoredOnlyAsItsHash) {
    auto res = sign_in(kOwnerId, kOwnerPin);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"name":"Owner","role":"ADMIN"})");
    const std::string set = res.header("set-cookie");
    std::smatch m;
    // The session, and the device's name for a year.
    ASSERT_TRUE(std::regex_match(set, m,
                                 std::regex("bar_session=([0-9a-f]{64}); HttpOnly; SameSite=Lax; Path=/, "
                                            "bar_device=[0-9a-f]{64}; HttpOnly; SameSite=Lax; Path=/; Max-Age=31536000")))
        << set;
    const std::string token = m[1];
    EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE token = '" + token + "'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE token = '" + server::session_token_hash(token) +
                    "' AND ip = '127.0.0.1' AND user_id = 1"),
              1);
    // Sixteen hours by the database's clock, to the second.
    EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE abs(strftime('%s', expires_at) - strftime('%s', created_at) "
                    "- 57600) <= 1"),
              1);
    EXPECT_EQ(get("/auth/me", cookie_from(res)).status, 200);
    // Only the token itself opens the session: its hash sent as a cookie does not.
    EXPECT_EQ(get("/auth/me", "Cookie: bar_session=" + server::session_token_hash(token)).status, 401);
}

TEST_F(SignIn, EachSignInIsItsOwnSessionAndSignOutEndsOnlyItsOwn) {
    auto first = owner(), second = owner();
    EXPECT_NE(first.cookie, second.cookie);
    const clock::WallTime noon =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(12);
    clock::set_wall_clock_for_tests([&] { return noon; });
    auto out = send("POST", "/auth/logout", "", first.cookie);
    clock::set_wall_clock_for_tests({});
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "");
    EXPECT_EQ(out.header("set-cookie"), "bar_session=; Path=/; Max-Age=0; Expires=Sat, 01 Mar 2025 12:00:00 GMT");
    EXPECT_EQ(get("/auth/me", first.cookie).status, 401);
    EXPECT_EQ(get("/auth/me", second.cookie).status, 200);
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 1);
}

TEST_F(SignIn, ExpiredSessionsAreRefusedAndPurgedAtTheNextSignIn) {
    auto p = owner();
    auto conn = server.db.conn();
    ASSERT_TRUE(conn->execute(
        "UPDATE sessions SET expires_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-0.001 seconds')"));
    EXPECT_EQ(get("/auth/me", p.cookie).status, 401);
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 1);
    owner();
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 1);
    EXPECT_EQ(get("/auth/me", p.cookie).status, 401);
}

}  // namespace
