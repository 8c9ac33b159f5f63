/*
 * Tests what signed-in people can see and change about their own account, through requests to
 * /auth/me and POST /auth/pin. A test signs someone in, carries the cookie into later requests,
 * and then looks at the answer, the audit rows and which PINs and sessions still work. Refusals
 * are checked for what they leave alone as well as for their words. Blocks pass by moving the
 * fixture's clock.
 */
#include "auth/auth.hpp"
#include "auth_fixture.hpp"
#include "db/migrations.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

class OwnAccount : public AuthTest {};

// The role is weighed before the stored price right: an admin may edit without it, a manager only
// with it, and a cashier not even with it. The default PIN is reported for admins alone, so Mo and
// Wyn get false though they use the same PIN.
TEST_F(OwnAccount, WhoAmITellsTheRolePriceRightAndAnInitialOwnerPin) {
    struct Case {
        std::string name;
        Role role;
        std::string pin;
        bool can_edit_prices;
        bool expect_can_edit, expect_default_pin;
    };
    const std::vector<Case> cases = {
        {"Ada", Role::ADMIN, kOwnerPin, false, true, true},  // by role, not by the name Owner
        {"Abe", Role::ADMIN, "2468", false, true, false},
        {"Mo", Role::MANAGER, kOwnerPin, true, true, false},
        {"Max", Role::MANAGER, "2468", false, false, false},
        {"Cy", Role::CASHIER, "2468", true, false, false},
        {"Wyn", Role::WAITER, kOwnerPin, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = add_user(c.name, c.role, c.pin, c.can_edit_prices);
        auto in = sign_in(id, c.pin);
        ASSERT_EQ(in.status, 200);
        auto me = get("/auth/me", cookie_from(in));
        ASSERT_EQ(me.status, 200);
        // Compared as text, so the order of the keys counts and an extra field fails too. The
        // ordered type keeps the keys as written here; a change in the answer's order needs the
        // same change here.
        const nlohmann::ordered_json expected = {{"canEditPrices", c.expect_can_edit},
                                                 {"defaultPin", c.expect_default_pin},
                                                 {"id", id},
                                                 {"name", c.name},
                                                 {"role", std::string(server::role_name(c.role))}};
        EXPECT_EQ(me.body, expected.dump());
    }
}

TEST_F(OwnAccount, ChangingTheOwnPin) {
    auto p = owner();
    const std::string four = "bad request: the PIN must be 4 digits";
    const std::string wrong = "bad request: your current PIN isn't right";
    struct Case {
        std::string current, next, error;
    };
    const std::vector<Case> refused = {
        {"0000", "123", four},  // the rule comes before the current PIN
        {kOwnerPin, "12345", four},
        {kOwnerPin, "12a4", four},
        {kOwnerPin, " 123", four},
        {kOwnerPin, "\uff11\uff12\uff13\uff14", four},
        {"0000", "5678", wrong},
        {"", "5678", wrong},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.current + " -> " + c.next);
        auto res = send("POST", "/auth/pin", nlohmann::json{{"currentPin", c.current}, {"newPin", c.next}}.dump(), p.cookie);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.body, error_body(c.error));
    }
    EXPECT_TRUE(audit_rows("staff").empty());

    auto ok = send("POST", "/auth/pin", R"({"currentPin":"1234","newPin":"0000"})", p.cookie);
    EXPECT_EQ(ok.status, 204);
    EXPECT_EQ(ok.body, "");
    // The row names the person and the act, but neither the old PIN nor the new one.
    EXPECT_EQ(audit_rows("staff"), std::vector<std::string>{"pin.change|Changed their own PIN|1|Owner"});
    // The session that made the change stays; the old PIN is gone.
    EXPECT_EQ(get("/auth/me", p.cookie).json()["defaultPin"], false);
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 401);
    EXPECT_EQ(sign_in(kOwnerId, "0000").status, 200);
    // The same PIN again is a change all the same.
    EXPECT_EQ(send("POST", "/auth/pin", R"({"currentPin":"0000","newPin":"0000"})", p.cookie).status, 204);
    EXPECT_EQ(audit_rows("staff").size(), 2u);
}

