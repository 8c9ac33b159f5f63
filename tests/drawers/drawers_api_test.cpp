// Opening, reading and cashing up drawers through the real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/auth_fixture.hpp"
#include "drawer_rows.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

using Json = nlohmann::ordered_json;
using server::Role;

// Opens, reads and cashes up drawers over the HTTP API, then checks the answers against the rows
// and audit lines left in the server's database. The fixture signs in a manager, a cashier and a
// waiter beside the owner, and small helpers send the requests with a chosen person's cookie.
// State the API can't easily produce, such as a drawer from an earlier day, is written straight
// into the same database through the rows member. The refusal tests run tables of bad requests
// against one shared state, so they rely on each request leaving that state as it was.
class DrawersApi : public AuthTest {
protected:
    void SetUp() override {
        admin = owner().cookie;
        mo = add_signed_in("Mo", Role::MANAGER);
        cy = add_signed_in("Cy", Role::CASHIER);
        wendy = add_signed_in("Wendy", Role::WAITER);
    }

    ClientResponse open(const Json& body, const std::string& cookie) {
        return send("POST", "/api/shifts", body.dump(), cookie);
    }
    ClientResponse close(std::int64_t id, const Json& body, const std::string& cookie) {
        return send("POST", "/api/shifts/" + std::to_string(id) + "/close", body.dump(), cookie);
    }
    ClientResponse drawer(std::int64_t id, const std::string& cookie) {
        return get("/api/shifts/" + std::to_string(id), cookie);
    }
    // Builds the approval object a cashier sends with a request: the approver's id and real PIN.
    // Passing the waiter gives a correct PIN from someone who may not approve.
    Json pin_of(const Person& p) { return {{"userId", p.id}, {"pin", p.pin}}; }
    // For tests that need an open drawer as their starting point. It throws because ASSERT macros
    // can't be used in a function that returns a value, and going on without a real id would only
    // blur the failure.
    std::int64_t opened(const Json& body, const std::string& cookie) {
        auto res = open(body, cookie);
        if (res.status != 200) throw std::runtime_error("opening answered " + res.body);
        return res.json()["id"];
    }
    std::string column(const std::string& sql, std::int64_t id) { return rows.text(sql, id); }

    // Built before SetUp runs, so the sign-ins there already happen under the fixed time. Expected
    // business days, such as kTonight, depend on it.
    FakeWallClock clock{tonight_at_nine()};
    // Uses the server's own connection, so rows written here are seen by the next request, but
    // they skip the API's checks and its audit log.
    DrawerRows rows{server.db.conn()};
    std::string admin;
    Person mo, cy, wendy;
};

