/*
 * Checks how wrong PINs are counted and when further tries are refused, first with a table of
 * timed steps, then with real threads, then on the turns alone. A try goes through three stages: a
 * check that may refuse it, the PIN test, and a call that records a wrong PIN or clears the count
 * after a right one. The table passes its own times, so a 300 s window costs no waiting. The
 * thread test uses the real clock and shows that check and record stay together under load.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "auth/login_attempts.hpp"

using namespace tapfold;
using namespace tapfold::server;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Steps are offsets from this point, so a step at zero seconds still hands the limiter a nonzero
// time.
const clock::MonoTime t0{std::chrono::hours(1)};

// One row of a case, filled by position, so the order of the fields matters to the rows below. The
// defaults at the end let a short row stand for a sign-in to "user 1" from a device not seen
// before, outside any session. To set a later field a row must spell out the ones before it.
struct AttemptStep {
    clock::MonoTime::duration at;  // after t0
    std::string address;
    // Reset: someone else sets the account a new PIN (nothing is tried then).
    enum { Wrong, Right, Reset } outcome;
    // Not read for a Reset step, whose row holds false only to fill the place.
    bool limited;  // expected: refused before any PIN is tested
    std::string account = "user 1";
    // Handed to the limiter as a fact, since it is the caller who has to know it; the limiter is
    // not asked to work it out here.
    bool known = false;       // a device the account signed in on before
    std::string session = "";  // the session the PIN was typed in; none at sign-in
    std::string device = "";   // the device cookie's name; "her phone" when known, else none
};

// Steps of a case run in order with rising times, and what a step expects depends on the counts
// the earlier ones left. A row put in the middle can therefore change the result of the rows after
// it.
TEST(LoginAttempts, WindowsAndBlocksFollowTheFirstWrongPin) {
    struct Case {
        std::string name;
        std::vector<AttemptStep> steps;
    };
    // Two addresses on the same network, for cases where one is blocked and the other must not be,
    // or where both meet the same account's block.
    const std::string a = "192.168.1.20", b = "192.168.1.21";
    // One wrong PIN can count in several places: at its address, at the account, at the session
    // and at a known device. To test one count, a case keeps the others below five. In "addresses
    // count apart" five wrong PINs go to users 2 to 6, so no account has more than one, yet the
    // address has five and is refused. The window runs from the first wrong PIN and its end is
    // open: with the first at 0 s, a try at 299.999 s is refused and one at 300 s is tested.
    const std::vector<Case> cases = {
        {"five wrong block the sixth, even a right one, until 300 s after the first",
         {{seconds(0), a, AttemptStep::Wrong, false},
          {seconds(10), a, AttemptStep::Wrong, false},
          {seconds(20), a, AttemptStep::Wrong, false},
          {seconds(30), a, AttemptStep::Wrong, false},
          {seconds(40), a, AttemptStep::Wrong, false},
          {seconds(41), a, AttemptStep::Right, true},
          {seconds(299) + milliseconds(999), a, AttemptStep::Right, true},
          {seconds(300), a, AttemptStep::Right, false}}},
        {"after the block a wrong PIN starts a new window at one",
         {{seconds(0), a, AttemptStep::Wrong, false},
          {seconds(1), a, AttemptStep::Wrong, false},
          {seconds(2), a, AttemptStep::Wrong, false},
          {seconds(3), a, AttemptStep::Wrong, false},
          {seconds(4), a, AttemptStep::Wrong, false},
          {seconds(300), a, AttemptStep::Wrong, false},
          {seconds(301), a, AttemptStep::Wrong, false},
          {seconds(302), a, AttemptStep::Wrong, false},
          {seconds(303), a, AttemptStep::Wrong, false},
          {seconds(304), a, AttemptStep::Wrong, false},
          {seconds(305), a, AttemptStep::Wrong, true}}},
        {"four wrong then a right one start again from nothing",
         {{seconds(0), a, AttemptStep::Wrong, false},
          {seconds(1), a, AttemptStep::Wrong, false},
          {seconds(2), a, AttemptStep::Wrong, false},
          {seconds(3), a, AttemptStep::Wrong, false},
          {seconds(4), a, AttemptStep::Right, false},
          {seconds(5), a, AttemptStep::Wrong, false},
          {seconds(6), a, AttemptStep::Wrong, false},
          {seconds(7), a, AttemptStep::Wrong, false},
          {seconds(8), a, AttemptStep::Wrong, false},
          {seconds(9), a, AttemptStep::Wrong, false},
          {seconds(10), a, AttemptStep::Wrong, true}}},
        {"wrong PINs 301 s apart never block",
         {{seconds(0), a, AttemptStep::Wrong, false},
          {seconds(301), a, AttemptStep::Wrong, false},
          {seconds(602), a, AttemptStep::Wrong, false},
          {seconds(903), a, AttemptStep::Wrong, false},
          {seconds(1204), a, AttemptStep::Wrong, false},
          {seconds(1505), a, AttemptStep::Wrong, false}}},
        {"addresses count apart",
         {{seconds(0), a, AttemptStep::Wrong, false, "user 2"},
          {seconds(1), a, AttemptStep::Wrong, false, "user 3"},
          {seconds(2), a, AttemptStep::Wrong, false, "user 4"},
          {seconds(3), a, AttemptStep::Wrong, false, "user 5"},
          {seconds(4), a, AttemptStep::Wrong, false, "user 6"},
          {seconds(5), b, AttemptStep::Right, false},
          {seconds(6), a, AttemptStep::Right, true}}},
        {"a right PIN for one's own account leaves the wrong ones at another standing",
         {{seconds(0), a, AttemptStep::Wrong, false},
          {seconds(1), a, AttemptStep::Wrong, false},
          {seconds(2), a, AttemptStep::Wrong, false},
          {seconds(3), a, AttemptStep::Wrong, false},
          {seconds(4), a, AttemptStep::Right, false, "user 7"},
          {seconds(5), a, AttemptStep::Wrong, false},
          {seconds(6), a, AttemptStep::Right, true, "user 7"},
          {seconds(7), b, AttemptStep::Wrong, true},
          {seconds(300), a, AttemptStep::Right, false, "user 7"}}},
        {"wrong PINs at one account from many addresses block it everywhere on the network",
         {{seconds(0), "10.0.0.1", AttemptStep::Wrong, false},
          {seconds(1), "10.0.0.2", AttemptStep::Wrong, false},
          {seconds(2), "10.0.0.3", AttemptStep::Wrong, false},
          {seconds(3), "10.0.0.4", AttemptStep::Wrong, false},
          {seconds(4), "10.0.0.5", AttemptStep::Wrong, false},
          {seconds(5), "10.0.0.6", AttemptStep::Right, true},
          {seconds(6), "10.0.0.6", AttemptStep::Right, false, "user 2"},
          // The PC itself counts apart: the Owner at the till still signs in.
          {seconds(7), "127.0.0.1", AttemptStep::Right, false},
          {seconds(300), "10.0.0.6", AttemptStep::Right, false}}},
        {"a device the account signed in on before gets through the block strangers made",
         {{seconds(1), "10.0.0.1", AttemptStep::Wrong, false},
          {seconds(2), "10.0.0.1", AttemptStep::Wrong, false},
          {seconds(3), "10.0.0.2", AttemptStep::Wrong, false},
          {seconds(4), "10.0.0.2", AttemptStep::Wrong, false},
          {seconds(5), "10.0.0.3", AttemptStep::Wrong, false},
          // Her own phone, on any address, and even after a typo there.
          {seconds(6), "10.0.0.51", AttemptStep::Right, false, "user 1", true},
          {seconds(7), "10.0.0.51", AttemptStep::Wrong, false, "user 1", true},
          {seconds(8), "10.0.0.51", AttemptStep::Right, false, "user 1", true},
          // A device she never signed in on, and the guessers.
          {seconds(9), "10.0.0.52", AttemptStep::Right, true},
          {seconds(11), "10.0.0.2", AttemptStep::Right, true},
          {seconds(305), "10.0.0.52", AttemptStep::Right, false}}},
        {"a known device is still held to its address's five",
         {{seconds(1), a, AttemptStep::Wrong, false, "user 2", true},
          {seconds(2), a, AttemptStep::Wrong, false, "user 3", true},
          {seconds(3), a, AttemptStep::Wrong, false, "user 4", true},
          {seconds(4), a, AttemptStep::Wrong, false, "user 5", true},
          {seconds(5), a, AttemptStep::Wrong, false, "user 6", true},
          {seconds(6), a, AttemptStep::Right, true, "user 1", true}}},
        {"a known device's own wrong PINs block it at the account, from any address, and nothing else",
         {{seconds(1), "10.0.0.1", AttemptStep::Wrong, false, "user 1", true},
          {seconds(2), "10.0.0.2", AttemptStep::Wrong, false, "user 1", true},
          {seconds(3), "10.0.0.3", AttemptStep::Wrong, false, "user 1", true},
          {seconds(4), "10.0.0.4", AttemptStep::Wrong, false, "user 1", true},
          {seconds(5), "10.0.0.4", AttemptStep::Wrong, false, "user 1", true},
          {seconds(6), "10.0.0.5", AttemptStep::Right, true, "user 1", true},
          // Her tablet, known too, still gets through the account's block; the phone may still
          // sign in another person who used it.
          {seconds(7), "10.0.0.6", AttemptStep::Right, false, "user 1", true, "", "her tablet"},
          {seconds(8), "10.0.0.5", AttemptStep::Right, false, "user 2", true},
          {seconds(301), "10.0.0.5", AttemptStep::Right, false, "user 1", true}}},
        {"PINs typed at one account inside sessions on many addresses block it in every session",
         {{seconds(0), "10.0.0.1", AttemptStep::Wrong, false, "user 2", false, "s1"},
          {seconds(1), "10.0.0.2", AttemptStep::Wrong, false, "user 2", false, "s2"},
          {seconds(2), "10.0.0.3", AttemptStep::Wrong, false, "user 2", false, "s3"},
          {seconds(3), "10.0.0.4", AttemptStep::Wrong, false, "user 2", false, "s4"},
          {seconds(4), "10.0.0.5", AttemptStep::Wrong, false, "user 2", false, "s5"},
          {seconds(5), "10.0.0.6", AttemptStep::Right, true, "user 2", false, "s6"},
          // Another account in that session, the account's sign-in, and the PC are apart.
          {seconds(6), "10.0.0.6", AttemptStep::Right, false, "user 3", false, "s6"},
          {seconds(7), "10.0.0.6", AttemptStep::Right, false, "user 2"},
          {seconds(8), "127.0.0.1", AttemptStep::Right, false, "user 2", false, "at the PC"},
          {seconds(300), "10.0.0.6", AttemptStep::Right, false, "user 2", false, "s6"}}},
        {"the settings lock's PIN is counted across sessions by the lock itself",
         {{seconds(0), "10.0.0.1", AttemptStep::Wrong, false, "settings lock", false, "s1"},
          {seconds(1), "10.0.0.2", AttemptStep::Wrong, false, "settings lock", false, "s2"},
          {seconds(2), "10.0.0.3", AttemptStep::Wrong, false, "settings lock", false, "s3"},
          {seconds(3), "10.0.0.4", AttemptStep::Wrong, false, "settings lock", false, "s4"},
          {seconds(4), "10.0.0.5", AttemptStep::Wrong, false, "settings lock", false, "s5"},
          {seconds(5), "10.0.0.6", AttemptStep::Right, false, "settings lock", false, "s6"}}},
        {"a new PIN lifts the count across sessions, and each session's own stands",
         {{seconds(0), a, AttemptStep::Wrong, false, "user 2", false, "s1"},
          {seconds(1), a, AttemptStep::Wrong, false, "user 2", false, "s1"},
          {seconds(2), a, AttemptStep::Wrong, false, "user 2", false, "s1"},
          {seconds(3), a, AttemptStep::Wrong, false, "user 2", false, "s1"},
          {seconds(4), a, AttemptStep::Wrong, false, "user 2", false, "s1"},
          {seconds(5), b, AttemptStep::Right, true, "user 2", false, "s2"},
          {seconds(6), "127.0.0.1", AttemptStep::Reset, false, "user 2"},
          {seconds(7), b, AttemptStep::Right, false, "user 2", false, "s2"},
          {seconds(8), "10.0.0.9", AttemptStep::Right, true, "user 2", false, "s1"}}},
        {"strangers' sign-in tries at an account never stop its PIN typed inside a session",
         {{seconds(0), "10.0.0.1", AttemptStep::Wrong, false, "user 2"},
          {seconds(1), "10.0.0.2", AttemptStep::Wrong, false, "user 2"},
          {seconds(2), "10.0.0.3", AttemptStep::Wrong, false, "user 2"},
          {seconds(3), "10.0.0.4", AttemptStep::Wrong, false, "user 2"},
          {seconds(4), "10.0.0.5", AttemptStep::Wrong, false, "user 2"},
          {seconds(5), "10.0.0.50", AttemptStep::Right, false, "user 2", false, "wendy"},
          {seconds(6), "10.0.0.50", AttemptStep::Right, false, "user 2", false, "wendy"},
          // The account's block at sign-in stands.
          {seconds(7), "10.0.0.6", AttemptStep::Right, true, "user 2"}}},
        {"five wrong PINs inside a session block that session on any address, and nothing else",
         {{seconds(0), "10.0.0.50", AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(1), "10.0.0.50", AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(2), "10.0.0.50", AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(3), "10.0.0.51", AttemptStep::Wrong, false, "user 3", false, "sam"},
          {seconds(4), "10.0.0.51", AttemptStep::Wrong, false, "user 3", false, "sam"},
          {seconds(5), "10.0.0.52", AttemptStep::Right, true, "user 2", false, "sam"},
          {seconds(6), "10.0.0.53", AttemptStep::Right, false, "user 2", false, "wendy"},
          // Neither manager's sign-in is touched, nor a device's own address.
          {seconds(7), "10.0.0.54", AttemptStep::Right, false, "user 2"},
          {seconds(8), "10.0.0.54", AttemptStep::Right, false, "user 3"},
          {seconds(300), "10.0.0.52", AttemptStep::Right, false, "user 2", false, "sam"}}},
        {"a session's wrong PINs block its address too",
         {{seconds(0), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(1), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(2), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(3), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(4), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(5), a, AttemptStep::Right, true, "user 1"},
          {seconds(6), a, AttemptStep::Right, true, "user 2", false, "a new session"}}},
        {"a right PIN inside a session forgets only that account's wrong ones there",
         {{seconds(0), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(1), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(2), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(3), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(4), a, AttemptStep::Right, false, "user 3", false, "sam"},
          {seconds(5), a, AttemptStep::Wrong, false, "user 2", false, "sam"},
          {seconds(6), a, AttemptStep::Right, true, "user 3", false, "sam"}}},
        {"a new PIN clears the account's count from everywhere, and no address's own",
         {{seconds(0), "10.0.0.1", AttemptStep::Wrong, false},
          {seconds(1), "10.0.0.2", AttemptStep::Wrong, false},
          {seconds(2), "10.0.0.3", AttemptStep::Wrong, false},
          {seconds(3), "10.0.0.4", AttemptStep::Wrong, false},
          {seconds(4), a, AttemptStep::Wrong, false},
          {seconds(5), a, AttemptStep::Wrong, false, "user 2"},
          {seconds(6), a, AttemptStep::Wrong, false, "user 3"},
          {seconds(7), a, AttemptStep::Wrong, false, "user 4"},
          {seconds(8), a, AttemptStep::Wrong, false, "user 5"},
          {seconds(9), "10.0.0.6", AttemptStep::Right, true},
          {seconds(10), "127.0.0.1", AttemptStep::Reset, false},
          {seconds(11), "10.0.0.6", AttemptStep::Right, false},
          {seconds(12), "10.0.0.1", AttemptStep::Right, false},
          {seconds(13), a, AttemptStep::Right, true},
          {seconds(305), a, AttemptStep::Right, false}}},
        {"the PC's wrong PINs block the PC alone",
         {{seconds(0), "127.0.0.1", AttemptStep::Wrong, false},
          {seconds(1), "127.0.0.1", AttemptStep::Wrong, false},
          {seconds(2), "127.0.0.1", AttemptStep::Wrong, false},
          {seconds(3), "127.0.0.1", AttemptStep::Wrong, false},
          {seconds(4), "127.0.0.1", AttemptStep::Wrong, false},
          {seconds(5), "127.0.0.1", AttemptStep::Right, true},
          {seconds(6), a, AttemptStep::Right, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, as the cases reuse the same addresses, accounts and times, and
        // a count left over would block the next case's first steps.
        LoginAttempts limiter;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            // Counted from zero, so "step 5" in a failure is the sixth row, which in many cases is
            // the first one refused.
            SCOPED_TRACE("step " + std::to_string(i));
            if (s.outcome == AttemptStep::Reset) {
                forget_account_failures(limiter, s.account);
                continue;
            }
            const std::string device = !s.device.empty() ? s.device : s.known ? "her phone" : "";
            // Also filled by position, in another order than the step's fields. The same source
            // goes to the check and to the call that follows, so that the outcome lands on the
            // counts that were checked.
            const PinSource from{s.address, device, s.known, s.session};
            // Asked before the outcome is looked at, so a right PIN is refused during a block just
            // like a wrong one.
            auto checked = check_login_attempts(limiter, from, s.account, t0 + s.at);
            // Stops the whole test at the first mismatch, later cases included: once one step went
            // the wrong way, the counts no longer match what the following rows expect.
            ASSERT_EQ(!checked, s.limited);
            if (!checked) {
                EXPECT_EQ(checked.error().status(), 429u);
                // A refused try is neither recorded nor cleared, so knocking during a block
                // doesn't lengthen it. In the first case the tries at 41 s and 299.999 s leave the
                // end at 300 s.
                continue;
            }
            // A right PIN clears by source and account together, not the whole address. After four
            // wrong PINs for user 1 and a right one for user 7, the next wrong one for user 1 is
            // still the fifth and blocks the address. A wrong PIN is recorded at the same time the
            // check was given, so that the window starts at the step's own time.
            if (s.outcome == AttemptStep::Right) clear_login_attempts(limiter, from, s.account);
            else record_login_failure(limiter, from, s.account, t0 + s.at);
        }
    }
}

// Each try from one address takes the address's turn, then records its outcome: parallel
// wrong PINs get exactly five checks, and right ones all pass.
TEST(LoginAttempts, ParallelTriesAreCheckedOneAtATimePerAddress) {
    // Plain copies of the totals, taken once the threads are done.
    struct Outcome {
        int checked = 0, limited = 0;
    };
    // Sends twenty tries at one account from one address through the given limiter, all right or
    // all wrong. The limiter comes from outside so that a second run can start from the counts the
    // first one left.
    const auto run = [](LoginAttempts& limiter, bool right) {
        // The threads share these, hence atomics. The last one holds the highest number of threads
        // seen between check and record at the same moment.
        std::atomic<int> checked = 0, limited = 0, overlapping = 0, most_at_once = 0;
        std::atomic<bool> go = false;
        std::vector<std::thread> threads;
        // The threads refer to the locals of this function, so they must all be joined before it
        // returns.
        for (int i = 0; i < 20; ++i)
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                // Kept in a local until the thread's work ends, so the outcome is recorded before
                // the turn is given up. If the turn were dropped right after the check, several
                // threads could pass at a count of four and more than five PINs would be tested.
                auto turn = begin_login_check(limiter, {"10.0.0.9"}, "user 1");
                // A refused thread leaves before it touches the overlap count, so that count
                // covers admitted tries only.
                if (!turn) {
                    ++limited;
                    return;
                }
                // Takes the value from the increment itself: a separate read could already include
                // another thread's change. Alone, a thread gets 1.
                const int now_checking = ++overlapping;
                int seen = most_at_once;
                // Raises the peak without losing a higher value from another thread. A failed
                // exchange loads the current peak into seen, and the loop tests again: with 2
                // checking and a peak of 1 it stores 2, but if another thread has stored 3
                // meanwhile it stops. A spurious failure only costs another round.
                while (seen < now_checking && !most_at_once.compare_exchange_weak(seen, now_checking)) {
                }
                // Gives the other threads a chance to run while this one is counted as checking,
                // so that a missing turn would show as a peak of 2.
                std::this_thread::yield();  // the PIN test
                // Must come before the turn ends with the thread's function, or the next thread
                // could be counted together with this one.
                --overlapping;
                ++checked;
                if (right) clear_login_attempts(limiter, {"10.0.0.9"}, "user 1");
                else record_login_failure(limiter, {"10.0.0.9"}, "user 1", clock::mono_now());
            });
        // Set only after all twenty threads exist, so they compete for the turn instead of running
        // one by one as they are created.
        go = true;
        for (auto& t : threads) t.join();
        // Exactly one, not at most one: a peak of zero would mean that no try was checked at all.
        EXPECT_EQ(most_at_once, 1);
        return Outcome{checked, limited};
    };
    // Shared by both runs on purpose: the wrong ones get their full five only if the twenty right
    // ones left nothing counted.
    LoginAttempts limiter;
    const auto rights = run(limiter, true);
    // None may be refused for having to queue, so the wait for a turn has to outlast the nineteen
    // others.
    EXPECT_EQ(rights.checked, 20);
    EXPECT_EQ(rights.limited, 0);
    const auto wrongs = run(limiter, false);
    EXPECT_EQ(wrongs.checked, 5);
    // A thread ends in one total or the other, so 5 checked leaves 15 of the 20.
    EXPECT_EQ(wrongs.limited, 15);
}

// Tests the turns without the limiter. A turn belongs to the object returned: while that lives,
// its key is busy, and destroying or resetting it frees the key.
TEST(CheckTurns, OneCheckPerKeyAtATimeAndABoundedWait) {
    CheckTurns turns;
    // A wait of zero is enough for a free key; waiting matters only when someone else holds it.
    auto first = take_check_turn(turns, "10.0.0.1", milliseconds(0));
    ASSERT_TRUE(first);
    EXPECT_FALSE(take_check_turn(turns, "10.0.0.1", milliseconds(20)));  // gives up after its wait
    // The turn returned here is a temporary and is given up within this statement, so it doesn't
    // keep the second key busy for the last check.
    EXPECT_TRUE(take_check_turn(turns, "10.0.0.2", milliseconds(0)));   // another key goes at once

    // Frees the key while the variable is still in scope, so the next line can take it without
    // waiting.
    first.reset();
    EXPECT_TRUE(take_check_turn(turns, "10.0.0.1", milliseconds(0)));
    // A freed key leaves no entry behind, and neither does the try that gave up. Otherwise the
    // table would grow with every address that ever signed in.
    EXPECT_TRUE(turns.busy.empty());
}

}  // namespace
