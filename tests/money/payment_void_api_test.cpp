// Voiding payments through the real server: the bill opens again, deposits come back, and a
// closed day or a cashed-up drawer makes a payment final.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "money_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// Takes payments through the API, voids them through the payment's own route, and checks the
// reopened bill, the kept row and the audit trail. Payments that must sit in a drawer need that
// drawer opened first, while deposit uses and payments seeded by SQL do without. The refusal test
// closes the drawer, then the day, and never opens them again, so each answer also shows which
// check comes first.
class PaymentVoids : public MoneyApi {
protected:
    ClientResponse void_payment(std::int64_t payment, const std::string& reason, const std::string& cookie = {}) {
        return post("/api/payments/" + std::to_string(payment) + "/void", {{"reason", reason}}, cookie);
    }
    // A payment taken through the API into the Owner's drawer.
    std::int64_t take(std::int64_t order, Json tender) {
        // A refused payment throws inside ok(), so a test can't carry on with an id that was never
        // given out.
        return ok(post(path(order, "payments"), tender))["paymentId"].get<std::int64_t>();
    }
};

TEST_F(PaymentVoids, VoidingReopensTheBillAndKeepsTheRow) {
    take_dollars_at(25);
    open_drawer(kOwnerId);
    // 12000.5 in leones leaves 500 owed, which is exactly $20 at 25, so the dollars settle the
    // bill without change.
    rows.item(bill, 1, 12500.5);
    const auto cash = take(bill, {{"method", "CASH"}, {"amount", 12000.5}});
    const auto dollars = take(bill, {{"method", "CASH"}, {"currency", "USD"}, {"tenderedUsd", 20}});
    ASSERT_EQ(rows.text("SELECT status FROM orders WHERE id = ?1", bill), "PAID");

    // Length is counted in bytes after trimming: "ab" and "é" are two bytes each and refused,
    // while "éé" is four bytes and accepted although it has as many letters as "ab".
    for (const auto* reason : {"  ab  ", "é"}) EXPECT_EQ(refusal_text(void_payment(dollars, reason)), "give a reason");
    const auto reopened = ok(void_payment(dollars, "  éé  "));
    EXPECT_EQ(reopened["status"], "OPEN");
    EXPECT_EQ(reopened["closedAt"], nullptr);
    // Only the leone payment still counts. The voided row below keeps its currency, dollars, rate
    // and amount, and the reason is stored trimmed.
    EXPECT_EQ(reopened["totals"]["paid"], 12000.5);
    EXPECT_EQ(rows.text("SELECT voided || '|' || void_reason || '|' || voided_by || '|' || currency || '|' || "
                        "fx_tendered || '|' || rate || '|' || amount FROM payments WHERE id = ?1",
                        dollars),
              "1|éé|1|USD|20.0|25.0|500.0");

    // With both payments void the whole bill is owed again.
    const auto open = ok(void_payment(cash, "wrong card"));
    EXPECT_EQ(open["totals"]["balance"], 12500.5);
    EXPECT_EQ(refusal_text(void_payment(cash, "again")), "that payment is already void");
    EXPECT_EQ(void_payment(999, "nothing").status, 404);
    // The two wildcards are the rows written when the payments were taken. ElementsAre wants
    // exactly four, so the refused voids must have added none.
    EXPECT_THAT(audit_rows("payments"),
                ElementsAre(::testing::_, ::testing::_, "void|Voided receipt 2 (500) — éé|2|Owner",
                            "void|Voided receipt 1 (12000.5) — wrong card|1|Owner"));
}

TEST_F(PaymentVoids, AClosedDayACashedUpDrawerOrACancelledBillMakeItFinal) {
    const auto cashier = add_signed_in("Fatmata", server::Role::CASHIER);
    rows.item(bill, 1, 1000);
    const auto shift = open_drawer(kOwnerId);
    const auto in_drawer = take(bill, {{"method", "CASH"}, {"amount", 100}});
    const auto other = take(bill, {{"method", "CASH"}, {"amount", 100}});

    // Sent while the drawer and the day are still open, so only the role can be the cause.
    EXPECT_EQ(void_payment(in_drawer, "mistake", cashier.cookie).status, 403);

    // The day is still open here, so the answer can only come from the drawer.
    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", shift);
    EXPECT_EQ(refusal_text(void_payment(in_drawer, "mistake")),
              "that drawer has already been cashed up — its payments can't change");
    // This payment is in the same closed drawer, yet the answer names the day: the day is checked
    // before the drawer.
    rows.sql("INSERT INTO day_closes (business_day, z_no, closed_by, report) VALUES (?1, 1, 1, '{}')", kTonight);
    EXPECT_EQ(refusal_text(void_payment(other, "mistake")), "2025-03-01 has been closed — its payments can't change");

    // The bill belongs to the night just closed, but the cancelled order is what gets reported.
    const auto cancelled = rows.bill(kTonight, "CANCELLED");
    const auto stray = rows.payment(cancelled, 50);
    EXPECT_EQ(refusal_text(void_payment(stray, "mistake")), "that order is cancelled");
    EXPECT_EQ(count("SELECT count(*) FROM payments WHERE voided = 1"), 0);
}

TEST_F(PaymentVoids, AVoidedDepositUseCanBeUsedAgain) {
    // 500 of the 600 comes from the deposit, leaving 100. The void brings back 600, and the second
    // use reaches 100 again because a voided row no longer counts the deposit as spent.
    rows.item(bill, 1, 600);
    booking_with_deposits(bill, {500});
    ok(post(path(bill, "use-deposit"), Json::object()));
    // The deposit use wrote the only payment row, so no filter is needed to find its id.
    const auto used = rows.number("SELECT id FROM payments");
    const auto reopened = ok(void_payment(used, "wrong bill"));
    EXPECT_EQ(reopened["totals"]["balance"], 600.0);
    const auto again = ok(post(path(bill, "use-deposit"), Json::object()));
    EXPECT_EQ(again["totals"]["balance"], 100.0);
}

}  // namespace
