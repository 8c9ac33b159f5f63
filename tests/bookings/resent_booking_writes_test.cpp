// Bookings, events and deposit voids sent again under their clientRef, as a phone does when an
// answer was lost: done once, the resend answered from the first.
#include <gtest/gtest.h>

#include "bookings_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Runs the same three writes, a booking, an event and a deposit's void, through both ways a
// clientRef can go wrong. The set-up supplies what they rest on: a manager whose PIN approves the
// void, an open drawer and a booking to hold the deposits.
class ResentBookingWrites : public BookingsApi {
protected:
    void SetUp() override {
        BookingsApi::SetUp();
        manager = add_user("Mariama", server::Role::MANAGER, kManagerPin);
        open_drawer(kOwnerId);
        ama = id_of(book({{"name", "Ama"}, {"date", kTonight}}));
    }

    std::int64_t take_deposit() {
        return ok(post(reservation_path(ama, "deposits"), {{"method", "CASH"}, {"amount", 1000}}))["depositId"];
    }
    static std::string void_path(std::int64_t deposit) { return "/api/deposits/" + std::to_string(deposit) + "/void"; }
    Json void_body(const std::string& ref) const {
        return {{"reason", "wrong booking"}, {"approval", {{"userId", manager}, {"pin", kManagerPin}}}, {"clientRef", ref}};
    }
    static Json with_ref(Json body, const std::string& ref) {
        body["clientRef"] = ref;
        return body;
    }
    // Adds the kept references to the fixture's trail, so one string compare shows both that
    // nothing was done twice and that no reference was added or changed. Sorted by ref to keep two
    // snapshots comparable.
    std::string trail_with_keeps() {
        std::string out = trail();
        for (const auto& r : lines("SELECT ref, kind, made_id FROM kept_writes ORDER BY ref")) out += r + "\n";
        return out;
    }

    struct Write {
        std::string what;
        std::string path;
        Json body;  // without its clientRef
    };
    // Not a plain table: each call takes a real deposit for the void to work on. Call it once per
    // test, before any snapshot. The void stays third, because a check below relies on its number.
    std::vector<Write> writes() {
        return {
            {"a booking", "/api/reservations", {{"name", "Kofi"}, {"date", kTonight}, {"guests", 3}}},
            {"an event", "/api/events", {{"name", "Quiz"}, {"kind", "PARTY"}, {"date", kTonight}}},
            {"a deposit's void", void_path(take_deposit()), void_body("")},
        };
    }

    std::int64_t manager = 0, ama = 0;
};

TEST_F(ResentBookingWrites, AResendIsAnsweredFromTheFirstAndDoneOnce) {
    int n = 0;
    for (const auto& w : writes()) {
        SCOPED_TRACE(w.what);
        const auto ref = "booking-" + std::to_string(++n);
        const auto first = post(w.path, with_ref(w.body, ref));
        ASSERT_EQ(first.status, 200) << first.body;
        const auto after_first = trail_with_keeps();

        // A void resent is not "that deposit is already void": the first answer again.
        const auto again = post(w.path, with_ref(w.body, ref));
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, first.body);
        EXPECT_EQ(trail_with_keeps(), after_first);
        EXPECT_EQ(ok(read("/api/client-refs/" + ref)), (Json{{"recorded", true}}));
    }
    // A void's reference is for its own deposit.
    const auto other = take_deposit();
    // The void was the third write, so booking-3 is the reference it was sent under.
    EXPECT_EQ(refusal_text(post(void_path(other), void_body("booking-3"))), "that request was sent for another deposit");
    EXPECT_EQ(rows.text("SELECT voided FROM deposits WHERE id = ?1", other), "0");
}

TEST_F(ResentBookingWrites, OneThatArrivesAfterTheDeviceWasToldItWasNotRecordedDoesNothing) {
    int n = 0;
    for (const auto& w : writes()) {
        SCOPED_TRACE(w.what);
        const auto ref = "late-" + std::to_string(++n);
        // Asking about an unknown reference is what closes it: the write that follows under it is
        // refused. The snapshot comes after the question, so only the late write could change it.
        EXPECT_EQ(ok(read("/api/client-refs/" + ref)), (Json{{"recorded", false}}));
        const auto before = trail_with_keeps();
        EXPECT_EQ(refusal_text(post(w.path, with_ref(w.body, ref))),
                  "that request arrived too late and was not recorded — try again");
        EXPECT_EQ(trail_with_keeps(), before);
        // The same body under a fresh reference goes through, so the refusal was about the
        // reference alone.
        EXPECT_EQ(post(w.path, with_ref(w.body, ref + "-again")).status, 200);
    }
}

}  // namespace
