// Splitting, merging and cancelling bills through the real server: subtotals are conserved,
// refusals leave nothing behind, a merge closes its source and flags the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "money_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// Seeds bills, lines, payments and discounts straight into the database, sends split, merge and
// cancel requests to the server, then reads back the answer, the stored rows and the audit trail.
// The fixture's open bill holds order number 1, so bills seeded after it take 2, 3 and so on, and
// the expected messages rely on that order of seeding. A test that lets a split open a new bill
// first brings the number counter up to date. Subtotals are summed from the stored lines, where
// moves and voids sit as negative quantities beside the lines they reduce.
class BillMoves : public MoneyApi {
protected:
    static Json split_body(const std::vector<std::pair<std::int64_t, std::int64_t>>& moves,
                           std::optional<std::int64_t> to = std::nullopt) {
        // Starts from an empty array so that items is sent even when there are no moves. toOrderId
        // is left out unless given, and its absence is what makes the server open a new bill.
        Json body{{"items", Json::array()}};
        for (const auto& [item, quantity] : moves) body["items"].push_back({{"itemId", item}, {"quantity", quantity}});
        if (to) body["toOrderId"] = *to;
        return body;
    }
    // Bills seeded by SQL took no order numbers from the counter: hand it on past them.
    void count_seeded_bills() {
        // Call it after the last seeded bill and before a split that opens one. With only order 1
        // seeded the counter becomes 1 and the split's new bill takes number 2; a counter left
        // behind would hand out a number already in use.
        rows.sql("INSERT INTO counters (name, value) VALUES ('order', (SELECT max(order_no) FROM orders)) "
                 "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
    }
    double subtotal(std::int64_t order) {
        // A MOVE row subtracts through its negative quantity: 3 x 1000 + 2 x 2500 - 1 x 1000 - 2 x
        // 2500 = 2000. SQLite's total() gives 0.0 when no row matches, where sum() would give NULL
        // and leave stod no number to read.
        return std::stod(rows.text("SELECT total(quantity * unit_price) FROM order_items WHERE order_id = ?1", order));
    }
};

TEST_F(BillMoves, ASplitOpensANewBillAndConservesTheSubtotal) {
    const auto table = rows.table("T2");
    // Gives the bill a table, a label, covers and a service rate, so the new bill shows which of
    // them it inherits: all but the covers, which start at 0 so that guests aren't counted twice.
    rows.sql("UPDATE orders SET kind = 'TABLE', label = 'T2', table_id = ?1, covers = 4, service_rate = 10 WHERE id = ?2",
             table, bill);
    const auto beer = rows.item(bill, 3, 1000);
    const auto rice = rows.item(bill, 2, 2500, "Jollof rice");
    // One line is READY and the other stays NEW, so the moved rows can show that each keeps its
    // own status.
    rows.sql("UPDATE order_items SET status = 'READY', ticket_id = NULL WHERE id = ?1", rice);
    count_seeded_bills();

    // The zero for beer is skipped, not refused: only two pairs of MOVE and ITEM rows appear
    // below.
    const auto res = ok(post(path(bill, "split"), split_body({{beer, 1}, {rice, 2}, {beer, 0}})));
    const auto to = res["to"]["id"].get<std::int64_t>();
    EXPECT_EQ(res["from"]["id"], bill);
    EXPECT_EQ(res["from"]["status"], "OPEN");
    // 8000 in all before the split: 2 beers stay (2000), while 1 beer and 2 rice leave (1000 +
    // 5000 = 6000).
    EXPECT_EQ(subtotal(bill), 2000.0);
    EXPECT_EQ(subtotal(to), 6000.0);
    EXPECT_EQ(rows.text("SELECT order_no || '|' || kind || '|' || label || '|' || covers || '|' || service_rate || '|' || "
                        "table_id || '|' || status FROM orders WHERE id = ?1",
                        to),
              "2|TABLE|T2|0|10.0|" + std::to_string(table) + "|OPEN");
    // The moved line keeps its price and its progress, and points back at where it came from.
    EXPECT_THAT(lines("SELECT kind, quantity, unit_price, status, moved_from_item_id, moved_to_order_id, voids_item_id "
                      "FROM order_items WHERE id > " + std::to_string(rice) + " ORDER BY id"),
                ElementsAre("MOVE|-1|1000.0|NEW|NULL|" + std::to_string(to) + "|" + std::to_string(beer),
                            "ITEM|1|1000.0|NEW|" + std::to_string(beer) + "|NULL|NULL",
                            "MOVE|-2|2500.0|READY|NULL|" + std::to_string(to) + "|" + std::to_string(rice),
                            "ITEM|2|2500.0|READY|" + std::to_string(rice) + "|NULL|NULL"));
    // One audit row covers the whole split and is filed under the source bill's id, however many
    // lines moved.
    EXPECT_THAT(audit_rows("orders"),
                ElementsAre("split|Moved from order #1 to #2: 1 x Beer, 2 x Jollof rice|1|Owner"));

    // Onto a bill that exists; a split resent under its reference moves nothing more.
    const Json again = [&] { auto b = split_body({{beer, 1}}, to); b["clientRef"] = "split-9"; return b; }();
    // The first send moves one beer, taking 2000 to 1000 and 6000 to 7000. Had the resend moved
    // another, the subtotals would be 0 and 8000.
    ok(post(path(bill, "split"), again));
    const auto resent = ok(post(path(bill, "split"), again));
    EXPECT_EQ(resent["to"]["id"], to);
    EXPECT_EQ(subtotal(bill), 1000.0);
    EXPECT_EQ(subtotal(to), 7000.0);
}

// A device whose answer to a split or merge was lost finds its write by reference on either
// bill it touched, as it finds its payments and voids.
TEST_F(BillMoves, ASplitAndAMergeAreNamedByTheirReferencesOnBothBills) {
    const auto beer = rows.item(bill, 3, 1000);
    count_seeded_bills();
    auto body = split_body({{beer, 1}});
    body["clientRef"] = "split-1";
    const auto to = ok(post(path(bill, "split"), body))["to"]["id"].get<std::int64_t>();
    // Reads the bill back through the API, so the references are checked as a device would see
    // them.
    const auto refs = [&](std::int64_t order) { return ok(send("GET", "/api/orders/" + std::to_string(order), "", admin))["moveRefs"]; };
    EXPECT_EQ(refs(bill), Json::array({"split-1"}));
    EXPECT_EQ(refs(to), Json::array({"split-1"}));

    // Merges the new bill back into the one it came from, so both writes touch both bills. JSON
    // arrays compare in order, so merge-1 has to come before split-1 on each.
    ok(post(path(to, "merge"), {{"intoOrderId", bill}, {"clientRef", "merge-1"}}));
    EXPECT_EQ(refs(bill), Json::array({"merge-1", "split-1"}));
    EXPECT_EQ(refs(to), Json::array({"merge-1", "split-1"}));
    // another bill's writes are not this one's
    EXPECT_EQ(refs(rows.bill()), Json::array());
}

TEST_F(BillMoves, ARefusedSplitLeavesNothingBehind) {
    const auto beer = rows.item(bill, 3, 1000);
    const auto other = rows.bill();
    const auto theirs = rows.item(other, 1, 500);
    const auto paid = rows.bill();
    const auto paid_beer = rows.item(paid, 2, 1000);
    // 1500 paid on a bill of 2000: moving one beer would leave 1000, less than the money already
    // taken.
    rows.payment(paid, 1500);
    const auto discounted = rows.bill();
    const auto food = rows.item(discounted, 6, 1000);
    // With 5000 off a bill of 6000, moving two plates would leave 4000, below the discount. Moving
    // one leaves exactly 5000, which the split at the end shows is allowed.
    rows.sql("UPDATE orders SET discount_amount = 5000 WHERE id = ?1", discounted);

    struct Case {
        std::string what;
        std::int64_t from;
        Json body;
        std::string answer;
    };
    // Runs once all four bills exist, so that the accepted split at the end gets an unused number.
    count_seeded_bills();
    // The first case names a bill that doesn't exist and is still answered about quantities, so
    // that check comes before the lookup. In the case of two beer lines, the first takes 2 of the
    // 3, and the second is refused with only 1 left: lines naming the same item are counted
    // together.
    const std::vector<Case> cases = {
        {"only zero quantities, on no bill", 999, split_body({{beer, 0}}), "choose what to move to the other bill"},
        {"onto itself", bill, split_body({{beer, 1}}, bill), "choose a different bill"},
        {"another bill's line", bill, split_body({{theirs, 1}}), "one of those items isn't on this bill"},
        {"a negative quantity", bill, split_body({{beer, -1}}), "only 3 Beer left on this bill to move"},
        {"two lines over what is live", bill, split_body({{beer, 2}, {beer, 2}}), "only 1 Beer left on this bill to move"},
        {"below what was paid", paid, split_body({{paid_beer, 1}}),
         "that would leave this bill below what has already been paid on it"},
        {"a discount bigger than the rest", discounted, split_body({{food, 2}}),
         "this bill has a discount bigger than what would be left — change the discount first"},
    };
    // One snapshot serves the whole table, so a write by any of the cases makes the comparison
    // after the loop fail.
    const auto before = trail();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(post(path(c.from, "split"), c.body)), c.answer);
    }
    EXPECT_EQ(trail(), before);
    // Once something is actually chosen to move, the missing bill itself is the answer.
    EXPECT_EQ(post(path(999, "split"), split_body({{beer, 1}})).status, 404);

    // The discount allows moving away at most what stays above it.
    ok(post(path(discounted, "split"), split_body({{food, 1}})));
}

