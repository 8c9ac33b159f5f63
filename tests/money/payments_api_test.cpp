// Taking payments and using deposits through the real server: tender in leones and dollars,
// mobile money, the drawer and role rules, settling, deposits, resends and two tills at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "money_fixture.hpp"
#include "support/parallel.hpp"

using namespace tapfold;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// Sends payments and deposit uses to the server and checks the change, the balance, the stored row
// and the audit line of each. The Owner's drawer is opened before every test, so requests without
// a cookie pass the drawer rule, and tests about other staff open drawers of their own. Bills
// seeded inside a test follow the fixture's order 1, which fixes the numbers in the expected
// messages. Refusals are compared with a snapshot of the trail taken beforehand.
class Payments : public MoneyApi {
protected:
    // The base must run first: it prepares the database into which the drawer is inserted.
    void SetUp() override {
        MoneyApi::SetUp();
        shift = open_drawer(kOwnerId);
    }
    ClientResponse pay(std::int64_t order, Json body, const std::string& cookie = {}) {
        return post(path(order, "payments"), body, cookie);
    }
    // Kept so that a test can check which drawer a payment was stored under.
    std::int64_t shift = 0;
};

TEST_F(Payments, CashInPartsThenInFullSettlesTheBill) {
    const auto table = rows.table("T1");
    // Ties the bill to a table, because settling it should also flag that table for cleaning.
    rows.sql("UPDATE orders SET table_id = ?1 WHERE id = ?2", table, bill);
    rows.item(bill, 3, 500);

    // 1000 of the 1500 owed is paid with 2000 in hand, so 1000 goes back as change and 500 stays
    // owed. Change is counted from the amount paid, not from the whole bill.
    const auto part = ok(pay(bill, {{"method", "CASH"}, {"amount", 1000}, {"tendered", 2000}}));
    EXPECT_EQ(part["change"], 1000.0);
    EXPECT_EQ(part["changeUsd"], 0.0);
    EXPECT_EQ(part["receiptNo"], 1);
    EXPECT_EQ(part["order"]["status"], "OPEN");
    EXPECT_EQ(part["order"]["totals"]["balance"], 500.0);

    // No tendered sum is sent: it is stored as equal to the amount, 500, with no change.
    const auto rest = ok(pay(bill, {{"method", "CASH"}, {"amount", 500}}));
    EXPECT_EQ(rest["change"], 0.0);
    EXPECT_EQ(rest["order"]["status"], "PAID");
    EXPECT_EQ(rows.text("SELECT needs_cleaning FROM dining_tables WHERE id = ?1", table), "1");

    EXPECT_THAT(lines("SELECT receipt_no, method, amount, tendered, change_given, reference, taken_by, business_day, "
                      "shift_id, currency, fx_tendered, fx_change, rate, deposit_id FROM payments ORDER BY id"),
                ElementsAre("1|CASH|1000.0|2000.0|1000.0||1|2025-03-01|" + std::to_string(shift) +
                                "|LE|NULL|0.0|NULL|NULL",
                            "2|CASH|500.0|500.0|0.0||1|2025-03-01|" + std::to_string(shift) + "|LE|NULL|0.0|NULL|NULL"));
    // The trailing "bill paid" appears only on the payment that brings the balance to zero.
    EXPECT_THAT(audit_rows("payments"),
                ElementsAre("take|Took 1000 by CASH on order #1 (receipt 1)|1|Owner",
                            "take|Took 500 by CASH on order #1 (receipt 2), bill paid|2|Owner"));

    // A settled bill takes nothing more.
    EXPECT_EQ(refusal_text(pay(bill, {{"method", "CASH"}, {"amount", 1}})), "order #1 is already closed");
}

