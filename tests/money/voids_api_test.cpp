// Voids and discounts through the real server: the VOID row, stock given back, the void slip,
// the manager's approval and its limiter, the discount's rules, and never below what was paid.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "money_fixture.hpp"
#include "support/fake_printer.hpp"
#include "support/raw_connection.hpp"

using namespace tapfold;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// The PIN given to the manager Mariama. It has to differ from "0000", which the tests send as the
// wrong one.
const std::string kManagerPin = "4321";

// The helpers fill in a reason, so a case spells out only what it is about. void_line and discount
// hand back the raw response, for reading refusals; ok_void is for voids that must succeed. Sent
// without a cookie, the rows and audit lines below come out under user 1, Owner.
class Voids : public MoneyApi {
protected:
    // The kitchen's printer, on this machine.
    FakePrinter kitchen_printer;
    // Points the kitchen's station row at kitchen_printer, which is a member and so lasts as long
    // as the test does.
    void give_the_kitchen_a_printer() {
        rows.sql("UPDATE stations SET printer = ?1 WHERE id = ?2", kitchen_printer.address(), kKitchen);
    }

    ClientResponse void_line(std::int64_t order, std::int64_t item, std::int64_t quantity, Json extra = Json::object(),
                             const std::string& cookie = {}) {
        Json body{{"itemId", item}, {"quantity", quantity}, {"reason", "sent back"}};
        // Copied in after the defaults, so a key in extra wins: {"reason", "ab"} replaces "sent
        // back".
        for (const auto& [k, v] : extra.items()) body[k] = v;
        return post(path(order, "void"), body, cookie);
    }
    ClientResponse discount(std::int64_t order, Json body, const std::string& cookie = {}) {
        // Only a missing reason is filled in, so a bad one reaches the server as written. An
        // amount or percentage is never supplied here, which lets a test send neither.
        if (!body.contains("reason")) body["reason"] = "regulars";
        return post(path(order, "discount"), body, cookie);
    }
    Json ok_void(std::int64_t order, std::int64_t item, const Json& extra = Json::object()) {
        return ok(void_line(order, item, 1, extra));
    }
    // The id of the n-th ITEM row of the bill (0 first).
    std::int64_t item_row(std::int64_t order, int n = 0) {
        // Ids rise in the order the lines were added, and VOID rows are left out by their kind, so
        // voids made earlier don't shift n.
        return rows.number("SELECT id FROM order_items WHERE order_id = ?1 AND kind = 'ITEM' ORDER BY id LIMIT 1 OFFSET ?2",
                           order, n);
    }
};

TEST_F(Voids, AVoidOfANewLineGivesItsStockBackAndTellsTheStation) {
    const auto chicken = rows.sql("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Chicken', 'kg', 40)");
    // A portion takes 0.25 kg, so voiding 2 must bring back 0.5 kg.
    rows.sql("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 0.25)", wings, chicken);
    give_the_kitchen_a_printer();
    sent(bill, {line(wings, 3)});
    const auto wings_row = item_row(bill);

    const auto answer = void_line(bill, wings_row, 2);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Wings are 1000 each: 3 sold less 2 voided leaves 1 x 1000.
    EXPECT_EQ(answer.json()["totals"]["subtotal"], 1000.0);
    // A void is a row of its own: the quantity is negative at the line's own price, voids_item_id
    // points back to the ITEM row, and ticket_id is set because a slip went to the station.
    EXPECT_THAT(lines("SELECT kind, menu_item_id, name, station_id, quantity, unit_price, voids_item_id, void_reason, "
                      "approved_by, added_by, business_day, ticket_id IS NOT NULL FROM order_items WHERE kind = 'VOID'"),
                ElementsAre("VOID|" + std::to_string(wings) + "|Chicken wings|1|-2|1000.0|" + std::to_string(wings_row) +
                            "|sent back|1|1|2025-03-01|1"));
    EXPECT_THAT(lines("SELECT kind, station_id, order_id FROM tickets ORDER BY id"), ElementsAre("NEW|1|1", "VOID|1|1"));
    EXPECT_THAT(lines("SELECT kind, quantity, note FROM stock_moves WHERE kind = 'SALE_RETURN'"),
                ElementsAre("SALE_RETURN|0.5|void, not made"));
    EXPECT_THAT(audit_rows("orders").back(),
                "void|Voided 2 x Chicken wings on order #1 — sent back (approved by Owner)|1|Owner");

    // What is left: 1. More, or nothing, is refused.
    for (const auto quantity : {2, 0, -1}) {
        SCOPED_TRACE(quantity);
        EXPECT_EQ(refusal_text(void_line(bill, wings_row, quantity)), "only 1 Chicken wings left on this bill to void");
    }
}