TEST_F(BillMoves, ASplitThatLeavesThePaidBillOwingNothingClosesIt) {
    const auto beer = rows.item(bill, 3, 1000);
    // Moving one beer leaves 2000, exactly what was paid. The balance reaches zero, so the split
    // settles the bill as a last payment would.
    rows.payment(bill, 2000);
    count_seeded_bills();
    const auto res = ok(post(path(bill, "split"), split_body({{beer, 1}})));
    EXPECT_EQ(res["from"]["status"], "PAID");
    EXPECT_EQ(res["to"]["status"], "OPEN");
}

TEST_F(BillMoves, AMergeMovesWhatIsLiveAndClosesTheSource) {
    const auto table = rows.table("T5");
    // The fixture's bill is order 1, so this one is 2 and the target 3. Both sit at the same
    // table, which keeps an open bill there after the merge.
    const auto from = rows.bill(kTonight, "OPEN", table);
    const auto into = rows.bill(kTonight, "OPEN", table);
    rows.sql("UPDATE orders SET covers = 2 WHERE id = ?1", from);
    rows.sql("UPDATE orders SET covers = 3 WHERE id = ?1", into);
    const auto beer = rows.item(from, 2, 1000);
    // Voids both beers, leaving nothing live on that line. Only the chips cross over, hence the
    // 700 and the audit text without beer.
    rows.void_of(from, beer, 2, 1000);
    rows.item(from, 1, 700, "Chips");

    EXPECT_EQ(refusal_text(post(path(from, "merge"), {{"intoOrderId", from}})), "choose a different bill");
    const auto merged = ok(post(path(from, "merge"), {{"intoOrderId", into}}));
    EXPECT_EQ(merged["id"], into);
    // The covers add up, 2 + 3, unlike a split, where the new bill starts at 0.
    EXPECT_EQ(merged["covers"], 5);
    EXPECT_EQ(subtotal(into), 700.0);
    EXPECT_EQ(rows.text("SELECT status || '|' || merged_into_id || '|' || (closed_at IS NOT NULL) FROM orders WHERE id = ?1",
                        from),
              "CANCELLED|" + std::to_string(into) + "|1");
    // Another bill is still open at the table: it is not flagged.
    EXPECT_EQ(rows.text("SELECT needs_cleaning FROM dining_tables WHERE id = ?1", table), "0");
    // A merge is filed under the bill that receives the lines, where a split is filed under its
    // source.
    EXPECT_EQ(audit_rows("orders").back(),
              "merge|Merged order #2 into #3: 1 x Chips|" + std::to_string(into) + "|Owner");

    // The last open bill at a table, with nothing on it, merged away: the table needs cleaning.
    const auto lone = rows.bill(kTonight, "OPEN", table);
    // Takes the target off the table, so the bill about to be merged away is the last open one
    // there; otherwise the table would stay unflagged as before.
    rows.sql("UPDATE orders SET table_id = NULL WHERE id = ?1", into);
    ok(post(path(lone, "merge"), {{"intoOrderId", into}}));
    EXPECT_EQ(rows.text("SELECT needs_cleaning FROM dining_tables WHERE id = ?1", table), "1");
    EXPECT_EQ(audit_rows("orders").back(),
              "merge|Merged order #4 into #3: nothing on it|" + std::to_string(into) + "|Owner");

    // Refusals: money paid on the source, a discount on it, a closed bill.
    const auto paid = rows.bill();
    rows.item(paid, 1, 1000);
    rows.payment(paid, 100);
    const auto discounted = rows.bill();
    rows.item(discounted, 1, 1000);
    rows.sql("UPDATE orders SET discount_amount = 10 WHERE id = ?1", discounted);
    EXPECT_EQ(refusal_text(post(path(paid, "merge"), {{"intoOrderId", into}})),
              "money has been paid on order #5 — merge the other bill into it instead");
    EXPECT_EQ(refusal_text(post(path(discounted, "merge"), {{"intoOrderId", into}})),
              "order #6 has a discount — remove it before merging");
    // The source here has money paid on it too, yet the answer is about the closed target, so that
    // is checked first.
    EXPECT_EQ(refusal_text(post(path(paid, "merge"), {{"intoOrderId", from}})), "order #2 is already closed");
}