// The bodies in the table often break two rules at once, and the expected answer shows which rule
// is checked first. Changing the order of the checks in the server breaks this test even if each
// check still works.
TEST_F(DrawersApi, OpeningRefusesInItsOrderAndLeavesNothingBehind) {
    const auto cook = add_user("Cook", Role::KITCHEN, "5555");
    const auto old = add_user("Old", Role::CASHIER, "5555", false, false);
    const auto di = rows.person("Di");
    // Di's drawer goes in directly, so it leaves no audit row. The counts after the loop depend on
    // that.
    rows.drawer(di);
    const auto store = rows.number("SELECT id FROM stock_locations WHERE kind = 'STORE'");
    const auto kitchen = rows.number("SELECT id FROM stock_locations WHERE kind = 'KITCHEN'");
    // Of the right kind but not active, so it can be refused only for being shut.
    const auto shut_bar = rows.sql("INSERT INTO stock_locations (name, kind, active) VALUES ('Shut Bar', 'BAR', 0)");
    const auto bar = rows.number("SELECT id FROM stock_locations WHERE name = 'Bar'");

    struct Case {
        std::string what;
        std::string caller;
        Json body;
        std::string refusal;
    };
    // refusal_text gives the bare message for an ordinary refusal, but the status and the whole
    // body for a 403 or 404, so the expected text differs in form.
    const std::string forbidden = "status 403: " + error_body("forbidden");
    // The order shown is float, dollar float, whose drawer, the person, a drawer already open, the
    // bar, the approval, the rate, then whether dollars are on. For example, -1 with the cook as
    // holder answers about the float, not "forbidden". In the last case 0.005 rounds up to a cent,
    // so it does need dollars.
    const std::vector<Case> cases = {
        {"a float above the top", mo.cookie, {{"openingFloat", 100000000.01}}, "the float doesn't look right"},
        {"a negative float before whose drawer", cy.cookie, {{"openingFloat", -1}, {"userId", cook}},
         "the float doesn't look right"},
        {"a dollar float above the top", mo.cookie, {{"openingFloat", 0}, {"openingFloatUsd", 10000000.01}},
         "the dollar float doesn't look right"},
        {"a cashier for someone else, with a manager's PIN", cy.cookie,
         {{"openingFloat", 0}, {"userId", wendy.id}, {"approval", pin_of(mo)}}, forbidden},
        {"a cashier for someone else who could never hold one", cy.cookie, {{"openingFloat", 0}, {"userId", cook}},
         forbidden},
        {"nobody", mo.cookie, {{"openingFloat", 0}, {"userId", 999}}, "choose someone on the staff"},
        {"someone no longer on the staff", mo.cookie, {{"openingFloat", 0}, {"userId", old}}, "choose someone on the staff"},
        {"the kitchen", mo.cookie, {{"openingFloat", 0}, {"userId", cook}}, "the kitchen doesn't take money"},
        {"a second drawer, before the bar", mo.cookie, {{"openingFloat", 0}, {"userId", di}, {"barId", store}},
         "Di already has a drawer open"},
        {"a store for a bar", mo.cookie, {{"openingFloat", 0}, {"barId", store}}, "choose one of the bars"},
        {"a kitchen for a bar", mo.cookie, {{"openingFloat", 0}, {"barId", kitchen}}, "choose one of the bars"},
        {"a bar that is shut", mo.cookie, {{"openingFloat", 0}, {"barId", shut_bar}}, "choose one of the bars"},
        {"no such bar, before the approval", cy.cookie, {{"openingFloat", 0}, {"barId", 999}}, "choose one of the bars"},
        {"a cashier without a PIN", cy.cookie, {{"openingFloat", 0}, {"barId", bar}},
         "a manager must approve this with their PIN"},
        {"a cashier with a waiter's PIN", cy.cookie, {{"openingFloat", 0}, {"approval", pin_of(wendy)}},
         "that manager PIN isn't right"},
        {"a rate of 0", mo.cookie, {{"openingFloat", 0}, {"rate", 0}}, "the dollar rate doesn't look right"},
        {"a rate above the top", mo.cookie, {{"openingFloat", 0}, {"rate", 1000000.01}}, "the dollar rate doesn't look right"},
        {"dollars while they are off, with a rate", mo.cookie, {{"openingFloat", 0}, {"openingFloatUsd", 0.005}, {"rate", 25}},
         "dollars aren't switched on in Settings"},
    };
    // Each case must be refused for the later ones to mean anything: if one of Mo's requests
    // opened a drawer, his next ones would answer that he already has one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(open(c.body, c.caller)), c.refusal);
    }
    // The one drawer is Di's, from the setup above.
    EXPECT_EQ(count("SELECT count(*) FROM shifts"), 1);
    // The last case carried a valid rate of 25, so this also shows that a rate isn't kept when the
    // opening itself is refused.
    EXPECT_EQ(count("SELECT count(*) FROM exchange_rates"), 0);
    EXPECT_THAT(audit_rows("shifts"), ::testing::IsEmpty());
    EXPECT_THAT(audit_rows("money"), ::testing::IsEmpty());

    // Malformed bodies get 422: the float is required, and a number sent as text isn't converted.
    EXPECT_EQ(open(Json{{"userId", mo.id}}, mo.cookie).status, 422);
    EXPECT_EQ(open(Json{{"openingFloat", "500"}}, mo.cookie).status, 422);
    EXPECT_EQ(open(Json{{"openingFloat", 0}}, "").status, 401);
}

