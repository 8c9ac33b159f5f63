/*
 * Drives GET and PUT of /api/settings over HTTP against a test server and its database. A PUT
 * passes the sign-in and role checks, then the value checks, and then writes the settings and an
 * audit row; the answer is the stored record, equal to the next GET. The tests follow each way out
 * of that path and look at the record and the audit log afterwards, mostly through the fixture's
 * helpers. full_body is the usual starting point, and each case changes a few of its keys.
 */
#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/sessions.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using test::http_get;
using test::http_json;
using Json = nlohmann::ordered_json;

namespace {

// The record of a new database, compared as text and not as parsed JSON. Key order and number
// format therefore count: 15.0 written as 15 would fail.
const std::string kDefaults =
    R"({"venueName":"Tapfold","tagline":"","address":"","phone":"","email":"","currency":"Le",)"
    R"("taxEnabled":false,"taxRate":15.0,"taxLabel":"GST","pricesIncludeTax":true,)"
    R"("serviceChargeEnabled":false,"serviceChargeRate":10.0,"dayCutoff":"06:00",)"
    R"("waitersTakePayment":false,"receiptNote":"Thank you, come again!","usdEnabled":false,)"
    R"("doorFee":0.0,"ownerWhatsapp":""})";

// All eighteen keys, as the web client sends them.
Json full_body() {
    // The venue name, the switches and the last three members differ from kDefaults, so a write
    // that got through by mistake shows up when the two are compared.
    return Json::parse(R"({"venueName":"Lagoon","tagline":"By the sea","address":"Beach Rd","phone":"076",)"
                       R"("email":"hi@lagoon.sl","currency":"Le","taxEnabled":true,"taxRate":15,"taxLabel":"GST",)"
                       R"("pricesIncludeTax":false,"serviceChargeEnabled":true,"serviceChargeRate":10,)"
                       R"("dayCutoff":"05:30","waitersTakePayment":true,"receiptNote":"Thanks","usdEnabled":true,)"
                       R"("doorFee":20000,"ownerWhatsapp":"23276123456"})");
}

// GoogleTest builds a new fixture object for each test, so a test that drops the settings row or
// adds a trigger works on its own server member.
class SettingsApi : public ::testing::Test {
protected:
    test::ClientResponse get() { return http_get(server.url("/api/settings"), {admin}); }
    // Takes the caller explicitly so that a test can send the same body as another user, or as
    // nobody with an empty string.
    test::ClientResponse put(const Json& body, const std::string& who) {
        return http_json("PUT", server.url("/api/settings"), body.dump(), {who});
    }
    test::ClientResponse put(const Json& body) { return put(body, admin); }
    // Counts in the database itself, so the result doesn't depend on any route. The summary is
    // bound as a parameter and must match exactly.
    std::int64_t audit_rows(const std::string& summary) {
        auto conn = server.db.pool.get();
        return (*conn)->query_int("SELECT count(*) FROM audit_log WHERE summary = ?1", summary).value();
    }
    // Returns void because ASSERT_TRUE leaves the function it stands in with a plain return. A
    // failure here ends only this helper; the calling test goes on and is still marked as failed.
    void sql(const std::string& text) {
        auto conn = server.db.pool.get();
        ASSERT_TRUE((*conn)->exec(text));
    }

