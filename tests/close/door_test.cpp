// The gate: the night's fee, taking people in paid or free, and voiding entries.
#include <gtest/gtest.h>

#include "close_night.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

using server::Role;

// The owner and the cashier Cy have open drawers, and the manager Mo has none, which one test
// relies on. No gate fee is set here, so a test that needs paid entries sets one first.
class Door : public CloseNight {
protected:
    void SetUp() override {
        admin = owner().cookie;
        cy = add_signed_in("Cy", Role::CASHIER);
        mo = add_signed_in("Mo", Role::MANAGER);
        owner_drawer = rows.drawer(kOwnerId);
        rows.drawer(cy.id);
    }
    ClientResponse take(const Json& body, const std::string& cookie) {
        return send("POST", "/api/door/entries", body.dump(), cookie);
    }
    // Voids are sent as the owner, whoever took the entry.
    ClientResponse void_entry(std::int64_t id, const std::string& reason) {
        return send("POST", "/api/door/entries/" + std::to_string(id) + "/void", Json{{"reason", reason}}.dump(), admin);
    }
    // The newest entry by id. Read it right after the entry in question, before another one is
    // taken.
    std::int64_t last_entry() { return rows.number("SELECT max(id) FROM door_entries"); }
    std::string admin;
    Person cy, mo;
    std::int64_t owner_drawer = 0;
};

TEST_F(Door, TheNightFeeIsSetByAManager) {
    // Before anyone sets a fee the night runs on the default of 0.
    auto view = get("/api/door", cy.cookie).json();
    EXPECT_EQ(view["feeSource"], "DEFAULT");
    EXPECT_EQ(view["nightFee"], 0.0);
    // The upper value is one cent past 100,000,000, and -0.5 must be refused rather than rounded
    // up to 0.
    for (double bad : {-1.0, -0.5, 100000000.01})
        EXPECT_EQ(refusal_text(send("PUT", "/api/door/fee", Json{{"fee", bad}}.dump(), admin)), "the gate fee doesn't look right");
    // The fee is rounded to cents: 2750.456 becomes 2750.46, in the answer and in the audit text
    // alike.
    auto res = send("PUT", "/api/door/fee", Json{{"fee", 2750.456}}.dump(), mo.cookie);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["nightFee"], 2750.46);
    EXPECT_EQ(res.json()["feeSource"], "NIGHT");
    EXPECT_EQ(send("PUT", "/api/door/fee", Json{{"fee", 0}}.dump(), cy.cookie).status, 403);
    // One row in all: neither the refused amounts nor the cashier's attempt is logged.
    EXPECT_EQ(audit_rows("door"), (std::vector<std::string>{"fee|Gate fee for 2025-03-01 set to 2750.46 a person||Mo"}));
}

TEST_F(Door, EntriesPaidFreeAndWithoutAFee) {
    // No fee tonight: people come in free whatever the body says.
    auto res = take({{"people", 4}, {"free", true}}, cy.cookie);
    ASSERT_EQ(res.status, 200) << res.body;
    // With no fee there is nothing to waive, so the entry needs neither a reason nor an approval
    // and its reference stays empty.
    EXPECT_EQ(rows.text("SELECT method || '|' || amount || '|' || reference FROM door_entries"), "FREE|0.0|");

    send("PUT", "/api/door/fee", Json{{"fee", 5000}}.dump(), admin);
    for (const auto& [people, refusal] : std::vector<std::pair<int, std::string>>{{0, "how many people?"}, {501, "how many people?"}})
        EXPECT_EQ(refusal_text(take({{"people", people}, {"method", "CASH"}}, cy.cookie)), refusal);
    // 3 people x 5000 = 15000. An amount that differs is refused, and the message states the right
    // one.
    EXPECT_EQ(refusal_text(take({{"people", 3}, {"method", "CASH"}, {"amount", 14999}}, cy.cookie)), "that should be Le15,000");
    // Free entry is asked for with the free flag and its reason; naming FREE as the method doesn't
    // get round that.
    EXPECT_EQ(refusal_text(take({{"people", 3}, {"method", "FREE"}}, cy.cookie)), "choose how the money was paid");
    // The reason is checked before the approval: "ok" is too short, while the longer reason below
    // gets as far as asking for a manager's PIN.
    EXPECT_EQ(refusal_text(take({{"people", 1}, {"free", true}, {"reason", "ok"}}, cy.cookie)), "give a reason");
    EXPECT_EQ(refusal_text(take({{"people", 1}, {"free", true}, {"reason", "band members"}}, cy.cookie)),
              "a manager must approve this with their PIN");
    EXPECT_EQ(refusal_text(take({{"people", 1}, {"eventId", 99}, {"method", "CASH"}}, cy.cookie)), "that event isn't on tonight");

    // The amount may be left out, and is then worked out as 3 x 5000. The change is 20000 - 15000
    // = 5000.
    res = take({{"people", 3}, {"method", "CASH"}, {"tendered", 20000}}, cy.cookie);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(rows.text("SELECT amount || '|' || tendered || '|' || change_given FROM door_entries WHERE id = ?1",
                        last_entry()),
              "15000.0|20000.0|5000.0");
    // The owner needs no PIN for this. The reason is trimmed and stored with the name of the
    // person who allowed it.
    res = take({{"people", 2}, {"free", true}, {"reason", " band members "}}, admin);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(rows.text("SELECT reference FROM door_entries WHERE id = ?1", last_entry()),
              "band members (let in free by Owner)");
    const auto view = res.json();
    // 4 came in before the fee, 3 paid and 2 were let in free: 9 people, of whom 4 + 2 = 6 were
    // free.
    EXPECT_EQ(view["people"], 9);
    EXPECT_EQ(view["freePeople"], 6);
    EXPECT_EQ(view["paidPeople"], 3);
    EXPECT_EQ(view["takings"], 15000.0);
    // Entries are listed newest first, so the owner's entry is at index 0.
    EXPECT_EQ(view["entries"][0]["takenBy"], "Owner");

    // A waiter takes entries only where the venue lets waiters take money; the kitchen never.
    const auto wendy = add_signed_in("Wendy", Role::WAITER);
    // Wendy gets a drawer so that the 403 comes from her role and not from a missing drawer.
    rows.drawer(wendy.id);
    EXPECT_EQ(take({{"people", 1}, {"method", "CASH"}}, wendy.cookie).status, 403);
    // Without a drawer nobody takes anyone in, a free entry included.
    EXPECT_EQ(refusal_text(take({{"people", 1}, {"free", true}, {"reason", "band members"}}, mo.cookie)),
              "open your drawer first — a manager starts it with your float");
    // The third part of an audit row is the id of the entry concerned.
    EXPECT_EQ(audit_rows("door").back(), "entry|Let 2 in free: band members (let in free by Owner)|" +
                                              std::to_string(last_entry()) + "|Owner");
}