// The bar is checked before the approval, so a request that is bound to fail never gets as far as
// testing the PIN.
TEST_F(DrawersApi, AWrongPinIsNotSpentWhereNoManagerCouldHelp) {
    // Six tries would block the address if each one tested the PIN.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(refusal_text(open({{"openingFloat", 0}, {"barId", 999}, {"approval", {{"userId", mo.id}, {"pin", "0000"}}}},
                               cy.cookie)),
                  "choose one of the bars");
    // The right PIN from the same address still works, which it would not if the six wrong ones
    // had been counted.
    EXPECT_EQ(open({{"openingFloat", 0}, {"approval", pin_of(mo)}}, cy.cookie).status, 200);
}

TEST_F(DrawersApi, ACashierOpensTheirOwnDrawerWithAManagersPin) {
    // No userId means the caller's own drawer. Dollars are off here, yet a rate alone is accepted;
    // only a dollar float needs them on.
    auto res = open({{"openingFloat", 50000}, {"approval", pin_of(mo)}, {"rate", 25.5}}, cy.cookie);
    ASSERT_EQ(res.status, 200) << res.body;
    const auto shift = res.json();
    const std::int64_t id = shift["id"];
    EXPECT_EQ(shift["userId"], cy.id);
    EXPECT_EQ(shift["userName"], "Cy");
    EXPECT_EQ(shift["role"], "CASHIER");
    EXPECT_EQ(shift["businessDay"], kTonight);
    EXPECT_EQ(shift["status"], "OPEN");
    // The approver counts as the opener, in the answer and in the stored row, even though Cy sent
    // the request.
    EXPECT_EQ(shift["openedBy"], "Mo");
    // The first method is CASH. Nothing has been taken yet, so the expected cash is just the
    // float.
    EXPECT_EQ(shift["methods"][0]["expected"], 50000);
    EXPECT_EQ(column("SELECT opened_by FROM shifts WHERE id = ?1", id), std::to_string(mo.id));
    // The night's rate is the manager's, though the cashier asked.
    EXPECT_EQ(rows.text("SELECT rate || ' ' || set_by FROM exchange_rates WHERE business_day = ?1", kTonight),
              "25.5 " + std::to_string(mo.id));
    // An audit row reads action, summary, drawer id and the person signed in. Cy is the one signed
    // in, while the summary names Mo as the approver.
    EXPECT_EQ(audit_rows("shifts"),
              std::vector<std::string>{"open|Opened Cy's drawer with a float of 50000 (by Mo)|" + std::to_string(id) + "|Cy"});
    // The rate belongs to a day and not to a drawer, so the id between the bars is empty.
    EXPECT_EQ(audit_rows("money"), std::vector<std::string>{"rate|Dollar rate for 2025-03-01 set to 25.5||Cy"});
    EXPECT_EQ(get("/api/shifts/current", cy.cookie).body, res.body);
}

