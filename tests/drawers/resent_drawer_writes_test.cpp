// A drawer's opening and its cash-up sent again under their clientRef, as a phone does when an
// answer was lost: done once, the resend answered with the drawer as the first answer showed it.
#include <gtest/gtest.h>

#include "auth/auth_fixture.hpp"
#include "db/db_test_util.hpp"
#include "drawer_rows.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

using Json = nlohmann::ordered_json;
using server::Role;

class ResentDrawerWrites : public AuthTest {
protected:
    void SetUp() override {
        mo = add_signed_in("Mo", Role::MANAGER);
        cy = add_signed_in("Cy", Role::CASHIER);
    }

    ClientResponse open(const std::string& ref) {
        return send("POST", "/api/shifts",
                    Json{{"openingFloat", 2000}, {"approval", pin_of(mo)}, {"clientRef", ref}}.dump(), cy.cookie);
    }
    ClientResponse cash_up(std::int64_t id, const std::string& ref) {
        return send("POST", "/api/shifts/" + std::to_string(id) + "/close",
                    Json{{"counts", {{"CASH", 1500}}}, {"approval", pin_of(mo)}, {"clientRef", ref}}.dump(), cy.cookie);
    }
    Json pin_of(const Person& p) { return {{"userId", p.id}, {"pin", p.pin}}; }
    Json recorded(const std::string& ref) { return get("/api/client-refs/" + ref, cy.cookie).json(); }

    // Everything a drawer write touches, as text: two looks that are equal saw nothing written.
    std::string trail() {
        std::string out;
        for (const auto* query : {"SELECT * FROM shifts ORDER BY id", "SELECT * FROM cash_counts ORDER BY 1, 2",
                                  "SELECT id, summary FROM audit_log ORDER BY id"})
            for (const auto& r : column(rows.conn(), query)) out += r + "\n";
        return out;
    }

    FakeWallClock clock{tonight_at_nine()};
    DrawerRows rows{server.db.conn()};
    Person mo, cy;
};

TEST_F(ResentDrawerWrites, AResendIsAnsweredWithTheDrawerAndDoneOnce) {
    const auto opened = open("open-1");
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::int64_t id = opened.json()["id"];
    auto after = trail();
    // Not "Cy already has a drawer open": the same opening, answered again.
    EXPECT_EQ(open("open-1").body, opened.body);
    EXPECT_EQ(trail(), after);

    const auto closed = cash_up(id, "close-1");
    ASSERT_EQ(closed.status, 200) << closed.body;
    EXPECT_EQ(closed.json()["difference"], -500);
    after = trail();
    // Not "that drawer has already been cashed up": the verdict the first answer carried.
    EXPECT_EQ(cash_up(id, "close-1").body, closed.body);
    EXPECT_EQ(trail(), after);

    for (const auto* ref : {"open-1", "close-1"}) EXPECT_EQ(recorded(ref), (Json{{"recorded", true}})) << ref;

    // A cash-up's reference is for its own drawer, and an opening's for no cash-up.
    const auto other = open("open-2").json()["id"].get<std::int64_t>();
    EXPECT_EQ(refusal_text(cash_up(other, "close-1")), "that request was sent for another drawer");
    EXPECT_EQ(refusal_text(cash_up(other, "open-1")), "that request reference was already used for something else");
    EXPECT_EQ(rows.text("SELECT status FROM shifts WHERE id = ?1", other), "OPEN");
}

TEST_F(ResentDrawerWrites, OneThatArrivesAfterTheDeviceWasToldItWasNotRecordedDoesNothing) {
    EXPECT_EQ(recorded("open-late"), (Json{{"recorded", false}}));
    auto before = trail();
    EXPECT_EQ(refusal_text(open("open-late")), "that request arrived too late and was not recorded — try again");
    EXPECT_EQ(trail(), before);

    const std::int64_t id = open("open-again").json()["id"];
    EXPECT_EQ(recorded("close-late"), (Json{{"recorded", false}}));
    before = trail();
    EXPECT_EQ(refusal_text(cash_up(id, "close-late")), "that request arrived too late and was not recorded — try again");
    EXPECT_EQ(trail(), before);
    EXPECT_EQ(cash_up(id, "close-again").status, 200);
}

}  // namespace
