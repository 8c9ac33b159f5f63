/*
 * Drives the publisher PIN lock through its HTTP routes, where 423 means that Settings are locked
 * for this person. One PIN, one recovery code and one count of wrong tries serve the whole server,
 * while each person has an unlock of their own that runs out when idle. The tests move the
 * fixture's clock by hand instead of waiting, and compare the audit rows to see which attempts
 * leave a trace. Most begin by setting a PIN, which also unlocks the person who set it.
 */
#include <regex>

#include "auth_fixture.hpp"
#include "support/parallel.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;
using std::chrono::seconds;

namespace {

const std::string kLocked = error_body("settings are locked - enter the publisher PIN");
// Capital letters without I, L and O, and digits without 0 and 1, in four groups of five joined by
// dashes.
const std::regex kCodeForm("[A-HJKMNP-Z2-9]{5}(-[A-HJKMNP-Z2-9]{5}){3}");

class SettingsLock : public AuthTest {
protected:
    // Signed in before each test body runs; this is the person the audit rows call Owner.
    Person admin = owner();

    ClientResponse post(const std::string& path, const std::string& body, const Person& who) {
        return send("POST", "/api/security/" + path, body, who.cookie);
    }
    // Sets the first PIN and answers the recovery code.
    std::string set_pin(const std::string& pin) {
        // Setting the first PIN needs no currentPin; once one is set, the same route asks for it.
        auto res = post("pin", nlohmann::json{{"newPin", pin}}.dump(), admin);
        EXPECT_EQ(res.status, 200);
        return res.json()["recoveryCode"];
    }
    long unlock(const Person& who, const std::string& pin) {
        return post("unlock", nlohmann::json{{"pin", pin}}.dump(), who).status;
    }
    // Sends an empty object, so callers compare the answer with 423 only: any other status means
    // the lock let the request pass.
    long put_settings(const Person& who) { return send("PUT", "/api/settings", "{}", who.cookie).status; }
    std::string status(const Person& who) { return get("/api/security/status", who.cookie).body; }
    std::string error_of(const ClientResponse& r) { return r.json()["error"]; }
};

TEST_F(SettingsLock, WithoutAPinEverythingIsOpen) {
    EXPECT_EQ(status(admin), R"({"pinSet":false,"unlocked":true,"lockedOutSeconds":0})");
    EXPECT_NE(put_settings(admin), 423);
    EXPECT_NE(get("/api/audit-log", admin.cookie).status, 423);
    // With no PIN set any text unlocks, and the attempt is still written to the audit log.
    EXPECT_EQ(unlock(admin, "anything"), 204);
    EXPECT_EQ(post("lock", "", admin).status, 204);
    EXPECT_EQ(post("pin/remove", R"({"currentPin":"x"})", admin).status, 204);
    auto recover = post("recover", R"({"recoveryCode":"AAAAA","newPin":"123456"})", admin);
    EXPECT_EQ(recover.body, error_body("bad request: no PIN has been set"));
    // Exactly two rows: locking again and the refused recovery write none, while the unlock and
    // the removal do even though there was no PIN.
    EXPECT_EQ(audit_rows("security"),
              (std::vector<std::string>{"unlock|Unlocked Settings with the publisher PIN||Owner",
                                        "pin.remove|Removed the publisher PIN||Owner"}));
}

TEST_F(SettingsLock, APinLocksTheSettingsWritesAuditLogBackupsAndTheRelayAddressOnly) {
    // Signed in as an admin too but never unlocked in the loop, so a 423 for her comes from the
    // lock and not from her role.
    auto second = add_signed_in("Ada", Role::ADMIN);
    const std::string code = set_pin("open-sesame");
    EXPECT_TRUE(std::regex_match(code, kCodeForm)) << code;
    EXPECT_EQ(audit_rows("security"), std::vector<std::string>{"pin.set|Set the publisher PIN||Owner"});

    struct Case {
        std::string method, path;
        bool locked;
    };
    const std::vector<Case> cases = {
        {"PUT", "/api/settings", true},     {"GET", "/api/audit-log", true},  {"GET", "/api/backups", true},
        {"POST", "/api/backups", true},     {"GET", "/api/settings", false},  {"GET", "/api/users", false},
        {"GET", "/sharing/status", false},  {"PUT", "/api/hub/url", true},    {"POST", "/api/import/csv", true},
        {"GET", "/api/security/status", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto res = call(c.method, c.path, second.cookie);
        // Compares two booleans, so open routes may answer anything but 423; the real status is
        // printed on failure.
        EXPECT_EQ(res.status == 423, c.locked) << res.status;
        if (c.locked) {
            EXPECT_EQ(res.body, kLocked);
        }
        // The one who set the PIN is unlocked already.
        auto mine = call(c.method, c.path, admin.cookie);
        EXPECT_NE(mine.status, 423);
    }
    EXPECT_EQ(status(second), R"({"pinSet":true,"unlocked":false,"lockedOutSeconds":0})");
    EXPECT_EQ(unlock(second, "open-sesame"), 204);
    EXPECT_NE(put_settings(second), 423);
    // Locking ends the caller's own unlock at once, without waiting for the idle time.
    EXPECT_EQ(post("lock", "", second).status, 204);
    EXPECT_EQ(put_settings(second), 423);
    EXPECT_NE(put_settings(admin), 423);  // other people's unlocks stay
}

TEST_F(SettingsLock, WrongPinsCountDownThenLockEveryoneOutForFifteenMinutes) {
    set_pin("open-sesame");
    // The first four wrong tries count down from 4 to 1, the fifth starts the lock-out, and the
    // sixth is turned away by it, with a different text.
    const std::vector<std::string> expected = {
        "bad request: that PIN is wrong (4 tries left)", "bad request: that PIN is wrong (3 tries left)",
        "bad request: that PIN is wrong (2 tries left)", "bad request: that PIN is wrong (1 try left)",
        "bad request: that PIN is wrong - too many wrong tries, so it is locked for 15 minutes",
        "bad request: too many wrong tries - wait 15 minutes and try again"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto res = post("unlock", R"({"pin":"guess-me"})", admin);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(error_of(res), expected[i]);
    }
    // The lock-out stops further tries but does not take away an unlock that is already there: the
    // admin still has the one from setting the PIN.
    EXPECT_EQ(status(admin), R"({"pinSet":true,"unlocked":true,"lockedOutSeconds":900})");
    // During the lock-out the right PIN gets the same answer as a wrong one, so the reply gives no
    // hint about it.
    auto right = post("unlock", R"({"pin":"open-sesame"})", admin);
    EXPECT_EQ(error_of(right), "bad request: too many wrong tries - wait 15 minutes and try again");
    // One second of the 900 is left, which the message rounds up to a minute; one second later, at
    // exactly 900, the right PIN works.
    mono.now += seconds(899);
    EXPECT_EQ(error_of(post("unlock", R"({"pin":"open-sesame"})", admin)),
              "bad request: too many wrong tries - wait 1 minute and try again");
    mono.now += seconds(1);
    EXPECT_EQ(unlock(admin, "open-sesame"), 204);

    auto rows = audit_rows("security");
    // One row for setting the PIN, eight failures and the final unlock. The eight are the five
    // counted tries plus three turned away by the lock-out, two of which had the right PIN: a
    // refused attempt is logged with the same text.
    ASSERT_EQ(rows.size(), 10u);
    for (std::size_t i = 1; i <= 8; ++i) EXPECT_EQ(rows[i], "unlock.failed|A wrong publisher PIN was entered||Owner");
    EXPECT_EQ(rows[9], "unlock|Unlocked Settings with the publisher PIN||Owner");
}

TEST_F(SettingsLock, ParallelTriesAreCheckedOneAtATime) {
    set_pin("open-sesame");
    // Right PINs all unlock and count nothing.
    const auto rights = run_in_parallel(10, [&] { return unlock(admin, "open-sesame"); });
    EXPECT_EQ(count_of(rights, 204), 10);
    EXPECT_EQ(status(admin), R"({"pinSet":true,"unlocked":true,"lockedOutSeconds":0})");

    // Wrong PINs or recovery codes get five checks between them; the rest meet the lock-out.
    struct Case {
        std::string path, body, wrong;
    };
    const std::vector<Case> cases = {
        {"unlock", R"({"pin":"guess-me"})", "bad request: that PIN is wrong"},
        {"recover", R"({"recoveryCode":"AAAAA-AAAAA-AAAAA-AAAAA","newPin":"taken-over"})",
         "bad request: that recovery code is wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto errors = run_in_parallel(20, [&] { return error_of(post(c.path, c.body, admin)); });
        // Compared by prefix because the text goes on with the tries left. The fifth wrong try,
        // which starts the lock-out, still begins with the wrong-secret text, so it counts among
        // the five and the other 15 of 20 get the wait text.
        EXPECT_EQ(count_starting(errors, c.wrong), 5);
        EXPECT_EQ(count_starting(errors, "bad request: too many wrong tries - wait"), 15);
        // Needed between the cases as well: both paths share one count, so without the jump the
        // recovery case would meet the lock-out of the unlock case and get no checks at all.
        mono.now += seconds(900);  // the lock-out ends
    }
    // The original PIN still works, so none of the parallel recoveries managed to set its new one.
    EXPECT_EQ(unlock(admin, "open-sesame"), 204);
}

TEST_F(SettingsLock, AnUnlockEndsAfterNineHundredIdleSeconds) {
    set_pin("open-sesame");
    // Each step stays one second under the limit, counted from the last use: at 899, 1798 and 2697
    // seconds the unlock still holds, though far more than 900 have passed since the PIN was set.
    // The last step waits the full 900 and finds it ended.
    mono.now += seconds(899);
    EXPECT_NE(put_settings(admin), 423);  // renewed from here
    mono.now += seconds(899);
    EXPECT_EQ(status(admin), R"({"pinSet":true,"unlocked":true,"lockedOutSeconds":0})");  // status renews too
    mono.now += seconds(899);
    EXPECT_NE(get("/api/backups", admin.cookie).status, 423);
    mono.now += seconds(900);
    EXPECT_EQ(put_settings(admin), 423);
    EXPECT_EQ(status(admin), R"({"pinSet":true,"unlocked":false,"lockedOutSeconds":0})");
}

TEST_F(SettingsLock, ChangingThePinNeedsTheCurrentOneAndRelocksEveryoneElse) {
    auto second = add_signed_in("Ada", Role::ADMIN);
    set_pin("open-sesame");
    ASSERT_EQ(unlock(second, "open-sesame"), 204);

    // Leaving out currentPin is handled as a wrong PIN and uses up a try.
    auto without = post("pin", R"({"newPin":"new-secret"})", admin);
    EXPECT_EQ(error_of(without), "bad request: that PIN is wrong (4 tries left)");
    // The rule for the new PIN is checked before the current one: both are bad here, and the
    // answer names the rule.
    auto bad_rule = post("pin", R"({"newPin":"short","currentPin":"wrong-pin"})", admin);
    EXPECT_EQ(error_of(bad_rule), "bad request: the PIN must be 6 to 20 characters with no spaces");
    auto changed = post("pin", R"({"newPin":"new-secret","currentPin":"open-sesame"})", admin);
    ASSERT_EQ(changed.status, 200);
    EXPECT_TRUE(std::regex_match(std::string(changed.json()["recoveryCode"]), kCodeForm));

    // The change ends the second admin's unlock but leaves the person who made it unlocked.
    EXPECT_EQ(put_settings(second), 423);
    EXPECT_NE(put_settings(admin), 423);
    EXPECT_EQ(unlock(second, "open-sesame"), 400);
    EXPECT_EQ(unlock(second, "new-secret"), 204);
    // The two refused changes left no row, not even the one that cost a try; the single failure is
    // Ada's unlock with the old PIN.
    EXPECT_EQ(audit_rows("security"),
              (std::vector<std::string>{"pin.set|Set the publisher PIN||Owner",
                                        "unlock|Unlocked Settings with the publisher PIN||Ada",
                                        "pin.change|Changed the publisher PIN||Owner",
                                        "unlock.failed|A wrong publisher PIN was entered||Ada",
                                        "unlock|Unlocked Settings with the publisher PIN||Ada"}));
}

TEST_F(SettingsLock, RecoveryTakesTheCodeInAnyCaseWithoutDashesOnce) {
    auto second = add_signed_in("Ada", Role::ADMIN);
    const std::string code = set_pin("open-sesame");
    std::string lower_bare;
    // std::tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char c : code)
        if (c != '-') lower_bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // Ada recovers without having unlocked anything: the code alone is enough for an admin.
    auto recovered = post("recover", nlohmann::json{{"recoveryCode", lower_bare}, {"newPin", "fresh-start"}}.dump(), second);
    ASSERT_EQ(recovered.status, 200);
    const std::string next = recovered.json()["recoveryCode"];
    EXPECT_TRUE(std::regex_match(next, kCodeForm));
    EXPECT_NE(next, code);
    EXPECT_EQ(put_settings(admin), 423);  // every unlock ended, the recoverer unlocked
    EXPECT_NE(put_settings(second), 423);

    // The first recovery replaced the code, so the old one is now just a wrong code and costs a
    // try.
    auto reused = post("recover", nlohmann::json{{"recoveryCode", code}, {"newPin", "other-pin"}}.dump(), second);
    EXPECT_EQ(error_of(reused), "bad request: that recovery code is wrong (4 tries left)");
    // A wrong code and wrong PINs share one count, which a right PIN resets.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(unlock(admin, "nope-nope"), 400);
    EXPECT_EQ(unlock(admin, "fresh-start"), 204);
    EXPECT_EQ(error_of(post("unlock", R"({"pin":"nope-nope"})", admin)), "bad request: that PIN is wrong (4 tries left)");

    std::string spaced = next;
    // Spaces in place of the dashes are accepted too, and this uses the new code handed out by the
    // first recovery.
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    EXPECT_EQ(post("recover", nlohmann::json{{"recoveryCode", spaced}, {"newPin", "third-pin"}}.dump(), admin).status,
              200);
    auto rows = audit_rows("security");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "pin.recover|Reset the publisher PIN with the recovery code||Ada"), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "pin.recover|Reset the publisher PIN with the recovery code||Owner"),
              1);
}