TEST_F(DrawersApi, AManagerOpensAnyonesDrawerAndTheAuditSaysWhere) {
    // Needed by the first case, which opens with $20.
    rows.sql("UPDATE app_settings SET usd_enabled = 1");
    const auto bar = rows.number("SELECT id FROM stock_locations WHERE name = 'Bar'");
    struct Case {
        std::string what;
        Json body;
        std::string summary;  // after "Opened "
        std::string stored;   // opening_float | opening_float_usd | bar_id | is_door
    };
    // Each case uses a different holder, since a person can have only one open drawer. The gate
    // replaces the bar in the audit wording only; the bar id is still stored. 100.006 is kept as
    // 100.01, and a float of exactly 100000000 is accepted where a cent more is refused.
    const std::vector<Case> cases = {
        {"the gate wins over the bar",
         {{"userId", wendy.id}, {"openingFloat", 12.5}, {"barId", bar}, {"isDoor", true}, {"openingFloatUsd", 20}},
         "Wendy's drawer at the gate with a float of 12.5 and $20 (by Mo)", "12.5|20.0|" + std::to_string(bar) + "|1"},
        {"a bar, cents rounded, a manager's approval not looked at",
         {{"userId", cy.id}, {"openingFloat", 100.006}, {"barId", bar}, {"approval", {{"userId", 999}, {"pin", "0"}}}},
         "Cy's drawer at Bar with a float of 100.01 (by Mo)", "100.01|0.0|" + std::to_string(bar) + "|0"},
        {"only a float: one's own drawer", {{"openingFloat", 100000000}},
         "Mo's drawer with a float of 100000000 (by Mo)", "100000000.0|0.0||0"},
    };
    std::vector<std::int64_t> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto id = ids.emplace_back(opened(c.body, mo.cookie));
        // Without ifnull, a drawer with no bar would turn the whole joined text into NULL. SQLite
        // writes whole reals with ".0", while the audit summary drops it.
        EXPECT_EQ(column("SELECT opening_float || '|' || opening_float_usd || '|' || ifnull(bar_id, '') || '|' || is_door "
                         "|| '|' || opened_by FROM shifts WHERE id = ?1",
                         id),
                  c.stored + "|" + std::to_string(mo.id));
        EXPECT_EQ(audit_rows("shifts").back(), "open|Opened " + c.summary + "|" + std::to_string(id) + "|Mo");
    }
    const auto gate = drawer(ids.front(), mo.cookie).json();
    EXPECT_EQ(gate["barName"], "Bar");
    EXPECT_EQ(gate["isDoor"], true);
    // The dollar line is fifth and is there because dollars are on. Comparing the dumped text also
    // fixes the order of the keys, which ordered_json keeps.
    EXPECT_EQ(gate["methods"][4].dump(),
              R"({"method":"CASH_USD","currency":"USD","takings":0.0,"payments":0,"expected":20.0,"counted":null,"difference":null})");
}

TEST_F(DrawersApi, TinyAndSignedZeroFloatsAreStoredAsZero) {
    // Dollars are off, but 0.004 rounds to nothing and needs no dollars.
    auto res = send("POST", "/api/shifts", R"({"openingFloat": -0.0, "openingFloatUsd": 0.004})", admin);
    ASSERT_EQ(res.status, 200) << res.body;
    // Checked as text because -0.0 equals 0.0 as a number, so a numeric comparison would miss a
    // stray minus sign.
    EXPECT_THAT(res.body, ::testing::HasSubstr(R"("openingFloat":0.0,)"));
    EXPECT_THAT(res.body, ::testing::HasSubstr(R"("openingFloatUsd":0.0,)"));
    const auto id = res.json()["id"].get<std::int64_t>();
    EXPECT_EQ(column("SELECT opening_float || ' ' || opening_float_usd FROM shifts WHERE id = ?1", id), "0.0 0.0");
    EXPECT_EQ(audit_rows("shifts").back(),
              "open|Opened Owner's drawer with a float of 0 (by Owner)|" + std::to_string(id) + "|Owner");

    // The body may be an array in the order of its keys.
    auto listed = send("POST", "/api/shifts", "[" + std::to_string(cy.id) + ", 75]", admin);
    ASSERT_EQ(listed.status, 200) << listed.body;
    // The array holds userId and then openingFloat. It names Cy because the owner already has a
    // drawer open from the request above.
    EXPECT_EQ(listed.json()["userName"], "Cy");
    EXPECT_EQ(listed.json()["openingFloat"], 75);
}

TEST_F(DrawersApi, OneOpenDrawerAPersonUntilItIsCashedUp) {
    const auto first = opened({{"userId", cy.id}, {"openingFloat", 0}}, mo.cookie);
    // Neither a manager nor the owner can get round the limit.
    for (const auto& who : {mo.cookie, admin})
        EXPECT_EQ(refusal_text(open({{"userId", cy.id}, {"openingFloat", 0}}, who)), "Cy already has a drawer open");
    EXPECT_EQ(refusal_text(open({{"openingFloat", 0}, {"approval", pin_of(mo)}}, cy.cookie)), "Cy already has a drawer open");
    // With no card payments and dollars off, counting the cash is enough to close.
    ASSERT_EQ(close(first, {{"counts", {{"CASH", 0}}}}, mo.cookie).status, 200);
    const auto second = opened({{"openingFloat", 0}, {"approval", pin_of(mo)}}, cy.cookie);
    EXPECT_NE(second, first);
    EXPECT_EQ(get("/api/shifts/current", cy.cookie).json()["id"], second);
    // The holder can still read a drawer after it is closed, though it is no longer the current
    // one.
    EXPECT_EQ(drawer(first, cy.cookie).json()["status"], "CLOSED");
}