TEST_F(OwnAccount, TheFirstRunPinIsRefusedAsANewPinOnlyToWhoeverProvesTheirOwn) {
    // Asked of the database code rather than written out, so the test follows if that PIN changes.
    const std::string first_run(db::initial_owner_pin());
    const auto id = add_user("Wyn", Role::WAITER, "2468", false);
    auto in = sign_in(id, "2468");
    ASSERT_EQ(in.status, 200);
    const auto cookie = cookie_from(in);
    // Holds the new PIN fixed, so differing answers can only come from the current PIN.
    const auto change = [&](const std::string& current) {
        return send("POST", "/auth/pin", nlohmann::json{{"currentPin", current}, {"newPin", first_run}}.dump(), cookie);
    };

    // A wrong current PIN gets the same answer as for any other new PIN: nothing about this one.
    EXPECT_EQ(change("1357").body, error_body("bad request: your current PIN isn't right"));
    // Only the right current PIN brings out the special answer. Given to a wrong one, it would
    // tell a guesser that the new PIN means something here.
    auto refused = change("2468");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, error_body("bad request: Choose a PIN that's harder to guess than that."));
    EXPECT_TRUE(audit_rows("staff").empty());
    EXPECT_EQ(sign_in(id, "2468").status, 200);
    // The refusal left the account as it was: the old PIN signs in and the refused one doesn't.
    EXPECT_EQ(sign_in(id, first_run).status, 401);

    // The Owner can't keep it by "changing" to it either.
    auto p = owner();
    auto again = send("POST", "/auth/pin", nlohmann::json{{"currentPin", first_run}, {"newPin", first_run}}.dump(), p.cookie);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(get("/auth/me", p.cookie).json()["defaultPin"], true);
}

// Someone holding a session may not be its person: guesses at the current PIN count like
// guesses at sign-in, and the right PIN, once blocked, sets nothing.
TEST_F(OwnAccount, WrongCurrentPinsAreLimitedLikeSignIns) {
    auto p = owner();
    for (int i = 0; i < 5; ++i) {
        auto res = send("POST", "/auth/pin", R"({"currentPin":"9999","newPin":"5678"})", p.cookie);
        ASSERT_EQ(res.status, 400) << i;
        EXPECT_EQ(res.body, error_body("bad request: your current PIN isn't right"));
    }
    // The sixth try has the right PIN, but the block is checked first, so it gets 429 and not 204.
    auto blocked = send("POST", "/auth/pin", R"({"currentPin":"1234","newPin":"5678"})", p.cookie);
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.body, error_body("too many requests"));
    // Sign-in from the same place is blocked too, since both ways of trying a PIN share the count.
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 429);
    EXPECT_TRUE(audit_rows("staff").empty());
    // Exactly 300 s is enough, as the window ends at that moment and the clock has not been moved
    // since the first wrong PIN.
    mono.now += std::chrono::seconds(300);
    // Shows that the blocked change didn't set its PIN after all. This wrong try opens a new
    // window at one, which leaves room for the right PIN next.
    EXPECT_EQ(sign_in(kOwnerId, "5678").status, 401);
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 200);
}

TEST_F(OwnAccount, ChangingTheOwnPinEndsTheOtherSessionsOfThatPersonOnly) {
    auto here = owner();
    auto lost_phone = owner();
    auto sam = add_signed_in("Sam", Role::WAITER);
    // Shows that the second session worked before the change, so its later 401 comes from the
    // change.
    ASSERT_EQ(get("/auth/me", lost_phone.cookie).status, 200);
    ASSERT_EQ(send("POST", "/auth/pin", R"({"currentPin":"1234","newPin":"8642"})", here.cookie).status, 204);
    EXPECT_EQ(get("/auth/me", here.cookie).status, 200);
    EXPECT_EQ(get("/auth/me", lost_phone.cookie).status, 401);
    EXPECT_EQ(get("/auth/me", sam.cookie).status, 200);
    // The other session's row is gone from the table, not just refused: the Owner had two and
    // keeps the one that made the change.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE user_id = 1"), 1);
}

}  // namespace