// Giving stock back and printing a slip are decided separately. By default only a NEW line returns
// its stock, and returnToStock overrides that both ways. The slip follows the status alone: it
// goes out until the line is SERVED, whatever was said about the stock.
TEST_F(Voids, StockAndSlipFollowTheLinesProgress) {
    const auto chicken = rows.sql("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Chicken', 'kg', 40)");
    rows.sql("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 1)", wings, chicken);
    struct Case {
        std::string status;
        // Empty means the key isn't sent at all, so the server's own default is what gets tested;
        // false is an explicit "keep it out of stock".
        std::optional<bool> return_to_stock;
        bool stock_back;
        bool slip;
    };
    const std::vector<Case> cases = {
        {"NEW", std::nullopt, true, true},  {"PREPARING", std::nullopt, false, true},
        {"READY", std::nullopt, false, true}, {"SERVED", std::nullopt, false, false},
        {"SERVED", true, true, false},      {"NEW", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + (c.return_to_stock ? (*c.return_to_stock ? " returned" : " kept") : ""));
        // A fresh bill for each case, so the counts by order and by voided line below see that
        // case alone.
        const auto order = rows.bill();
        sent(order, {line(wings, 1)});
        const auto row = item_row(order);
        // The status is written straight to the row, after the round is sent and before the void
        // reads it.
        rows.sql("UPDATE order_items SET status = ?1 WHERE id = ?2", c.status, row);
        Json extra = Json::object();
        if (c.return_to_stock) extra["returnToStock"] = *c.return_to_stock;
        ok_void(order, row, extra);
        // The stock move hangs on the VOID row, not on the line sold, so the line is reached
        // through voids_item_id.
        EXPECT_EQ(count("SELECT count(*) FROM stock_moves m JOIN order_items v ON v.id = m.order_item_id "
                        "WHERE m.kind = 'SALE_RETURN' AND v.voids_item_id = " + std::to_string(row)),
                  c.stock_back ? 1 : 0);
        EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE kind = 'VOID' AND order_id = " + std::to_string(order)),
                  c.slip ? 1 : 0);
    }
    // No slip for a line no station makes, nor for one that never went out on a ticket.
    const auto order = rows.bill();
    sent(order, {line(shirt, 1)});
    ok_void(order, item_row(order));
    // Inserted straight into the database and never sent as a round, so it has no ticket. It
    // shares the shirt's bill, and the one count below covers both voids.
    const auto loose = rows.item(order, 1, 100);
    ok_void(order, loose);
    EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE kind = 'VOID' AND order_id = " + std::to_string(order)), 0);
}