TEST_F(DrawersApi, WhoSeesWhichDrawer) {
    const auto cook = cookie_from(sign_in(add_user("Cook", Role::KITCHEN, "4321"), "4321"));
    EXPECT_EQ(get("/api/shifts/current", wendy.cookie).body, "null");
    const auto cys = opened({{"userId", cy.id}, {"openingFloat", 10}}, mo.cookie);

    EXPECT_EQ(drawer(cys, cy.cookie).status, 200);
    // A drawer that exists but belongs to someone else answers 403, and an id not yet used answers
    // 404, to the same waiter.
    auto other = drawer(cys, wendy.cookie);
    EXPECT_EQ(other.status, 403);
    EXPECT_EQ(other.body, error_body("forbidden"));
    auto missing = drawer(cys + 1, wendy.cookie);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, error_body("not found"));
    // An id that isn't a number is a bad request, not a missing drawer.
    EXPECT_EQ(get("/api/shifts/x1", wendy.cookie).status, 400);

    EXPECT_EQ(drawer(cys, mo.cookie).body, drawer(cys, cy.cookie).body);
    ASSERT_EQ(close(cys, {{"counts", {{"CASH", 10}}}}, mo.cookie).status, 200);
    EXPECT_EQ(drawer(cys, mo.cookie).json()["status"], "CLOSED");
    EXPECT_EQ(drawer(cys, admin).status, 200);
    EXPECT_EQ(get("/api/shifts/current", cy.cookie).body, "null");

    // Kitchen staff are turned away by role, whether or not a drawer is named. The first element
    // is spelled as std::string so that both elements of the list have one type.
    for (const std::string& path : {std::string("/api/shifts/current"), "/api/shifts/" + std::to_string(cys)})
        EXPECT_EQ(get(path, cook).status, 403) << path;
    EXPECT_EQ(get("/api/shifts/day", wendy.cookie).status, 403);
    EXPECT_EQ(get("/api/shifts/day", cy.cookie).status, 403);
    EXPECT_EQ(get("/api/shifts/current").status, 401);
}

TEST_F(DrawersApi, ADaysDrawersForManagers) {
    // Left open from two days before tonight, so it should appear on every later day asked for,
    // until someone closes it.
    const auto old_open = rows.drawer(rows.person("Ada"), "2025-02-27");
    const auto yesterday = rows.drawer(rows.person("Bo"), "2025-02-28");
    // Closed by SQL, with no counts. A closed drawer is listed only under its own business day.
    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", yesterday);
    const auto tonight = opened({{"userId", cy.id}, {"openingFloat", 0}}, mo.cookie);

    // Turns the answer into ids in the order received, so the order is tested too. A failed
    // request comes back as its status and body, which makes a mismatch readable.
    const auto ids = [&](const std::string& query) {
        auto res = get("/api/shifts/day" + query, mo.cookie);
        if (res.status != 200) return "status " + std::to_string(res.status) + ": " + res.body;
        std::string out;
        for (const auto& s : res.json()) out += std::to_string(s["id"].get<std::int64_t>()) + " ";
        return out;
    };
    const auto list = [](std::initializer_list<std::int64_t> v) {
        std::string out;
        for (auto id : v) out += std::to_string(id) + " ";
        return out;
    };
    // Without a day the list is for tonight. Ada's older drawer is still open, so it comes first;
    // Bo's is closed and left out.
    EXPECT_EQ(ids(""), list({old_open, tonight}));
    // Tonight's drawer is open too, but it began after the day asked for, so it doesn't appear.
    EXPECT_EQ(ids("?day=2025-02-28"), list({old_open, yesterday}));
    EXPECT_EQ(ids("?day=%202025-02-28%20"), list({old_open, yesterday}));
    EXPECT_EQ(ids("?day=2025-01-01"), "");
    EXPECT_EQ(get("/api/shifts/day?day=2025-01-01", admin).body, "[]");
    // An empty day is refused and not read as tonight, and 2025-02-30 is refused though its form
    // is right.
    for (const std::string bad : {"?day=", "?day=2025-3-1", "?day=tonight", "?day=2025-02-30"})
        EXPECT_EQ(refusal_text(get("/api/shifts/day" + bad, mo.cookie)), "the day must be a date (YYYY-MM-DD)") << bad;
    // Each drawer reads as it does on its own.
    EXPECT_EQ(get("/api/shifts/day", mo.cookie).json()[1].dump(), drawer(tonight, mo.cookie).body);
}