TEST_F(BillMoves, OnlyAnEmptyUnpaidBillCancels) {
    // Each step clears one obstacle, so the refusals come in turn: live items, then money paid,
    // then nothing left to stop the cancel.
    const auto beer = rows.item(bill, 2, 1000);
    EXPECT_EQ(refusal_text(post(path(bill, "cancel"), Json::object())), "void the items on this order before cancelling it");
    // The voided line stays in the table, but its live quantity is 0, and that is what the cancel
    // looks at.
    rows.void_of(bill, beer, 2, 1000);
    const auto payment = rows.payment(bill, 100);
    EXPECT_EQ(refusal_text(post(path(bill, "cancel"), Json::object())),
              "money has been paid on this order — a manager must void the payment first");
    // The payment row stays too, marked void, and no longer counts as money on the bill.
    ok(post("/api/payments/" + std::to_string(payment) + "/void", {{"reason", "refunded"}}));
    const auto cancelled = ok(post(path(bill, "cancel"), Json::object()));
    EXPECT_EQ(cancelled["status"], "CANCELLED");
    EXPECT_NE(cancelled["closedAt"], nullptr);
    EXPECT_EQ(audit_rows("orders").back(), "cancel|Cancelled order #1|1|Owner");
    // A repeated cancel is refused like any other write to a closed bill, not answered as a
    // success.
    EXPECT_EQ(refusal_text(post(path(bill, "cancel"), Json::object())), "order #1 is already closed");
}

}  // namespace