TEST_F(Voids, WhatCanBeVoidedHere) {
    sent(bill, {line(wings, 1)});
    const auto other = rows.bill();
    sent(other, {line(soda, 1)});
    const auto void_row = rows.void_of(other, item_row(other), 1, 500);
    for (const auto& [what, item] : std::vector<std::pair<std::string, std::int64_t>>{
             {"another bill's line", item_row(other)}, {"a VOID row", void_row}, {"an unknown id", 999}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(void_line(bill, item, 1).status, 404);
    }
    // The reason is trimmed before it is measured: "  ab  " is six characters long but counts as
    // two. Three are enough, as "n/a" shows just below.
    for (const auto* reason : {"ab", "  ab  "}) EXPECT_EQ(refusal_text(void_line(bill, item_row(bill), 1, {{"reason", reason}})), "give a reason");
    ok_void(bill, item_row(bill), {{"reason", "n/a"}});

    rows.sql("UPDATE orders SET status = 'PAID' WHERE id = ?1", other);
    EXPECT_EQ(refusal_text(void_line(other, 999, 1)), "order #2 is already closed");
}

// The steps build on each other, since failed PINs add up over the test. The waiter is refused
// without a PIN and with a wrong one, gets through with the right one, and is finally locked out
// by repeated wrong ones.
TEST_F(Voids, OthersNeedAManagersPinAndWrongPinsAreLimited) {
    const auto manager = add_user("Mariama", server::Role::MANAGER, kManagerPin);
    const auto waiter = add_signed_in("Sorie", server::Role::WAITER);
    // Nine, so the line never runs out: two voids succeed and 7 remain, which means the later
    // refusals are about the PIN and not the quantity.
    sent(bill, {line(wings, 9)});
    const auto row = item_row(bill);

    EXPECT_EQ(refusal_text(void_line(bill, row, 1, {}, waiter.cookie)), "a manager must approve this with their PIN");
    EXPECT_EQ(refusal_text(void_line(bill, row, 1, {{"approval", {{"userId", manager}, {"pin", "0000"}}}}, waiter.cookie)),
              "that manager PIN isn't right");
    // A refusal no PIN could fix never tests the PIN, so it counts no failure.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(refusal_text(void_line(bill, row, 20, {{"approval", {{"userId", manager}, {"pin", "0000"}}}}, waiter.cookie)),
                  "only 9 Chicken wings left on this bill to void");
    // Shows the six refusals above weren't counted: five wrong PINs are enough to lock the
    // approval further down.
    const auto approved = void_line(bill, row, 1, {{"approval", {{"userId", manager}, {"pin", kManagerPin}}}}, waiter.cookie);
    ASSERT_EQ(approved.status, 200) << approved.body;
    // The two people are kept apart: the manager as approver, the waiter as the one who made the
    // void.
    EXPECT_EQ(rows.number("SELECT approved_by FROM order_items WHERE kind = 'VOID'"), manager);
    EXPECT_EQ(rows.number("SELECT added_by FROM order_items WHERE kind = 'VOID'"), waiter.id);

    // An ADMIN approves their own; what they send is not looked at.
    ok_void(bill, row, {{"approval", {{"userId", manager}, {"pin", "0000"}}}});

    for (int i = 0; i < 5; ++i)
        void_line(bill, row, 1, {{"approval", {{"userId", manager}, {"pin", "0000"}}}}, waiter.cookie);
    // Even the right PIN is turned away once the limit is reached.
    EXPECT_EQ(void_line(bill, row, 1, {{"approval", {{"userId", manager}, {"pin", kManagerPin}}}}, waiter.cookie).status,
              429);
    // One void approved by the manager and one by the Owner; the refused attempts left no row.
    EXPECT_EQ(count("SELECT count(*) FROM order_items WHERE kind = 'VOID'"), 2);
}