TEST_F(DrawersApi, CashUpRefusesInItsOrderAndTheDrawerStaysOpen) {
    rows.sql("UPDATE app_settings SET usd_enabled = 1");
    const auto id = opened({{"userId", cy.id}, {"openingFloat", 500}, {"openingFloatUsd", 50}}, mo.cookie);
    // A card payment makes the card slips something that must be counted.
    rows.payment_into(id, rows.bill(), {.method = "CARD", .amount = 12000});
    // Exactly what the drawer expects, so a case using it can't be refused over its counts.
    const Json all_counted = {{"CASH", 500}, {"CARD", 12000}, {"CASH_USD", 50}};

    struct Case {
        std::string what;
        std::string caller;
        std::int64_t drawer;
        Json body;
        std::string refusal;
    };
    // The cash is asked for first, then the card slips, then the dollars, and the approval comes
    // after the counts. A count of -0.01 with no card slips answers about the negative amount. The
    // waiter gets 404 for a missing drawer, where an existing one gives her 403.
    const std::vector<Case> cases = {
        {"someone else's drawer", wendy.cookie, id, {{"counts", all_counted}}, "status 403: " + error_body("forbidden")},
        {"no such drawer", wendy.cookie, id + 1, {{"counts", all_counted}}, "status 404: " + error_body("not found")},
        {"nothing counted", mo.cookie, id, {{"counts", Json::object()}}, "count the cash too"},
        {"a code in lower case", mo.cookie, id, {{"counts", {{"CASH", 100}, {"cash", 5}}}},
         "unknown payment method in the count"},
        {"a negative count", mo.cookie, id, {{"counts", {{"CASH", -0.01}}}}, "a count can't be negative"},
        {"no card slips", mo.cookie, id, {{"counts", {{"CASH", 500}}}}, "count the card slips too"},
        {"no dollars", mo.cookie, id, {{"counts", {{"CASH", 500}, {"CARD", 12000}}}}, "count the dollars too"},
        {"counts before the approval", cy.cookie, id, {{"counts", {{"CASH", 500}}}}, "count the card slips too"},
        {"one's own drawer without a PIN", cy.cookie, id, {{"counts", all_counted}},
         "a manager must approve this with their PIN"},
        {"one's own drawer with a waiter's PIN", cy.cookie, id, {{"counts", all_counted}, {"approval", pin_of(wendy)}},
         "that manager PIN isn't right"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(close(c.drawer, c.body, c.caller)), c.refusal);
    }
    for (const std::string body : {R"({"note": "x"})", R"({"counts": "all"})", R"({"counts": {"CASH": "5"}})",
                                   R"({"counts": {"CASH": null}})"})
        EXPECT_EQ(send("POST", "/api/shifts/" + std::to_string(id) + "/close", body, mo.cookie).status, 422) << body;

    EXPECT_EQ(column("SELECT status FROM shifts WHERE id = ?1", id), "OPEN");
    // Dollar counts have a table of their own, so both must be empty.
    EXPECT_EQ(count("SELECT count(*) FROM cash_counts") + count("SELECT count(*) FROM cash_counts_usd"), 0);
    // The single row is the opening; refused cash-ups aren't audited here.
    EXPECT_EQ(audit_rows("shifts").size(), 1u);
}

