// Deposits through the real server: into the taker's drawer under the payment rules, numbered
// with bill payments, taken once per client reference, spent on the booking's bill, and voided
// with a manager's approval while nothing has drawn on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bookings_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// Posts deposits against a booking and checks the money from several sides: the route's answer,
// the stored row, the drawer view, the audit log and the booking as listed afterwards. Each test
// starts with Ama's booking for tonight, and a deposit succeeds only once the person taking it has
// an open drawer, so most tests open one first. Settings, exchange rates, drawers and later states
// are written straight into the database, which lets a test reach one rule without walking through
// other routes. Where a request must change nothing, two trail() texts are compared.
class Deposits : public BookingsApi {
protected:
    void SetUp() override {
        // The base runs first because book() signs its request with admin and the body uses t4,
        // and both are set there.
        BookingsApi::SetUp();
        ama = id_of(book({{"name", "Ama"}, {"date", kTonight}, {"time", "21:30"}, {"guests", 4}, {"tableId", t4}}));
    }
    // With no booking given the money goes to Ama's, and an empty cookie falls back to the Owner's
    // in post().
    ClientResponse deposit(const Json& money, const std::string& cookie = {}, std::optional<std::int64_t> booking = {}) {
        return post(reservation_path(booking.value_or(ama), "deposits"), money, cookie);
    }
    // The path names only the deposit; the server works out which booking it belongs to and says
    // so in its answer.
    ClientResponse void_deposit(std::int64_t id, const Json& body, const std::string& cookie = {}) {
        return post("/api/deposits/" + std::to_string(id) + "/void", body, cookie);
    }
    // Takes the first booking in the default list, so it means Ama's only while hers comes first.
    // The tests call it while hers is the only one.
    Json booking() { return ok(read("/api/reservations"))[0]; }

    std::int64_t ama = 0;
};

TEST_F(Deposits, GoIntoTheDrawerAndShareReceiptNumbersWithPayments) {
    // The drawer is tied to a bar so that the stored rows can show the deposit taking over both
    // the shift and its bar.
    const auto drawer = open_drawer(kOwnerId, kBarLocation);
    const auto first = ok(deposit({{"method", "CASH"}, {"amount", 50000}, {"tendered", 60000}}));
    // Comparing dumps of ordered JSON pins the order of the keys and the form of the numbers as
    // well as the values. The change is 60000 - 50000 = 10000.
    EXPECT_EQ(first.dump(), Json({{"depositId", 1}, {"receiptNo", 1}, {"change", 10000.0}, {"changeUsd", 0.0}}).dump());

    // A bill payment placed between the two deposits takes receipt 2, so the next deposit must get
    // 3.
    const auto bill = rows.bill();
    rows.item(bill, 1, 500);
    EXPECT_EQ(ok(post("/api/orders/" + std::to_string(bill) + "/payments", {{"method", "CASH"}, {"amount", 200}}))
                  ["receiptNo"],
              2);
    const auto second = ok(deposit({{"method", "ORANGE_MONEY"}, {"amount", 2.5}, {"reference", " OM-778899 "}}));
    EXPECT_EQ(second["receiptNo"], 3);

    // Without a tendered amount the column stays NULL while the change is stored as 0. The mobile
    // money reference is stored without its outer spaces, and a cash deposit without one stores an
    // empty text.
    EXPECT_THAT(lines("SELECT receipt_no, reservation_id, event_id, method, currency, amount, tendered, change_given, "
                      "fx_tendered, fx_change, rate, reference, shift_id, bar_id, taken_by, business_day, voided "
                      "FROM deposits ORDER BY id"),
                ElementsAre("1|" + std::to_string(ama) + "|NULL|CASH|LE|50000.0|60000.0|10000.0|NULL|0.0|NULL||" +
                                std::to_string(drawer) + "|2|1|2025-03-01|0",
                            "3|" + std::to_string(ama) + "|NULL|ORANGE_MONEY|LE|2.5|NULL|0.0|NULL|0.0|NULL|OM-778899|" +
                                std::to_string(drawer) + "|2|1|2025-03-01|0"));
    // Both deposits appear with their amount, but only notes count as leone cash: the ORANGE_MONEY
    // row has 0 in le_cash, so it doesn't raise the cash expected in the drawer.
    EXPECT_THAT(lines("SELECT source, amount, le_cash FROM drawer_money WHERE source = 'DEPOSIT' ORDER BY id"),
                ElementsAre("DEPOSIT|50000.0|50000.0", "DEPOSIT|2.5|0"));
    // The number after the summary is the deposit's id, not its receipt: the second deposit has id
    // 2 and receipt 3.
    EXPECT_THAT(audit_rows("bookings"),
                ElementsAre(::testing::StartsWith("reserve|"),
                            "deposit|Took a deposit of 50000 by CASH for Ama's booking on 2025-03-01 (receipt 1)|1|Owner",
                            "deposit|Took a deposit of 2.5 by ORANGE_MONEY for Ama's booking on 2025-03-01 (receipt 3)|2|Owner"));

    const auto b = booking();
    EXPECT_EQ(b["depositPaid"], 50002.5);
    // takenAt is copied from the answer itself, so for that key the comparison checks only that it
    // is there and in its place.
    EXPECT_EQ(b["deposits"][0].dump(), Json({{"id", 1},
                                             {"receiptNo", 1},
                                             {"method", "CASH"},
                                             {"currency", "LE"},
                                             {"amount", 50000.0},
                                             {"fxTendered", nullptr},
                                             {"reference", ""},
                                             {"takenBy", "Owner"},
                                             {"takenAt", b["deposits"][0]["takenAt"]},
                                             {"businessDay", "2025-03-01"},
                                             {"voided", false},
                                             {"voidReason", ""},
                                             {"used", 0.0},
                                             {"clientRef", nullptr}})
                                           .dump());
}