TEST_F(Payments, DollarsGiveChangeInLeonesOrInDollars) {
    // At 25, $30 is worth 750 against a bill of 500. The 250 over goes back either as leones or as
    // $10.
    take_dollars_at(25);
    struct Case {
        bool change_in_usd;
        double change, change_usd;
    };
    for (const auto& c : {Case{false, 250, 0}, Case{true, 0, 10}}) {
        SCOPED_TRACE(c.change_in_usd);
        // A fresh bill for each pass, since the first payment closes its own. They are orders 2
        // and 3 in the audit lines.
        const auto order = rows.bill();
        rows.item(order, 1, 500);
        // No amount is sent with the dollars: the server works out what they cover, here the 500
        // owed.
        const auto paid = ok(pay(order, {{"method", "CASH"}, {"currency", "USD"}, {"tenderedUsd", 30},
                                         {"changeInUsd", c.change_in_usd}}));
        EXPECT_EQ(paid["change"], c.change);
        EXPECT_EQ(paid["changeUsd"], c.change_usd);
        EXPECT_EQ(paid["order"]["status"], "PAID");
        // Dollars handed over go in fx_tendered, and the leone column tendered stays NULL. The
        // added ".0" matches how SQLite prints a whole REAL.
        EXPECT_EQ(rows.text("SELECT amount || '|' || currency || '|' || fx_tendered || '|' || rate || '|' || "
                            "change_given || '|' || fx_change || '|' || (tendered IS NULL) FROM payments "
                            "WHERE order_id = ?1",
                            order),
                  "500.0|USD|30.0|25.0|" + std::to_string(int(c.change)) + ".0|" + std::to_string(int(c.change_usd)) +
                      ".0|1");
    }
    EXPECT_THAT(audit_rows("payments"),
                ElementsAre("take|Took 500 by $30 cash at 25 on order #2 (receipt 1), bill paid|1|Owner",
                            "take|Took 500 by $30 cash at 25 on order #3 (receipt 2), bill paid|2|Owner"));
}

// The same table as the client's dollar-change test: the change the payment dialog tells the
// cashier is what the payment records, dollars rounded down to the cent and the rest in leones.
TEST_F(Payments, ChangeInDollarsIsRoundedDownAndTheRestGivenInLeones) {
    // Switches dollars on and creates the one rate row that each case then overwrites.
    take_dollars_at(24);
    struct Case {
        double bill, rate, handed, change_usd, change_le;
    };
    // First case: $2 at 24 is 48, so 15 is over; 15 / 24 = 0.625 becomes $0.62, worth 14.88, and
    // 0.12 is left in leones. The dollars' worth is rounded to the cent before that: $6 at 17.3333
    // is 103.9998, taken as 104, so 52 over gives $3. Unrounded, 51.9998 would fall just short of
    // 3 x 17.3333 = 51.9999 and give $2.99.
    const Case cases[] = {
        {33, 24, 2, 0.62, 0.12},          {100, 24, 5, 0.83, 0.08},     {250, 25, 20, 10, 0},
        {100, 23.4567, 10, 5.73, 0.16},   {5000, 1234.5678, 10, 5.95, 0}, {52, 17.3333, 6, 3, 0},
        {1, 24.0001, 1, 0.95, 0.2},       {99.99, 22.1234, 5, 0.48, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bill) + " at " + std::to_string(c.rate));
        // Has to come before the payment, which takes the night's rate as it stands. Payments of
        // earlier cases hold their own copy of the rate.
        rows.sql("UPDATE exchange_rates SET rate = ?1", c.rate);
        const auto order = rows.bill();
        rows.item(order, 1, c.bill);
        const auto paid =
            ok(pay(order, {{"method", "CASH"}, {"currency", "USD"}, {"tenderedUsd", c.handed}, {"changeInUsd", true}}));
        // Allows a difference of only a few units in the last place, so the server has to round
        // its results: a bare 15 - 14.88 in doubles would not pass for 0.12.
        EXPECT_DOUBLE_EQ(paid["changeUsd"].get<double>(), c.change_usd);
        EXPECT_DOUBLE_EQ(paid["change"].get<double>(), c.change_le);
    }
}

TEST_F(Payments, MobileMoneyKeepsItsReferenceAndTenderRefusalsWriteNothing) {
    rows.item(bill, 1, 1500);
    const auto before = trail();
    // The spaces don't count towards the length: three characters remain, too few for a
    // transaction ID.
    EXPECT_EQ(refusal_text(pay(bill, {{"method", "ORANGE_MONEY"}, {"amount", 1500}, {"reference", " 7Q2 "}})),
              "enter the mobile money transaction ID");
    // One cent over the balance is enough to be refused, as no tendered sum says the rest is
    // change.
    EXPECT_EQ(refusal_text(pay(bill, {{"method", "CASH"}, {"amount", 1500.01}})), "that is more than the Le1,500 owed");
    // Method names are matched by exact case.
    EXPECT_EQ(refusal_text(pay(bill, {{"method", "cash"}, {"amount", 10}})), "choose how the money was paid");
    // take_dollars_at() isn't called in this test, so dollars are still off.
    EXPECT_EQ(refusal_text(pay(bill, {{"method", "CASH"}, {"currency", "USD"}, {"tenderedUsd", 10}})),
              "dollars aren't switched on in Settings");
    EXPECT_EQ(trail(), before);

    // The same trimming applies to an accepted reference, which is stored without its spaces.
    // Mobile money has nothing handed over, so tendered stays NULL.
    const auto paid = ok(pay(bill, {{"method", "AFRIMONEY"}, {"amount", 1500}, {"reference", " AF-99812 "}}));
    EXPECT_EQ(paid["order"]["payments"][0]["reference"], "AF-99812");
    EXPECT_EQ(rows.text("SELECT method || '|' || reference || '|' || (tendered IS NULL) FROM payments"),
              "AFRIMONEY|AF-99812|1");
}

