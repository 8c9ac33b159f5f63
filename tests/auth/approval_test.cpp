/*
 * Checks who may approve an action for a waiter, what a refusal says, and how wrong PINs are
 * counted. Approvals call the server's function directly, while sign-ins go over HTTP to the same
 * test server, and both work on its one limiter, `login_attempts`. Counts therefore build up
 * within a test, so the order of the calls matters. Time moves when a test advances `mono.now`,
 * and 300 seconds is enough to let a blocked caller try again.
 */
#include "auth/approval.hpp"
#include "auth_fixture.hpp"
#include "support/parallel.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Actor;
using server::Approval;
using server::Role;

namespace {

// The loopback address: the same limiter entry as sign-ins made by this test's client.
const std::string kHere = "127.0.0.1";

class ManagerApproval : public AuthTest {
protected:
    // Each call comes from the same address and session, so repeated wrong PINs add up as they
    // would for one device.
    Result<server::Approver> approve(const Actor& actor, std::optional<Approval> approval) {
        return server::require_manager_approval(server.state->login_attempts, server.state->pool,
                                                {kHere, "", false, "the waiter's session"}, actor, approval);
    }
    // Turns success and refusal alike into one line of text, so a table or a parallel run can
    // compare results as strings.
    std::string outcome(const Result<server::Approver>& r) {
        return r ? "approved by " + r->name : r.error().display();
    }
};

TEST_F(ManagerApproval, WhoMayApprove) {
    const auto mo = add_user("Mo", Role::MANAGER, "2222");
    const auto cy = add_user("Cy", Role::CASHIER, "3333");
    // The first false is the right to edit prices; the second makes the account inactive, which is
    // what this case is about.
    const auto gone = add_user("Gus", Role::MANAGER, "4444", false, /*active=*/false);
    const Actor manager{mo, "Mo", Role::MANAGER, false};
    const Actor waiter{add_user("Sam", Role::WAITER, "5555"), "Sam", Role::WAITER, false};
    struct Case {
        std::string name;
        Actor actor;
        std::optional<Approval> approval;
        std::string expected;
        bool counted;
    };
    const std::string not_right = "bad request: that manager PIN isn't right";
    // The four counted cases give the same text whether the account is a cashier's, inactive,
    // unknown or simply given a wrong PIN, so the answer doesn't reveal which it was.
    const std::vector<Case> cases = {
        {"a manager approves their own action", manager, std::nullopt, "approved by Mo", false},
        {"a manager's own action ignores a wrong approval", manager, Approval{kOwnerId, "0000"}, "approved by Mo", false},
        {"a waiter without approval", waiter, std::nullopt, "bad request: a manager must approve this with their PIN",
         false},
        {"a cashier's right PIN", waiter, Approval{cy, "3333"}, not_right, true},
        {"an inactive manager's right PIN", waiter, Approval{gone, "4444"}, not_right, true},
        {"nobody's PIN", waiter, Approval{999, "2222"}, not_right, true},
        {"a manager's wrong PIN", waiter, Approval{mo, "2223"}, not_right, true},
        {"a manager's right PIN", waiter, Approval{mo, "2222"}, "approved by Mo", false},
        {"the owner's right PIN", waiter, Approval{kOwnerId, kOwnerPin}, "approved by Owner", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& limiter = server.state->login_attempts;
        // Four cases are counted, so without a fresh start the limiter would carry failures from
        // one case into the next, and the check that it is empty would no longer speak for this
        // case alone.
        limiter.failures.clear();
        // The audit log isn't emptied between cases, so the check below compares the growth in
        // rows, not the total.
        const auto audited = audit_rows("security").size();
        EXPECT_EQ(outcome(approve(c.actor, c.approval)), c.expected);
        EXPECT_EQ(!limiter.failures.empty(), c.counted);
        // Each counted wrong PIN leaves its audit row.
        EXPECT_EQ(audit_rows("security").size() - audited, c.counted ? 1u : 0u);
    }
}

// Staff on many phones, each in their own session, guessing one manager's PIN: five between
// them, then the manager's approvals from the network say why they stop; the PC's own are
// counted apart, and every wrong PIN is in the audit log.
TEST_F(ManagerApproval, WrongPinsAtAManagerCountAcrossSessions) {
    const auto mo = add_user("Mo", Role::MANAGER, "2222");
    const auto cy = add_user("Cy", Role::CASHIER, "3333");
    const Actor waiter{add_user("Sam", Role::WAITER, "5555"), "Sam", Role::WAITER, false};
    // A new address and a new session for each n, so no limit on one phone can explain a refusal;
    // what the tries share is the account they aim at.
    const auto from_phone = [&](int n, std::optional<Approval> approval) {
        const server::PinSource from{"10.0.0." + std::to_string(n), "", false, "session " + std::to_string(n)};
        return outcome(server::require_manager_approval(server.state->login_attempts, server.state->pool, from, waiter,
                                                        approval));
    };
    const std::string not_right = "bad request: that manager PIN isn't right";
    for (int n = 1; n <= 5; ++n) ASSERT_EQ(from_phone(n, Approval{mo, "000" + std::to_string(n)}), not_right);
    // The sixth try carries the right PIN and is still refused: five failures block the account
    // before a correct PIN can help.
    EXPECT_EQ(from_phone(6, Approval{mo, "2222"}),
              "too many wrong PINs for Mo: approve on the main computer, or wait 5 minutes");
    EXPECT_EQ(outcome(approve(waiter, Approval{mo, "2222"})), "approved by Mo");
    // The block belongs to Mo's account, so another approver still works from a phone that hasn't
    // tried before.
    EXPECT_EQ(from_phone(7, Approval{kOwnerId, kOwnerPin}), "approved by Owner");
    std::vector<std::string> expected;
    for (int n = 1; n <= 5; ++n)
        expected.push_back("approval.failed|A wrong manager PIN for Mo was entered from 10.0.0." + std::to_string(n) +
                           "|" + std::to_string(mo) + "|Sam");
    // Exactly five rows: neither the blocked sixth try nor the two approvals after it added one to
    // this area.
    EXPECT_EQ(audit_rows("security"), expected);

    // The five minutes named in the refusal, moved by hand.
    mono.now += std::chrono::seconds(300);
    EXPECT_EQ(from_phone(8, Approval{mo, "2222"}), "approved by Mo");

    // Tries at anyone who can't approve share one count, whatever ids are made up.
    const std::vector<Approval> nobodies = {{cy, "3333"}, {999, "0000"}, {998, "0000"}, {997, "0000"}, {cy, "0000"}};
    for (std::size_t n = 0; n < nobodies.size(); ++n)
        ASSERT_EQ(from_phone(10 + static_cast<int>(n), nobodies[n]), not_right);
    // Id 996 hasn't been tried before and the address is new, yet this sixth try is blocked by the
    // five before it. With a count for each id, made-up ids would give endless tries.
    EXPECT_EQ(from_phone(20, Approval{996, "0000"}), "too many requests");
    EXPECT_EQ(from_phone(21, Approval{mo, "2222"}), "approved by Mo");
    // Five rows from the tries at Mo and five from the nobodies; the blocked try at 996 left none.
    EXPECT_EQ(audit_rows("security").size(), 10u);
    // Rows 0 to 4 are Mo's and row 5 is the cashier's, so row 6 is the second nobody, sent with n
    // = 11. No account has id 999, so the summary shows the id in place of a name.
    EXPECT_EQ(audit_rows("security")[6], "approval.failed|A wrong manager PIN for user 999 was entered from 10.0.0.11|999|Sam");
}

TEST_F(ManagerApproval, WrongManagerPinsShareTheSignInCount) {
    const auto mo = add_user("Mo", Role::MANAGER, "2222");
    const Actor waiter{add_user("Sam", Role::WAITER, "5555"), "Sam", Role::WAITER, false};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(sign_in(kOwnerId, "0000").status, 401);
    // The fifth failure from this address, after four wrong sign-ins. It is still answered as a
    // wrong PIN; the block shows from the next try on, for sign-in and approval alike.
    EXPECT_EQ(outcome(approve(waiter, Approval{mo, "0000"})), "bad request: that manager PIN isn't right");
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 429);
    auto blocked = approve(waiter, Approval{mo, "2222"});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().status(), 429u);
    mono.now += std::chrono::seconds(300);
    // A right PIN clears only its own account's failures: one's own sign-in between wrong
    // manager PINs, or a manager's approval between wrong sign-ins, gives no new tries.
    const auto sam = add_user("Sam Two", Role::WAITER, "6666");
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(outcome(approve(waiter, Approval{mo, "0000"})), "bad request: that manager PIN isn't right");
    // The waiter's four failures must survive this sign-in. Had it cleared them, the PIN 0002
    // below would be the second failure and be answered as wrong, not as too many requests.
    ASSERT_EQ(sign_in(sam, "6666").status, 200);
    EXPECT_EQ(outcome(approve(waiter, Approval{mo, "0001"})), "bad request: that manager PIN isn't right");
    EXPECT_EQ(outcome(approve(waiter, Approval{mo, "0002"})), "too many requests");
    EXPECT_EQ(sign_in(sam, "6666").status, 429);
    mono.now += std::chrono::seconds(300);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(sign_in(kOwnerId, "0000").status, 401);
    // The same check the other way round: four wrong sign-ins, an approval that succeeds, a fifth
    // wrong PIN, and then even the Owner's right PIN gets 429.
    EXPECT_EQ(outcome(approve(waiter, Approval{mo, "2222"})), "approved by Mo");
    EXPECT_EQ(sign_in(kOwnerId, "0001").status, 401);
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 429);
}

TEST_F(ManagerApproval, ParallelApprovalsAreCheckedOneAtATime) {
    const auto mo = add_user("Mo", Role::MANAGER, "2222");
    const Actor waiter{add_user("Sam", Role::WAITER, "5555"), "Sam", Role::WAITER, false};
    // Checked one after another, each a full hash: ten stay well inside the wait for a turn
    // even when a busy machine hashes four times slower.
    const auto rights = run_in_parallel(10, [&] { return outcome(approve(waiter, Approval{mo, "2222"})); });
    // Successful approvals leave no failures behind, so the wrong PINs below start from zero.
    EXPECT_EQ(count_of(rights, "approved by Mo"), 10);
    const auto wrongs = run_in_parallel(20, [&] { return outcome(approve(waiter, Approval{mo, "0000"})); });
    // Twenty tries at once get the same five guesses as tries made in turn. If checking the count
    // and adding to it could overlap, more than five would see a count below the limit.
    EXPECT_EQ(count_of(wrongs, "bad request: that manager PIN isn't right"), 5);
    EXPECT_EQ(count_of(wrongs, "too many requests"), 15);
}

}  // namespace
