/*
 * Tests the rules behind the settings lock without a server: counting wrong tries, unlocks that
 * end when idle, the form of PINs and recovery codes, and which paths the lock guards. The
 * functions that count tries or keep unlocks work on a LockState and take the time as an argument,
 * so each test builds its own state and reaches any moment by adding to a fixed start. Wrong tries
 * are counted per side, PC or network, and unlocks per user id.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "auth/lock.hpp"

using namespace tapfold;
using namespace tapfold::server;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const clock::MonoTime start{std::chrono::hours(2)};

TEST(LockTries, CountDownThenLockOutForFifteenMinutes) {
    LockState s;
    const std::vector<std::string> expected = {
        "that PIN is wrong (4 tries left)", "that PIN is wrong (3 tries left)", "that PIN is wrong (2 tries left)",
        "that PIN is wrong (1 try left)",
        "that PIN is wrong - too many wrong tries, so it is locked for 15 minutes"};
    for (const auto& text : expected) EXPECT_EQ(lock_wrong_try(s, PinSide::network, start, "PIN").text, text);
    // Time left is cut to whole seconds, then rounded up to minutes, with one minute as the least.
    // After 838.5 seconds 61.5 are left, cut to 61, which gives 2 minutes; after 839.5 it is 60.5,
    // cut to 60, which gives 1.
    const std::vector<std::pair<clock::MonoTime::duration, std::string>> waits = {
        {seconds(0), "too many wrong tries - wait 15 minutes and try again"},
        {seconds(1), "too many wrong tries - wait 15 minutes and try again"},
        {seconds(838) + milliseconds(500), "too many wrong tries - wait 2 minutes and try again"},
        {seconds(839) + milliseconds(500), "too many wrong tries - wait 1 minute and try again"},
        {seconds(899) + milliseconds(999), "too many wrong tries - wait 1 minute and try again"},
    };
    for (const auto& [at, text] : waits) {
        SCOPED_TRACE(text);
        // Comes before a secret is checked and fails while the lock-out lasts, carrying the text
        // for the user.
        auto turn = begin_lock_check(s, PinSide::network, start + at);
        ASSERT_FALSE(turn);
        EXPECT_EQ(turn.error().text, text);
    }
    ASSERT_TRUE(lock_out_remaining(s, PinSide::network, start + seconds(1)));
    const auto left = lock_out_remaining(s, PinSide::network, start + seconds(1));
    EXPECT_EQ(std::chrono::duration_cast<seconds>(*left).count(), 899);
    // Once the lock-out is over, the count starts from zero.
    EXPECT_FALSE(lock_out_remaining(s, PinSide::network, start + seconds(900)));
    EXPECT_TRUE(begin_lock_check(s, PinSide::network, start + seconds(900)));
    // The last argument only names the secret in the message; both kinds add to the same count.
    EXPECT_EQ(lock_wrong_try(s, PinSide::network, start + seconds(900), "recovery code").text, "that recovery code is wrong (4 tries left)");
}

TEST(LockTries, ARightSecretResetsTheSharedCount) {
    LockState s;
    // Four is the most that can be counted without starting the lock-out.
    for (int i = 0; i < 4; ++i) lock_wrong_try(s, PinSide::network, start, "PIN");
    lock_reset_tries(s, PinSide::network);
    EXPECT_EQ(lock_wrong_try(s, PinSide::network, start, "PIN").text, "that PIN is wrong (4 tries left)");
}

TEST(LockTries, ThePcAndTheNetworkAreCountedApart) {
    LockState s;
    for (int i = 0; i < 5; ++i) lock_wrong_try(s, PinSide::network, start, "PIN");
    EXPECT_TRUE(lock_out_remaining(s, PinSide::network, start));
    // A device on the Wi-Fi can't lock the PC's own window out, nor the other way round.
    EXPECT_FALSE(lock_out_remaining(s, PinSide::pc, start));
    EXPECT_TRUE(begin_lock_check(s, PinSide::pc, start));
    EXPECT_EQ(lock_wrong_try(s, PinSide::pc, start, "PIN").text, "that PIN is wrong (4 tries left)");
}

TEST(LockUnlocks, RenewedByUseAndEndedAfterNineHundredIdleSeconds) {
    LockState s;
    EXPECT_FALSE(lock_is_unlocked(s, 1, start));
    lock_unlock_for(s, 1, start);
    EXPECT_TRUE(lock_is_unlocked(s, 1, start + seconds(899)));  // renewed to 899 + 900
    // Asking is itself a use: this holds only because the check at 899 moved the end to 1799, one
    // second after this moment.
    EXPECT_TRUE(lock_is_unlocked(s, 1, start + seconds(1798)));
    EXPECT_FALSE(lock_is_unlocked(s, 1, start + seconds(1798 + 900)));
    // Goes back to a moment when the unlock was still valid, so a false answer can only mean that
    // the failed check before it removed the entry.
    EXPECT_FALSE(lock_is_unlocked(s, 1, start + seconds(1798 + 1)));  // the ended entry is gone

    lock_unlock_for(s, 1, start);
    lock_unlock_for(s, 2, start);
    // Ends one person's unlock only; the call further down ends them all.
    lock_relock(s, 1);
    EXPECT_FALSE(lock_is_unlocked(s, 1, start));
    EXPECT_TRUE(lock_is_unlocked(s, 2, start));
    lock_clear_all(s);
    EXPECT_FALSE(lock_is_unlocked(s, 2, start));
}

TEST(PublisherPinRule, SixToTwentyCharactersWithoutWhiteSpace) {
    const std::string rule = "the PIN must be 6 to 20 characters with no spaces";
    // Length is counted in characters, not bytes, which the accented cases tell apart: five
    // letters take ten bytes and are still too short. White space includes tabs, the no-break
    // space and the wide U+3000, even at the end.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"12345", false},
        {"123456", true},
        {std::string(20, 'x'), true},
        {std::string(21, 'x'), false},
        {"abc def", false},
        {"abc\tdef", false},
        {"abc\u00a0def", false},
        {"abcdef\u3000", false},
        {"\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2", true},  // six accented letters, twelve bytes
        {"\u00e9\u00e8\u00ea\u00eb\u00e0", false},       // five, ten bytes
        {"p\u00e4ss-w\u00f6rd!", true},
    };
    for (const auto& [pin, ok] : cases) {
        SCOPED_TRACE(pin);
        auto r = validate_publisher_pin(pin);
        EXPECT_EQ(r.has_value(), ok);
        if (!r) {
            EXPECT_EQ(r.error().display(), "bad request: " + rule);
        }
    }
}

TEST(RecoveryCode, FourGroupsOfFiveFromTheAlphabetAndNormalised) {
    const std::regex form("[A-HJKMNP-Z2-9]{5}(-[A-HJKMNP-Z2-9]{5}){3}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto code = new_recovery_code();
        // Four groups of five characters and three dashes make 23.
        EXPECT_EQ(code.size(), 23u);
        EXPECT_TRUE(std::regex_match(code, form)) << code;
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(normalise_recovery_code("abcde-fghjk 23456\tmnpqr"), "ABCDEFGHJK23456MNPQR");
    // Only ASCII letters and digits are kept, so the accented letter and the dash go. The 1 stays
    // although new codes never contain it: normalising does not check against the alphabet.
    EXPECT_EQ(normalise_recovery_code("\u00e9a-1"), "A1");
}

TEST(LockGuardedPaths, SettingsWritesAuditLogBackupsAndTheRelayAddressOnly) {
    // Settings are guarded for writes only, GET and HEAD stay open, and the name must end there or
    // go on with a slash: /api/settingsx is free. The audit log matches by plain prefix, so
    // /api/audit-logs is guarded as well. The routes under /api/security stay open, or nobody
    // could unlock.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"PUT", "/api/settings", true},
        {"GET", "/api/settings", false},
        {"HEAD", "/api/settings", false},
        {"POST", "/api/settings/background", true},
        {"DELETE", "/api/settings/crest", true},
        {"GET", "/api/settings/crest", false},
        {"PUT", "/api/settingsx", false},
        {"GET", "/api/audit-log", true},
        {"GET", "/api/audit-logs", true},
        {"GET", "/api/backups", true},
        {"POST", "/api/backups/restore", true},
        {"POST", "/api/security/pin", false},
        {"GET", "/api/security/status", false},
        {"GET", "/api/users", false},
        {"POST", "/api/import/csv", true},
        {"PUT", "/api/hub/url", true},
        {"GET", "/api/hub/status", false},
        {"POST", "/api/hub/test", false},
        {"PUT", "/api/hub/enabled", false},
        {"GET", "/sharing/status", false},
    };
    for (const auto& [method, path, guarded] : cases) {
        SCOPED_TRACE(method + " " + path);
        EXPECT_EQ(is_lock_guarded_path(method, path), guarded);
    }
}

}  // namespace