TEST_F(SettingsLock, RemovingThePinNeedsItAndOpensSettings) {
    auto second = add_signed_in("Ada", Role::ADMIN);
    set_pin("open-sesame");
    auto wrong = post("pin/remove", R"({"currentPin":"not-it"})", admin);
    EXPECT_EQ(error_of(wrong), "bad request: that PIN is wrong (4 tries left)");
    // A failed removal leaves the lock in place for everyone who has not unlocked.
    EXPECT_EQ(put_settings(second), 423);
    EXPECT_EQ(post("pin/remove", R"({"currentPin":"open-sesame"})", admin).status, 204);
    EXPECT_NE(put_settings(second), 423);
    EXPECT_EQ(status(second), R"({"pinSet":false,"unlocked":true,"lockedOutSeconds":0})");
    // The wrong attempt cost a try but has no row here, unlike a wrong PIN sent to the unlock
    // route.
    EXPECT_EQ(audit_rows("security"), (std::vector<std::string>{"pin.set|Set the publisher PIN||Owner",
                                                                "pin.remove|Removed the publisher PIN||Owner"}));
}

TEST_F(SettingsLock, RefusedBodiesAndDatabaseFaultsCountNoTry) {
    set_pin("open-sesame");
    // A body without a pin is refused as a client error before it can count as a guess.
    auto refused = post("unlock", "{}", admin);
    EXPECT_GE(refused.status, 400);
    EXPECT_LT(refused.status, 500);
    {
        // Moving the table away makes the PIN check fail in the database. The inner block gives
        // the connection back to the pool before the next request.
        auto conn = server.db.pool.get();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->exec("ALTER TABLE app_security RENAME TO app_security_away"));
    }
    auto fault = post("unlock", R"({"pin":"guess-me"})", admin);
    EXPECT_EQ(fault.status, 500);
    EXPECT_EQ(fault.body, error_body("internal server error"));
    {
        auto conn = server.db.pool.get();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->exec("ALTER TABLE app_security_away RENAME TO app_security"));
    }
    // Still 4 tries left, so this is the first one counted: neither the refused body nor the fault
    // used any up.
    EXPECT_EQ(error_of(post("unlock", R"({"pin":"guess-me"})", admin)), "bad request: that PIN is wrong (4 tries left)");
    auto rows = audit_rows("security");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "unlock.failed|A wrong publisher PIN was entered||Owner"), 1);
}

}  // namespace