TEST_F(Deposits, DollarsAreWorthTheirLeonesUpToTheCap) {
    open_drawer(kOwnerId);
    rows.sql("UPDATE app_settings SET usd_enabled = 1");
    // The rate belongs to a business day, so it is set for tonight, the day the deposit is booked
    // on.
    rows.sql("INSERT INTO exchange_rates (business_day, rate, set_by) VALUES (?1, 25, 1)", kTonight);
    // No leone amount is sent: the server derives it from the notes, 20 dollars at 25 making 500.
    // The dollars and the rate are stored beside it.
    const auto r = ok(deposit({{"method", "CASH"}, {"currency", "USD"}, {"tenderedUsd", 20}}));
    EXPECT_EQ(r["change"], 0.0);
    EXPECT_EQ(rows.text("SELECT amount || '|' || fx_tendered || '|' || rate FROM deposits"), "500.0|20.0|25.0");
    EXPECT_EQ(refusal_text(deposit({{"method", "CARD"}, {"currency", "USD"}, {"tenderedUsd", 20}})), "dollars are taken as cash");
}

TEST_F(Deposits, WhoMayTakeThemAndWhereTheyGo) {
    const auto waiter = add_signed_in("Sia", server::Role::WAITER);
    // The waiter's drawer is open before the first attempt, so the 403 comes from the role and not
    // from a missing drawer.
    const auto waiter_drawer = open_drawer(waiter.id);
    const auto before = trail();
    EXPECT_EQ(deposit({{"method", "CASH"}, {"amount", 100}}, waiter.cookie).status, 403);
    EXPECT_EQ(trail(), before);
    rows.sql("UPDATE app_settings SET waiters_take_payment = 1");
    ok(deposit({{"method", "CASH"}, {"amount", 100}}, waiter.cookie));
    // The deposit lands in the drawer of the person who took it.
    EXPECT_EQ(rows.number("SELECT shift_id FROM deposits"), waiter_drawer);

    // The setting opens deposits to waiters only; kitchen staff are still refused with it switched
    // on.
    const auto cook = add_signed_in("Cook", server::Role::KITCHEN);
    EXPECT_EQ(deposit({{"method", "CASH"}, {"amount", 100}}, cook.cookie).status, 403);
}