TEST_F(DrawersApi, ACashUpStoresEveryLineClosesOnceAndSaysHowItWent) {
    rows.sql("UPDATE app_settings SET usd_enabled = 1");
    const auto id = opened({{"userId", cy.id}, {"openingFloat", 2000}, {"openingFloatUsd", 20}}, mo.cookie);
    rows.payment_into(id, rows.bill(), {.method = "CARD", .amount = 12000});
    // The note is trimmed first and then cut to 300 characters, leaving 200 x and 100 y. Cutting
    // first would spend two places on the leading space and tab and leave only 98 y.
    const std::string long_note = " \t" + std::string(200, 'x') + std::string(200, 'y') + "  ";

    auto res = close(id, {{"counts", {{"CASH", 500}, {"CARD", 12000}, {"CASH_USD", 22}}}, {"note", long_note},
                          {"approval", pin_of(mo)}},
                     cy.cookie);
    ASSERT_EQ(res.status, 200) << res.body;
    const auto shift = res.json();
    EXPECT_EQ(shift["status"], "CLOSED");
    EXPECT_EQ(shift["closedBy"], "Mo");
    EXPECT_TRUE(shift["closedAt"].is_string());
    EXPECT_EQ(shift["note"], std::string(200, 'x') + std::string(100, 'y'));
    // Counted less expected: 500 - 2000 = -1500 in cash, and 22 - 20 = 2 in dollars. The two
    // currencies are never added together here.
    EXPECT_EQ(shift["difference"], -1500);
    EXPECT_EQ(shift["differenceUsd"], 2);
    EXPECT_EQ(shift["methods"][0].dump(),
              R"({"method":"CASH","currency":"LE","takings":0.0,"payments":0,"expected":2000.0,"counted":500.0,"difference":-1500.0})");
    // Methods that nobody counted and that expected nothing still get a row of zeros.
    EXPECT_EQ(column("SELECT group_concat(method || '=' || expected || '/' || counted, ' ') FROM "
                     "(SELECT * FROM cash_counts WHERE shift_id = ?1 ORDER BY method)",
                     id),
              "AFRIMONEY=0.0/0.0 CARD=12000.0/12000.0 CASH=2000.0/500.0 ORANGE_MONEY=0.0/0.0");
    EXPECT_EQ(column("SELECT expected || '/' || counted FROM cash_counts_usd WHERE shift_id = ?1", id), "20.0/22.0");
    EXPECT_EQ(column("SELECT closed_by FROM shifts WHERE id = ?1", id), std::to_string(mo.id));
    EXPECT_EQ(audit_rows("shifts").back(), "close|Cashed up Cy's drawer: short by 1500, dollars over by $2 (checked by Mo)|" +
                                               std::to_string(id) + "|Cy");
    EXPECT_EQ(drawer(id, cy.cookie).body, res.body);

    // Nothing about it changes afterwards, whoever asks.
    for (const auto& who : {admin, mo.cookie})
        EXPECT_EQ(refusal_text(close(id, {{"counts", {{"CASH", 2000}, {"CARD", 12000}, {"CASH_USD", 20}}}, {"note", "again"}},
                                who)),
                  "that drawer has already been cashed up");
    // This body leaves out the card slips and still hears that the drawer is closed, so that check
    // comes before the counts.
    EXPECT_EQ(refusal_text(close(id, {{"counts", {{"CASH", 2000}}}, {"approval", pin_of(mo)}}, cy.cookie)),
              "that drawer has already been cashed up");
    EXPECT_EQ(drawer(id, cy.cookie).body, res.body);
    // Four rows in the main table and one for dollars, all from the first cash-up.
    EXPECT_EQ(count("SELECT count(*) FROM cash_counts") + count("SELECT count(*) FROM cash_counts_usd"), 5);
    EXPECT_EQ(audit_rows("shifts").size(), 2u);
}