TEST_F(Voids, NeverBelowWhatWasPaidAndABillPaidOffCloses) {
    const auto chicken = rows.sql("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Chicken', 'kg', 40)");
    rows.sql("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 1)", wings, chicken);
    give_the_kitchen_a_printer();
    const auto table = rows.table("T4");
    // The bill sits at a table so that its closing can be seen there too.
    rows.sql("UPDATE orders SET table_id = ?1 WHERE id = ?2", table, bill);
    sent(bill, {line(wings, 3), line(soda, 2)});  // 3000 + 1000
    rows.payment(bill, 2500);
    // The round's kitchen ticket is printed and stamped in the background before the trail is taken.
    ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM tickets WHERE printed_at IS NOT NULL") == 1; }));

    // The refusal comes after the row, the stock and the slip were written, and takes them back.
    const auto before = trail();
    // Voiding 2 wings would leave 4000 - 2000 = 2000, below the 2500 paid.
    EXPECT_EQ(refusal_text(void_line(bill, item_row(bill), 2)),
              "that would leave the bill below what has already been paid — void a payment first");
    EXPECT_EQ(trail(), before);

    // One portion of wings brings the bill to 3000, still 500 above what was paid, so it stays
    // open.
    ok_void(bill, item_row(bill));
    EXPECT_EQ(rows.text("SELECT status FROM orders WHERE id = ?1", bill), "OPEN");
    // Down to exactly what was paid: the bill owes nothing and closes.
    ok_void(bill, item_row(bill, 1));
    EXPECT_EQ(rows.text("SELECT status FROM orders WHERE id = ?1", bill), "PAID");
    // Closing through a void marks the table for cleaning.
    EXPECT_EQ(rows.text("SELECT needs_cleaning FROM dining_tables WHERE id = ?1", table), "1");
}

TEST_F(Voids, AResentVoidIsAnsweredAndNotVoidedTwice) {
    const auto waiter = add_signed_in("Sorie", server::Role::WAITER);
    sent(bill, {line(wings, 3)});
    const auto first = ok_void(bill, item_row(bill), {{"clientRef", "v-1"}});
    // The bill names the void by its reference, so a device whose answer was lost finds it there.
    const auto void_row = std::ranges::find(first["lines"], Json("VOID"), [](const Json& l) { return l["kind"]; });
    // Must stop the test here if no VOID line is found, as the next line dereferences the
    // iterator.
    ASSERT_NE(void_row, first["lines"].end());
    EXPECT_EQ((*void_row)["clientRef"], "v-1");
    // The resend needs no PIN again, and is answered even once nothing is left to void.
    const auto again = void_line(bill, item_row(bill), 3, {{"clientRef", " v-1 "}}, waiter.cookie);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["totals"]["subtotal"], 2000.0);
    EXPECT_EQ(count("SELECT count(*) FROM order_items WHERE kind = 'VOID'"), 1);
    // The reference belongs to the void, so a discount can't take it over.
    EXPECT_EQ(refusal_text(discount(bill, {{"amount", 100}, {"clientRef", "v-1"}})),
              "that request reference was already used for something else");
}

// Inherits the helpers under a suite name of its own.
class Discounts : public Voids {};