TEST_F(Payments, TheDrawerAndTheRoleDecideWhoTakesMoney) {
    const auto cashier = add_signed_in("Fatmata", server::Role::CASHIER);
    const auto waiter = add_signed_in("Sorie", server::Role::WAITER);
    const auto kitchen = add_signed_in("Chef", server::Role::KITCHEN);
    rows.item(bill, 1, 1000);
    // Small against the bill of 1000: the two accepted payments leave it open, so no refusal can
    // come from a closed bill.
    const Json cash{{"method", "CASH"}, {"amount", 100}};

    // The cashier's role is enough and only the drawer is missing, so the answer is a message,
    // where the kitchen and the waiter get a plain 403.
    EXPECT_EQ(refusal_text(pay(bill, cash, cashier.cookie)), "open your drawer first — a manager starts it with your float");
    EXPECT_EQ(pay(bill, cash, kitchen.cookie).status, 403);
    EXPECT_EQ(pay(bill, cash, waiter.cookie).status, 403);
    EXPECT_EQ(post(path(bill, "use-deposit"), Json::object(), waiter.cookie).status, 403);

    open_drawer(cashier.id);
    // The waiter gets a drawer before the setting changes, which leaves the setting as the one
    // thing that decides the payment below.
    open_drawer(waiter.id);
    ok(pay(bill, cash, cashier.cookie));
    rows.sql("UPDATE app_settings SET waiters_take_payment = 1");
    ok(pay(bill, cash, waiter.cookie));
    // The setting lets in waiters only; the kitchen is still refused.
    EXPECT_EQ(pay(bill, cash, kitchen.cookie).status, 403);
    EXPECT_THAT(lines("SELECT taken_by FROM payments ORDER BY id"),
                ElementsAre(std::to_string(cashier.id), std::to_string(waiter.id)));
}

TEST_F(Payments, TheDrawersBarIsStoredNotTheBills) {
    const auto bar = rows.sql("INSERT INTO stock_locations (name, kind) VALUES ('Terrace', 'BAR')");
    const auto cashier = add_signed_in("Fatmata", server::Role::CASHIER);
    open_drawer(cashier.id, bar);
    // Gives the bill a bar of its own: a payment that copied the bill's bar would store 2.
    rows.sql("UPDATE orders SET bar_id = 2 WHERE id = ?1", bill);
    rows.item(bill, 1, 1000);
    ok(pay(bill, {{"method", "CARD"}, {"amount", 1000}}, cashier.cookie));
    EXPECT_EQ(rows.number("SELECT bar_id FROM payments"), bar);
}

TEST_F(Payments, ABillThatComesToNothing) {
    // Everything voided: nothing to pay, and nothing to close either.
    const auto beer = rows.item(bill, 1, 1000);
    // No live line is left, so even a request without an amount is refused: such a bill is for
    // cancelling, not for paying.
    rows.void_of(bill, beer, 1, 1000);
    EXPECT_EQ(refusal_text(pay(bill, {{"method", "CASH"}})), "there is nothing to pay on this order");

    // Free lines: a request without an amount closes the bill, with no payment row.
    const auto free = rows.bill();
    rows.item(free, 2, 0, "Water");
    // Naming an amount asks for money to be taken, and with 0 owed there is none to take.
    EXPECT_EQ(refusal_text(pay(free, {{"method", "CASH"}, {"amount", 10}})), "there is nothing to pay on this order");
    const auto closed = ok(pay(free, {{"method", "CASH"}}));
    EXPECT_EQ(closed["order"]["status"], "PAID");
    EXPECT_EQ(closed["paymentId"], nullptr);
    EXPECT_EQ(closed["receiptNo"], nullptr);
    EXPECT_EQ(count("SELECT count(*) FROM payments"), 0);
    // With no payment row to point at, the audit row carries the bill's id, 2.
    EXPECT_THAT(audit_rows("payments"), ElementsAre("take|Closed order #2 with nothing to pay|2|Owner"));
}