TEST_F(DrawersApi, CashUpVerdictsAndTheLinesLeftUncounted) {
    struct Case {
        std::string what;
        double opening_float;
        bool dollars_on;
        Json counts;
        std::string verdict;
        std::string stored;  // method=expected/counted of every count row, by method
    };
    // Amounts are rounded before they are compared: 99.999 becomes 100 and balances, while 100.01
    // is over by 0.01. With dollars off, a dollar count of 40 is ignored and stores no row. With
    // dollars on and none expected, the count may be left out and is stored as zero.
    const std::vector<Case> cases = {
        {"an empty drawer", 0, false, {{"CASH", 0}}, "balanced",
         "AFRIMONEY=0.0/0.0 CARD=0.0/0.0 CASH=0.0/0.0 ORANGE_MONEY=0.0/0.0"},
        {"the float gone", 500, false, {{"CASH", 0}}, "short by 500",
         "AFRIMONEY=0.0/0.0 CARD=0.0/0.0 CASH=500.0/0.0 ORANGE_MONEY=0.0/0.0"},
        {"a count rounded to cents", 100, false, {{"CASH", 99.999}}, "balanced",
         "AFRIMONEY=0.0/0.0 CARD=0.0/0.0 CASH=100.0/100.0 ORANGE_MONEY=0.0/0.0"},
        {"a cent over", 100, false, {{"CASH", 100.01}}, "over by 0.01",
         "AFRIMONEY=0.0/0.0 CARD=0.0/0.0 CASH=100.0/100.01 ORANGE_MONEY=0.0/0.0"},
        {"dollars without a dollar line", 0, false, {{"CASH", 0}, {"CASH_USD", 40}}, "balanced",
         "AFRIMONEY=0.0/0.0 CARD=0.0/0.0 CASH=0.0/0.0 ORANGE_MONEY=0.0/0.0"},
        {"a dollar line expecting nothing", 0, true, {{"CASH", 0}}, "balanced",
         "AFRIMONEY=0.0/0.0 CARD=0.0/0.0 CASH=0.0/0.0 CASH_USD=0.0/0.0 ORANGE_MONEY=0.0/0.0"},
        {"a dollar count of minus zero", 0, true, {{"CASH", 0}, {"CASH_USD", -0.0}}, "balanced",
         "AFRIMONEY=0.0/0.0 CARD=0.0/0.0 CASH=0.0/0.0 CASH_USD=0.0/0.0 ORANGE_MONEY=0.0/0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each case, because the setting would otherwise carry over from the one before.
        rows.sql("UPDATE app_settings SET usd_enabled = ?1", c.dollars_on);
        // A new holder each time, whose name also ties the audit line to its case.
        const auto holder = rows.person("Holder " + c.what);
        const auto id = rows.drawer(holder, kTonight, c.opening_float);
        auto res = close(id, {{"counts", c.counts}}, mo.cookie);
        ASSERT_EQ(res.status, 200) << res.body;
        // Sorting the joined rows by their text puts CASH before CASH_USD, since "=" sorts ahead
        // of "_".
        EXPECT_EQ(column("SELECT group_concat(m, ' ') FROM (SELECT method || '=' || expected || '/' || counted AS m "
                         "FROM cash_counts WHERE shift_id = ?1 UNION ALL SELECT 'CASH_USD=' || expected || '/' || counted "
                         "FROM cash_counts_usd WHERE shift_id = ?1 ORDER BY m)",
                         id),
                  c.stored);
        EXPECT_EQ(audit_rows("shifts").back(), "close|Cashed up Holder " + c.what + "'s drawer: " + c.verdict +
                                                   " (checked by Mo)|" + std::to_string(id) + "|Mo");
    }
    // The counts may come as an array in the order of the keys.
    const auto id = rows.drawer(rows.person("Listed"));
    // The array holds the counts and then the note.
    EXPECT_EQ(send("POST", "/api/shifts/" + std::to_string(id) + "/close", R"([{"CASH": 0}, "by the list"])", mo.cookie)
                  .json()["note"],
              "by the list");
}

}  // namespace