TEST_F(Discounts, TheAmountFollowsItsRules) {
    struct Case {
        std::string what;
        Json body;
        double subtotal;
        std::string answer;  // the discount stored, or the refusal
    };
    // Results are rounded to cents: 12.5 percent of 99.99 is 12.49875 and is stored as 12.5. The
    // limit works on the rounded amount too, so 100.004 becomes 100.0 and passes on a bill of 100,
    // while 100.01 doesn't. A null amount counts as not given.
    const std::vector<Case> cases = {
        {"both", {{"amount", 10}, {"percent", 10}}, 100, "give either an amount or a percentage"},
        {"neither", Json::object(), 100, "give either an amount or a percentage"},
        {"null amount, no percent", {{"amount", nullptr}}, 100, "give either an amount or a percentage"},
        {"a negative amount", {{"amount", -5}}, 100, "give either an amount or a percentage"},
        {"percent above 100", {{"percent", 120}}, 100, "give either an amount or a percentage"},
        {"percent 0", {{"percent", 0}}, 100, "0.0"},
        {"percent 100", {{"percent", 100}}, 100, "100.0"},
        {"10 percent of 860.5", {{"percent", 10}}, 860.5, "86.05"},
        {"12.5 percent of 99.99", {{"percent", 12.5}}, 99.99, "12.5"},
        {"a hair above the items", {{"amount", 100.004}}, 100, "100.0"},
        {"a cent above the items", {{"amount", 100.01}}, 100, "the discount can't be more than the items on the bill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto order = rows.bill();
        rows.item(order, 1, c.subtotal);
        const auto res = discount(order, c.body);
        // The status tells which meaning of answer applies: the stored discount as text, or the
        // refusal's words.
        if (res.status == 200) EXPECT_EQ(rows.text("SELECT discount_amount FROM orders WHERE id = ?1", order), c.answer);
        else EXPECT_EQ(refusal_text(res), c.answer);
    }
}

TEST_F(Discounts, ADiscountReplacesTheLastAndZeroRemovesIt) {
    rows.item(bill, 1, 10000);
    EXPECT_EQ(refusal_text(discount(bill, {{"amount", 100}, {"reason", " ab "}})), "give a reason");
    ok(discount(bill, {{"amount", 5000}}));
    // Taken from the full 10000 and not from what the earlier 5000 left: 12.5 percent is 1250,
    // where the reduced bill would give 625.
    const auto second = ok(discount(bill, {{"percent", 12.5}, {"reason", "birthday"}}));
    EXPECT_EQ(second["totals"]["discount"], 1250.0);
    ok(discount(bill, {{"amount", 0}, {"reason", "mistake"}}));
    const auto order2 = rows.bill();
    rows.item(order2, 1, 100);
    // Removing a discount that was never there is accepted and still audited, as "was 0".
    ok(discount(order2, {{"amount", 0}}));
    // Four rows for five requests: the one refused for its reason left nothing in the log.
    EXPECT_THAT(audit_rows("orders"),
                ElementsAre("discount|Discount of 5000 on order #1 (was 0) — regulars (approved by Owner)|1|Owner",
                            "discount|Discount of 1250 on order #1 (was 5000) — birthday (approved by Owner)|1|Owner",
                            "discount|Removed the discount on order #1 (was 1250) — mistake (approved by Owner)|1|Owner",
                            "discount|Removed the discount on order #2 (was 0) — regulars (approved by Owner)|2|Owner"));
    // Removal sets the amount to 0 but keeps the reason, the person and the time of the removal on
    // the bill.
    EXPECT_EQ(rows.text("SELECT discount_amount || '|' || discount_reason || '|' || discount_by || '|' || "
                        "(discount_at IS NOT NULL) FROM orders WHERE id = ?1",
                        bill),
              "0.0|mistake|1|1");
}

TEST_F(Discounts, NeverBelowWhatWasPaidAndAWaiterNeedsAManager) {
    const auto manager = add_user("Mariama", server::Role::MANAGER, kManagerPin);
    const auto waiter = add_signed_in("Sorie", server::Role::WAITER);
    rows.item(bill, 1, 100);
    rows.payment(bill, 90);
    ok(discount(bill, {{"amount", 5}}));
    // 100 - 20 = 80 is below the 90 paid. The earlier discount of 5 must survive the refusal.
    EXPECT_EQ(refusal_text(discount(bill, {{"amount", 20}})), "that would leave the bill below what has already been paid");
    EXPECT_EQ(rows.text("SELECT discount_amount FROM orders WHERE id = ?1", bill), "5.0");

    EXPECT_EQ(refusal_text(discount(bill, {{"amount", 10}}, waiter.cookie)), "a manager must approve this with their PIN");
    // Down to exactly what was paid: the bill closes.
    const auto closed = ok(discount(bill, {{"amount", 10}, {"approval", {{"userId", manager}, {"pin", kManagerPin}}}},
                                    waiter.cookie));
    EXPECT_EQ(closed["status"], "PAID");
    // discount_by holds the manager who approved, not the waiter who asked.
    EXPECT_EQ(rows.number("SELECT discount_by FROM orders WHERE id = ?1", bill), manager);
    // Once the bill has closed itself, its discount can't be taken off again, not even by the
    // Owner.
    EXPECT_EQ(refusal_text(discount(bill, {{"amount", 0}})), "order #1 is already closed");
}

}  // namespace