// A gate that sends the same clientRef again, after a lost answer for example, gets the first
// answer back. The 2 people are counted once, with one row and one audit line.
TEST_F(Door, AResentEntryIsTakenOnce) {
    send("PUT", "/api/door/fee", Json{{"fee", 5000}}.dump(), admin);
    const Json body = {{"people", 2}, {"method", "CASH"}, {"clientRef", "gate-7"}};
    auto first = take(body, cy.cookie);
    auto again = take(body, cy.cookie);
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(first.body, again.body);
    EXPECT_EQ(count("SELECT count(*) FROM door_entries"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'entry'"), 1);
}

TEST_F(Door, VoidRules) {
    send("PUT", "/api/door/fee", Json{{"fee", 5000}}.dump(), admin);
    ASSERT_EQ(take({{"people", 3}, {"method", "CASH"}}, admin).status, 200);
    const auto counted = last_entry();
    ASSERT_EQ(take({{"people", 1}, {"method", "CARD"}}, cy.cookie).status, 200);
    const auto later = last_entry();

    // The reason is checked before the entry is looked up: 999 doesn't exist, yet the refusal is
    // about " ab ", which is too short once trimmed.
    EXPECT_EQ(refusal_text(void_entry(999, " ab ")), "give a reason");
    EXPECT_EQ(void_entry(999, "counted twice").status, 404);
    auto res = void_entry(counted, " counted twice ");
    ASSERT_EQ(res.status, 200) << res.body;
    // 15000 + 5000 had been taken; voiding the entry for 3 people leaves 5000.
    EXPECT_EQ(res.json()["takings"], 5000.0);
    // A voided entry stays in the list, marked as void. It is at index 1 because the later entry
    // comes first.
    EXPECT_EQ(res.json()["entries"][1]["voided"], true);
    EXPECT_EQ(res.json()["entries"][1]["voidReason"], "counted twice");
    EXPECT_EQ(refusal_text(void_entry(counted, "counted twice")), "that entry is already void");
    EXPECT_EQ(audit_rows("door").back(),
              "entry.void|Voided a door entry (3 people, 15000) — counted twice|" + std::to_string(counted) + "|Owner");

    // After the drawer's cash-up, and after the day's close, an entry stands.
    rows.sql("UPDATE shifts SET status = 'CLOSED'");
    EXPECT_EQ(refusal_text(void_entry(later, "wrong card")), "that drawer has already been cashed up");
    ASSERT_EQ(close_day(Json::object(), admin).status, 200);
    // The drawer is still cashed up, but the closed day is now the reason given, so the day is
    // checked before the drawer.
    EXPECT_EQ(refusal_text(void_entry(later, "wrong card")), "2025-03-01 has been closed — its door entries can't change");
    EXPECT_EQ(get("/api/door", admin).json()["day"], "2025-03-02");
}

}  // namespace