    // Must stay declared before admin: members are initialised in order of declaration, and
    // admin's initialiser uses the server's database pool.
    test::TestServer server;
    std::string admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");
};

// Reading needs a session but no particular role. The request without one gets 401, and each
// listed role gets the complete record, not a shortened one.
TEST_F(SettingsApi, EverySignedInRoleReadsTheWholeRecord) {
    EXPECT_EQ(http_get(server.url("/api/settings")).status, 401);
    for (std::string role : {"ADMIN", "MANAGER", "CASHIER", "WAITER", "BARTENDER", "KITCHEN"}) {
        SCOPED_TRACE(role);
        auto res = http_get(server.url("/api/settings"), {test::add_signed_in_user(server.db.pool, "u-" + role, role)});
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(res.body, kDefaults);
    }
}

// The changes are merged over full_body. The message is stored without the "bad request: " prefix,
// which the test adds when it compares.
struct SettingsRefusal {
    std::string what;
    Json changes;
    std::string message;
};

// Rows with two bad values fix the order of the checks: venue name, currency, rates, cut-off, gate
// fee, WhatsApp number. Moving a check changes which message the user sees and fails here.
TEST_F(SettingsApi, RefusalsAnswerTheFirstFailingCheckAndChangeNothing) {
    const std::string whatsapp = "give the owner's WhatsApp number with the country code, e.g. 23276123456";
    const std::string rates = "tax and service charge must be between 0 and 100 percent";
    const std::string cutoff = "the day cut-off must look like 06:00";
    const std::string fee = "the gate fee doesn't look right";
    // The limits are probed just outside: 100.5 percent and a fee of 100'000'000.5. For WhatsApp
    // only digits count, so "+232 76 12" leaves 2327612, which is seven and too few, and the
    // spaced number leaves sixteen, which is too many.
    const std::vector<SettingsRefusal> cases = {
        {"venue name of spaces", {{"venueName", "   "}}, "the venue name is required"},
        {"venue name before currency", {{"venueName", ""}, {"currency", ""}}, "the venue name is required"},
        {"currency of blanks", {{"currency", " \t"}}, "the currency symbol is required"},
        {"currency before rates", {{"currency", ""}, {"taxRate", 101}}, "the currency symbol is required"},
        {"tax over 100", {{"taxRate", 100.5}}, rates},
        {"service below 0", {{"serviceChargeRate", -1}}, rates},
        {"rates before cut-off", {{"taxRate", -0.5}, {"dayCutoff", "late"}}, rates},
        {"cut-off with a dot", {{"dayCutoff", "7.30"}}, cutoff},
        {"cut-off 24:00", {{"dayCutoff", "24:00"}}, cutoff},
        {"cut-off with seconds", {{"dayCutoff", "07:30:00"}}, cutoff},
        {"cut-off with a one-digit hour", {{"dayCutoff", "7:30"}}, cutoff},
        {"cut-off minute 60", {{"dayCutoff", "07:60"}}, cutoff},
        {"cut-off before gate fee", {{"dayCutoff", ""}, {"doorFee", -1}}, cutoff},
        {"gate fee over the top", {{"doorFee", 100'000'000.5}}, fee},
        {"negative gate fee", {{"doorFee", -1}}, fee},
        {"gate fee before WhatsApp", {{"doorFee", -1}, {"ownerWhatsapp", "1"}}, fee},
        {"seven digits", {{"ownerWhatsapp", "+232 76 12"}}, whatsapp},
        {"sixteen digits", {{"ownerWhatsapp", "1234 5678 9012 3456"}}, whatsapp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto body = full_body();
        // Replaces the keys named in the changes and keeps the rest of the valid body, so only the
        // changed values can cause the refusal.
        body.update(c.changes);
        auto res = put(body);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.json()["error"], "bad request: " + c.message);
    }
    // One look after the loop is enough, because a write by any of the cases would still show in
    // the record or in the audit count.
    EXPECT_EQ(get().body, kDefaults);
    EXPECT_EQ(audit_rows("Updated the venue settings"), 0);
}

// The changes are merged in first and the keys in left_out are erased afterwards. The stored
// member lists only what a case is about, not the whole answer.
struct Accepted {
    std::string what;
    Json changes;
    std::vector<std::string> left_out;
    Json stored;  // the members of the answer to compare
};

// The cases share one database and run in order. Each body starts from full_body again, so what an
// earlier case stored is overwritten and doesn't leak into the next.
TEST_F(SettingsApi, AcceptedBodiesAreStoredNormalisedAndAnsweredAsTheNextGet) {
    // Normalising happens before storing: "+232 (76) 123-456" becomes 23276123456, and "none" has
    // no digits, so it clears the number instead of being refused. A blank tax label falls back to
    // GST. In the last case absent keys don't keep their stored values but are reset; taxRate goes
    // from 15 to 0.0.
    const std::vector<Accepted> cases = {
        {"the web client's full body", Json::object(), {}, full_body()},
        {"texts trimmed of Unicode white space",
         {{"venueName", "\u00a0 Lagoon Lounge \u3000"}, {"tagline", " by the sea\n"}, {"address", "\t12 Beach Rd "},
          {"phone", " 076 "}, {"email", " a@b.sl "}, {"currency", " Le "}, {"receiptNote", "\u2003Thanks\u2003"}},
         {},
         {{"venueName", "Lagoon Lounge"}, {"tagline", "by the sea"}, {"address", "12 Beach Rd"}, {"phone", "076"},
          {"email", "a@b.sl"}, {"currency", "Le"}, {"receiptNote", "Thanks"}}},
        {"a blank tax label is GST", {{"taxLabel", "  "}}, {}, {{"taxLabel", "GST"}}},
        {"a padded tax label", {{"taxLabel", " VAT "}}, {}, {{"taxLabel", "VAT"}}},
        {"a padded cut-off", {{"dayCutoff", " 07:30 "}}, {}, {{"dayCutoff", "07:30"}}},
        {"the bounds", {{"taxRate", 100}, {"serviceChargeRate", 0}, {"doorFee", 100'000'000}, {"dayCutoff", "23:59"}},
         {},
         {{"taxRate", 100.0}, {"serviceChargeRate", 0.0}, {"doorFee", 100'000'000.0}, {"dayCutoff", "23:59"}}},
        {"a WhatsApp number written with signs", {{"ownerWhatsapp", "+232 (76) 123-456"}}, {},
         {{"ownerWhatsapp", "23276123456"}}},
        {"fifteen digits", {{"ownerWhatsapp", "123456789012345"}}, {}, {{"ownerWhatsapp", "123456789012345"}}},
        {"a WhatsApp text without digits removes the number", {{"ownerWhatsapp", "none"}}, {}, {{"ownerWhatsapp", ""}}},
        {"an unknown key is ignored", {{"colour", "red"}}, {}, {{"venueName", "Lagoon"}}},
        {"absent keys write their defaults",
         Json::object(),
         {"tagline", "address", "phone", "email", "taxEnabled", "taxRate", "taxLabel", "pricesIncludeTax",
          "serviceChargeEnabled", "serviceChargeRate", "waitersTakePayment", "receiptNote"},
         {{"tagline", ""}, {"address", ""}, {"phone", ""}, {"email", ""}, {"taxEnabled", false}, {"taxRate", 0.0},
          {"taxLabel", "GST"}, {"pricesIncludeTax", true}, {"serviceChargeEnabled", false},
          {"serviceChargeRate", 0.0}, {"waitersTakePayment", false}, {"receiptNote", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto body = full_body();
        body.update(c.changes);
        for (const auto& k : c.left_out) body.erase(k);
        auto res = put(body);
        ASSERT_EQ(res.status, 200) << res.body;
        auto answer = res.json();
        // Goes through the expected members only. Numbers compare by value, so the 15 of full_body
        // equals the 15.0 of the answer.
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it) EXPECT_EQ(answer[it.key()], it.value()) << it.key();
        // The PUT's answer must equal a fresh GET byte for byte, so a client can use it without
        // reading again.
        EXPECT_EQ(res.body, get().body);
    }
    // Eleven accepted bodies leave eleven rows: one for each successful PUT, never one for each
    // changed member.
    EXPECT_EQ(audit_rows("Updated the venue settings"), static_cast<std::int64_t>(cases.size()));
}

// These members differ from the others, which fall back to a default when absent. A client that
// doesn't know them can save the form without wiping them.
TEST_F(SettingsApi, TheLastThreeKeepTheirStoredValueWhenAbsentOrNull) {
    // Stores values unlike the defaults first. Otherwise a kept value and a reset one would look
    // the same: usdEnabled would be false either way.
    ASSERT_EQ(put(full_body()).status, 200);
    auto absent = full_body();
    for (auto k : {"usdEnabled", "doorFee", "ownerWhatsapp"}) absent.erase(k);
    auto nulls = full_body();
    for (auto k : {"usdEnabled", "doorFee", "ownerWhatsapp"}) nulls[k] = nullptr;
    // Leaving a key out and sending null must have the same effect, so both bodies face the same
    // expectations.
    for (const auto& body : {absent, nulls}) {
        auto res = put(body);
        ASSERT_EQ(res.status, 200);
        auto j = res.json();
        EXPECT_EQ(j["usdEnabled"], true);
        EXPECT_EQ(j["doorFee"], 20000.0);
        EXPECT_EQ(j["ownerWhatsapp"], "23276123456");
    }
}

TEST_F(SettingsApi, ASuccessfulPutWritesOneAuditRowOfTheCaller) {
    ASSERT_EQ(put(full_body()).status, 200);
    auto conn = server.db.pool.get();
    // The query has no WHERE clause, so it sees any row in the log. In SQLite, entity_id IS NULL
    // yields 1 when it is null; the settings are a single record and the row names no entity.
    auto st = (*conn)->prepare("SELECT area, action, summary, entity_id IS NULL, user_name FROM audit_log");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(st->text(0), "settings");
    EXPECT_EQ(st->text(1), "update");
    EXPECT_EQ(st->text(2), "Updated the venue settings");
    EXPECT_EQ(st->int64(3), 1);
    EXPECT_EQ(st->text(4), "Ama");
    // A second step that finds no row proves that the PUT wrote exactly one.
    EXPECT_FALSE(st->step().value());
}

// No session gives 401, and a signed-in manager gives 403. The body is valid in both requests, so
// only the caller can be the reason for the refusal.
TEST_F(SettingsApi, OnlyAnAdminMayChangeThem) {
    const auto manager = test::add_signed_in_user(server.db.pool, "Mo", "MANAGER");
    EXPECT_EQ(put(full_body(), "").status, 401);
    EXPECT_EQ(put(full_body(), manager).status, 403);
    EXPECT_EQ(get().body, kDefaults);
}

// RAISE(ABORT) undoes only the statement that fired the trigger. What an earlier statement changed
// goes away only if both run in one transaction that is rolled back, and that is what the final
// GET checks.
TEST_F(SettingsApi, AFailedWriteLeavesEveryColumnAndNoAuditRow) {
    // The second statement is refused after the first one ran.
    sql("CREATE TRIGGER refuse_rename BEFORE UPDATE OF venue_name ON app_settings "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Has to exist before the PUT in order to catch what the request logs.
    test::LogCapture log("tapfold_lib::error");
    auto res = put(full_body());
    EXPECT_EQ(res.status, 500);
    // The client gets only a general message. The database's own text, "refused", goes to the log,
    // and exactly once.
    EXPECT_EQ(res.json()["error"], "internal server error");
    EXPECT_EQ(log.count("refused"), 1u) << log.dump();
    EXPECT_EQ(get().body, kDefaults);
    EXPECT_EQ(audit_rows("Updated the venue settings"), 0);
}

// The single settings row is expected to exist. Without it a GET doesn't fall back to defaults,
// and a PUT fails as well and leaves no audit row.
TEST_F(SettingsApi, WithoutTheSettingsRowBothRoutesAnswer500) {
    sql("DELETE FROM app_settings");
    EXPECT_EQ(get().status, 500);
    EXPECT_EQ(put(full_body()).status, 500);
    EXPECT_EQ(audit_rows("Updated the venue settings"), 0);
}

}  // namespace