TEST_F(Payments, AResentPaymentIsAnsweredAndNotTakenTwice) {
    rows.item(bill, 2, 1000);
    // The reference ties the two sends together. The second returns the first payment's id,
    // receipt number and change, and the balance shows 500 taken once: 2000 - 500 = 1500.
    const Json body{{"method", "CASH"}, {"amount", 500}, {"tendered", 1000}, {"clientRef", "till-7"}};
    const auto first = ok(pay(bill, body));
    const auto again = ok(pay(bill, body));
    EXPECT_EQ(again["paymentId"], first["paymentId"]);
    EXPECT_EQ(again["receiptNo"], first["receiptNo"]);
    EXPECT_EQ(again["change"], 500.0);
    EXPECT_EQ(count("SELECT count(*) FROM payments"), 1);
    EXPECT_EQ(again["order"]["totals"]["balance"], 1500.0);

    // The same reference on another bill, or on another kind of write, is a mix-up.
    const auto other = rows.bill();
    rows.item(other, 1, 1000);
    const auto before = trail();
    // The reference belongs to the first bill, so it is neither answered as a resend nor taken as
    // a new payment.
    EXPECT_EQ(refusal_text(pay(other, body)), "that request was sent to another bill");
    EXPECT_EQ(trail(), before);
    // Recorded for this same bill, so only the kind of write differs from what a payment would
    // look up.
    rows.sql("INSERT INTO client_requests (ref, kind, order_id) VALUES ('phone-3', 'items', ?1)", other);
    auto round_ref = body;
    round_ref["clientRef"] = "phone-3";
    // A new snapshot, so that the row just seeded can't count as a change made by the refused
    // payment.
    const auto with_round = trail();
    EXPECT_EQ(refusal_text(pay(other, round_ref)), "that request reference was already used for something else");
    EXPECT_EQ(trail(), with_round);
}

TEST_F(Payments, TwoFullPaymentsAtOnceTakeTheBillOnce) {
    rows.item(bill, 1, 1000);
    // All four requests ask for the full 1000. One takes it, and the other three must find the
    // bill closed, not merely owing less, which shows that the balance check and the write happen
    // as one step. An accepted request shows up in the list as text beginning "status 200".
    const auto answers = run_in_parallel(4, [&] { return refusal_text(pay(bill, {{"method", "CASH"}, {"amount", 1000}})); });
    EXPECT_EQ(count_starting(answers, "status 200"), 1);
    EXPECT_EQ(count_of(answers, "order #1 is already closed"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM payments"), 1);
}

TEST_F(Payments, DepositsPayTheBillInDepositOrder) {
    rows.item(bill, 1, 600);
    // Against 600 the first deposit is used whole, 300, and the second gives 300 of its 500.
    const auto deposits = booking_with_deposits(bill, {300, 500});
    const auto paid = ok(post(path(bill, "use-deposit"), Json::object()));
    EXPECT_EQ(paid["status"], "PAID");
    // One payment row for each deposit used, linked by deposit_id. No cash is handed over at that
    // moment, so tendered and the drawer are NULL.
    EXPECT_THAT(lines("SELECT receipt_no, method, amount, tendered IS NULL, change_given, reference, shift_id, "
                      "currency, deposit_id FROM payments ORDER BY id"),
                ElementsAre("1|CASH|300.0|1|0.0|deposit " + std::to_string(deposits[0]) + "|NULL|LE|" +
                                std::to_string(deposits[0]),
                            "2|CASH|300.0|1|0.0|deposit " + std::to_string(deposits[1]) + "|NULL|LE|" +
                                std::to_string(deposits[1])));
    // Two payments but a single audit row for the total, filed under the bill's id and not a
    // payment's.
    EXPECT_THAT(audit_rows("payments"), ElementsAre("deposit.use|Paid 600 of order #1 from its deposit|1|Owner"));

    // Deposits that don't reach leave the bill open; no drawer is needed for them.
    const auto cashier = add_signed_in("Fatmata", server::Role::CASHIER);
    const auto big = rows.bill();
    rows.item(big, 1, 1000);
    // Both deposits are used up, 100 + 200, leaving 700 of the 1000 owed.
    booking_with_deposits(big, {100, 200});
    // This cashier has no open drawer, which would stop a cash payment but doesn't stop a deposit
    // use.
    const auto part = ok(post(path(big, "use-deposit"), Json::object(), cashier.cookie));
    EXPECT_EQ(part["status"], "OPEN");
    EXPECT_EQ(part["totals"]["balance"], 700.0);
    EXPECT_EQ(audit_rows("payments").back(), "deposit.use|Paid 300 of order #2 from its deposit|2|Fatmata");

    // A second use finds nothing left; a bill without a booking has none.
    EXPECT_EQ(refusal_text(post(path(big, "use-deposit"), Json::object())), "there is no deposit left to use on this bill");
    // A bill never linked to a reservation gets the same answer as one whose deposits are spent.
    const auto plain = rows.bill();
    rows.item(plain, 1, 1000);
    EXPECT_EQ(refusal_text(post(path(plain, "use-deposit"), Json::object())), "there is no deposit left to use on this bill");
}

}  // namespace