TEST_F(Deposits, RefusalsWriteNothingAndUseNoReceiptNumber) {
    // The snapshot includes the counters table, so a receipt number used up by a refused request
    // would show as a difference.
    const auto before = trail();
    EXPECT_EQ(refusal_text(deposit({{"method", "CASH"}, {"amount", 100}})),
              "open your drawer first — a manager starts it with your float");
    EXPECT_EQ(trail(), before);

    // Shifts are not part of trail() and this insert bypasses the audit log, so the snapshot taken
    // earlier still serves for the cases below.
    open_drawer(kOwnerId);
    struct Case {
        Json money;
        std::string message;
    };
    // With no package to measure against, a booking's deposit is limited to 1e9, and one leone
    // more is refused as exceeding what is owed. A missing amount and a zero amount get the same
    // message, and a two-character transaction ID is too short.
    for (const auto& c : {Case{{{"method", "CHEQUE"}, {"amount", 100}}, "choose how the money was paid"},
                          Case{{{"method", "AFRIMONEY"}, {"amount", 100}, {"reference", "12"}},
                               "enter the mobile money transaction ID"},
                          Case{{{"method", "CASH"}, {"currency", "EUR"}, {"amount", 100}}, "choose leones or dollars"},
                          Case{{{"method", "CASH"}}, "enter the amount paid"},
                          Case{{{"method", "CASH"}, {"amount", 0}}, "enter the amount paid"},
                          Case{{{"method", "CASH"}, {"amount", 1e9 + 1}}, "that is more than the Le1,000,000,000 owed"},
                          Case{{{"method", "CASH"}, {"amount", 100}, {"tendered", 50}},
                               "the cash handed over is less than the amount"}}) {
        SCOPED_TRACE(c.money.dump());
        EXPECT_EQ(refusal_text(deposit(c.money)), c.message);
    }
    EXPECT_EQ(trail(), before);
    EXPECT_EQ(deposit({{"method", "CASH"}, {"amount", 100}}, {}, 999).status, 404);

    for (const auto* gone : {"CANCELLED", "NO_SHOW"}) {
        SCOPED_TRACE(gone);
        rows.sql("UPDATE reservations SET status = ?1 WHERE id = ?2", gone, ama);
        EXPECT_EQ(refusal_text(deposit({{"method", "CASH"}, {"amount", 100}})), "that booking isn't on any more");
    }
    // A seated party may still pay a deposit. Receipt 1 also proves that none of the refusals
    // above used a number.
    rows.sql("UPDATE reservations SET status = 'SEATED' WHERE id = ?1", ama);
    EXPECT_EQ(ok(deposit({{"method", "CASH"}, {"amount", 100}}))["receiptNo"], 1);
}

TEST_F(Deposits, AResentDepositIsAnsweredAndNotTakenAgain) {
    open_drawer(kOwnerId);
    // clientRef is what marks two requests as the same deposit; without it the second would be
    // taken as new money.
    const Json money{{"method", "CASH"}, {"amount", 300}, {"tendered", 500}, {"clientRef", "dep-1"}};
    const auto first = ok(deposit(money));
    const auto after_first = trail();
    // The repeat returns the first answer in full, including its receipt number and the 200
    // change, though no money moves.
    EXPECT_EQ(ok(deposit(money)).dump(), first.dump());
    EXPECT_EQ(trail(), after_first);
    // The booking names it by its reference, so a device whose answer was lost finds it there.
    EXPECT_EQ(booking()["deposits"][0]["clientRef"], "dep-1");
    // Even once the booking is no longer on, the first answer comes back.
    rows.sql("UPDATE reservations SET status = 'CANCELLED' WHERE id = ?1", ama);
    // The reference has to be looked up before the booking's status is checked, or this retry
    // would be told the booking isn't on any more.
    EXPECT_EQ(ok(deposit(money)).dump(), first.dump());

    const auto kofi = id_of(book({{"name", "Kofi"}, {"date", kTonight}}));
    // A reference belongs to the booking it was first used for. Answering with Ama's receipt here
    // would make Kofi's booking look paid.
    EXPECT_EQ(refusal_text(deposit(money, {}, kofi)), "that request was sent for another booking");
    EXPECT_EQ(count("SELECT count(*) FROM deposits"), 1);
}

TEST_F(Deposits, ABillOfTheBookingDrawsOnThem) {
    open_drawer(kOwnerId);
    const auto taken = ok(deposit({{"method", "CASH"}, {"amount", 1000}}));
    // Seating the booking opens its bill, and that link is what lets use-deposit find the money.
    const auto bill = ok(post(reservation_path(ama, "seat"), Json::object()));
    const auto order = bill["id"].get<std::int64_t>();
    rows.item(order, 1, 600);
    // No amount is sent, so the bill takes what it owes: 600 of the 1000, which settles it and
    // leaves 400 of the deposit unused.
    const auto paid = ok(post("/api/orders/" + std::to_string(order) + "/use-deposit", Json::object()));
    EXPECT_EQ(paid["status"], "PAID");
    EXPECT_EQ(booking()["deposits"][0]["used"], 600.0);
    // The payment out of the deposit adds nothing to any drawer.
    EXPECT_EQ(count("SELECT count(*) FROM drawer_money WHERE source = 'SALE'"), 0);
    // The payment carries the id of the deposit it drew on, which ties the used figure back to a
    // bill.
    EXPECT_EQ(taken["depositId"], paid["payments"][0]["depositId"]);
}

TEST_F(Deposits, AVoidNeedsAReasonAManagerAndNothingDrawnOnIt) {
    const auto drawer = open_drawer(kOwnerId);
    const auto id = ok(deposit({{"method", "CASH"}, {"amount", 50000}}))["depositId"].get<std::int64_t>();
    // This second deposit is left alone until the end, where it shows what still counts after the
    // first is voided and what a closed night blocks.
    const auto kept = ok(deposit({{"method", "CASH"}, {"amount", 100}}))["depositId"].get<std::int64_t>();
    const auto manager = add_user("Mariama", server::Role::MANAGER, kManagerPin);
    rows.sql("UPDATE app_settings SET waiters_take_payment = 1");
    const auto waiter = add_signed_in("Sia", server::Role::WAITER);

    // The reason is measured after trimming, so this one has two characters and is too short.
    EXPECT_EQ(refusal_text(void_deposit(id, {{"reason", " ab "}})), "give a reason");
    EXPECT_EQ(void_deposit(999, {{"reason", "wrong booking"}}).status, 404);

    // A bill that drew on it, even a cent, holds it until that payment is voided.
    const auto bill = rows.bill();
    const auto payment = rows.payment(bill, 0.01, false, id);
    EXPECT_EQ(refusal_text(void_deposit(id, {{"reason", "wrong booking"}})), "a bill has already used that deposit");
    // Voiding the payment releases the deposit, so the next refusal can only come from the drawer.
    rows.sql("UPDATE payments SET voided = 1 WHERE id = ?1", payment);

    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", drawer);
    EXPECT_EQ(refusal_text(void_deposit(id, {{"reason", "wrong booking"}})), "that drawer has already been cashed up");
    // The drawer is reopened because a closed one would stop the requests below before their
    // approval is looked at.
    rows.sql("UPDATE shifts SET status = 'OPEN' WHERE id = ?1", drawer);

    const Json wrong_pin{{"reason", "wrong booking"}, {"approval", {{"userId", manager}, {"pin", "0000"}}}};
    // The Owner's requests above needed no approval; a waiter's must carry a manager's id and PIN.
    EXPECT_EQ(refusal_text(void_deposit(id, {{"reason", "wrong booking"}}, waiter.cookie)),
              "a manager must approve this with their PIN");
    EXPECT_EQ(refusal_text(void_deposit(id, wrong_pin, waiter.cookie)), "that manager PIN isn't right");
    // Neither failed approval may leave the deposit half voided.
    EXPECT_EQ(rows.text("SELECT voided FROM deposits WHERE id = ?1", id), "0");

    const Json approved{{"reason", " wrong booking "}, {"approval", {{"userId", manager}, {"pin", kManagerPin}}}};
    // The answer names the booking the deposit belonged to; eventId is null because this one was
    // not for an event.
    EXPECT_EQ(ok(void_deposit(id, approved, waiter.cookie)).dump(),
              Json({{"eventId", nullptr}, {"ok", true}, {"reservationId", ama}}).dump());
    // voided_by holds the manager who approved, while the audit row below is filed under Sia, who
    // asked. Both people stay on record.
    EXPECT_EQ(rows.text("SELECT voided || '|' || void_reason || '|' || voided_by FROM deposits WHERE id = ?1", id),
              "1|wrong booking|" + std::to_string(manager));
    EXPECT_EQ(audit_rows("bookings").back(), "deposit.void|Voided deposit receipt 1 (50000) — wrong booking (approved by "
                                             "Mariama)|" + std::to_string(id) + "|Sia");
    EXPECT_EQ(refusal_text(void_deposit(id, approved)), "that deposit is already void");

    // A voided deposit stays listed but no longer counts.
    const auto b = booking();
    EXPECT_EQ(b["deposits"][0]["voided"], true);
    // Of the 50100 taken, the voided 50000 drops out and 100 remains.
    EXPECT_EQ(b["depositPaid"], 100.0);

    // Once its night is closed (and its drawer too), a deposit stays as it is.
    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", drawer);
    rows.sql("INSERT INTO day_closes (business_day, z_no, closed_by, report) VALUES (?1, 1, 1, '{}')", kTonight);
    // The drawer is closed as well, yet the message is about the night, so the closed day is
    // checked before the drawer.
    EXPECT_EQ(refusal_text(void_deposit(kept, {{"reason", "wrong booking"}})),
              "2025-03-01 has been closed — its deposits can't change");
}

}  // namespace
