/*
 * Checks the whole view of one bill that load_order_detail builds: its lines, payments, booking,
 * discount, dollar rate and totals. Tests write rows through BillRows and the fixture's helpers,
 * then read the bill back as JSON. The first test compares one full document as text; the later
 * ones change the rows between reads and look at single parts, such as links between bills, the
 * booking block and the dollar rate. Since each read loads the bill again, it shows the statements
 * run just before it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bill_rows.hpp"
#include "orders/order_detail.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using namespace tapfold::test;

namespace {

using Json = nlohmann::ordered_json;

class OrderDetailTest : public ::testing::Test {
protected:
    // Throws on a failed load, so the error text ends the test. A test that expects an error calls
    // load_order_detail itself.
    Json detail(std::int64_t order) {
        auto d = load_order_detail(conn, order);
        if (!d) throw std::runtime_error(d.error().debug());
        return to_json(*d);
    }
    std::int64_t reservation(double min_spend) {
        return rows.sql("INSERT INTO reservations (name, res_date, min_spend, status) VALUES ('Kofi', ?1, ?2, 'SEATED')",
                        kTonight, min_spend);
    }
    // The tests pass either a reservation or an event and leave the other empty, which is stored
    // as NULL. Receipt numbers step by a thousand (1000, then 2000), well away from the small ones
    // used for payments.
    std::int64_t deposit(std::optional<std::int64_t> reservation_id, std::optional<std::int64_t> event_id,
                         double amount, bool voided = false) {
        return rows.sql("INSERT INTO deposits (receipt_no, reservation_id, event_id, method, amount, business_day, voided) "
                        "VALUES ((SELECT ifnull(max(receipt_no), 0) + 1000 FROM deposits), ?1, ?2, 'ORANGE_MONEY', ?3, ?4, ?5)",
                        reservation_id, event_id, amount, kTonight, voided);
    }

    // Construction follows this order: the clock stands at nine before the database is made, rows
    // takes a connection from db, and conn refers into rows.
    FakeWallClock clock{tonight_at_nine()};
    TestDb db;
    BillRows rows{db.conn()};
    db::Connection& conn = rows.conn();
};

// One bill with every kind of row and payment, a discount and a booking, read whole: every
// key in its place, money always written with a decimal point.
TEST_F(OrderDetailTest, AWholeBillReadsBackKeyForKey) {
    // Both the switch and a rate for tonight are needed for usdRate to be 25.0 in the expected
    // text; without either it would be null.
    rows.sql("UPDATE app_settings SET usd_enabled = 1");
    rows.sql("INSERT INTO exchange_rates (business_day, rate) VALUES (?1, 25)", kTonight);
    // A second user, so that a name taken from the wrong column shows: Mo gave the discount and
    // voided a payment, while the Owner did the rest.
    const auto mo = rows.sql("INSERT INTO users (name, pin_hash, role) VALUES ('Mo', 'x', 'MANAGER')");
    const auto table = rows.table("T1");
    // The minimum is set above what the bill reaches, so the shortfall is not zero: 20000 - 17540
    // = 2460. Spent is the subtotal less the discount, before service.
    const auto booking = reservation(20000);
    const auto category = rows.sql("INSERT INTO menu_categories (name) VALUES ('Mains')");
    const auto jollof = rows.sql("INSERT INTO menu_items (category_id, name, price) VALUES (?1, 'Jollof', 17500)", category);

    // The rates, the tax mode and the discount are stored on the order itself, and the totals at
    // the end of the expected text follow from them.
    const auto bill = rows.sql(
        "INSERT INTO orders (order_no, kind, label, covers, note, business_day, opened_by, opened_at, service_rate, "
        "tax_rate, tax_inclusive, discount_amount, discount_reason, discount_by, discount_at, table_id, bar_id, "
        "reservation_id) VALUES (1, 'TABLE', 'T1', 4, 'window', ?1, 1, '2025-03-01T20:00:00.000Z', 10, 15, 1, 10, "
        "'regular', ?2, '2025-03-01T20:40:00.000Z', ?3, 2, ?4)",
        kTonight, mo, table, booking);
    const auto other = rows.bill();
    // The expected text writes these two ids as plain numbers, so the test stops here if they come
    // out differently.
    ASSERT_EQ(bill, 1);
    ASSERT_EQ(other, 2);
    // The one line with a menu item, station, modifiers, note and status of its own; the other
    // lines show what those keys hold when nothing was set.
    const auto dish = rows.sql(
        "INSERT INTO order_items (order_id, menu_item_id, name, station_id, quantity, unit_price, modifiers, note, "
        "status, added_by, added_at, business_day) VALUES (?1, ?2, 'Jollof', 1, 2, 17500, 'Extra pepper', 'no onions', "
        "'SERVED', 1, '2025-03-01T20:01:00.000Z', ?3)",
        bill, jollof, kTonight);
    // The original line keeps its quantity of 2 and reports voidedQuantity 1; the VOID is a line
    // of its own with quantity -1 and amount -17500.
    rows.void_of(bill, dish, 1, 17500, "Jollof");
    // Three at 0.125 make 0.375, which the line shows as 0.38, and the VOID below shows -0.38. The
    // subtotal adds the unrounded rows, so the pair cancels out.
    const auto chin = rows.item(bill, 3, 0.125, "Chin chin");
    rows.void_of(bill, chin, 3, 0.125, "Chin chin");
    const auto beer = rows.item(bill, 2, 50);
    // Counts as moved and not as voided on the beer line: movedQuantity 1, voidedQuantity 0. No
    // matching row is put on the other bill, because only this one is read; the order there is
    // needed for movedToOrderNo.
    rows.sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
             "moved_to_order_id, added_by, added_at) VALUES (?1, 'MOVE', 'Beer', -1, 50, ?2, ?3, ?4, 1, "
             "'2025-03-01T20:03:00.000Z')",
             bill, kTonight, beer, other);
    const auto paid_from = deposit(booking, std::nullopt, 100);
    // Uses 60 of the deposit of 100, which leaves the depositLeft of 40 in the booking block.
    rows.payment(bill, 60, false, paid_from);
    // The amount is in leones, 10 dollars at 25, while the notes handed over stand in fx_tendered;
    // tendered stays NULL. The rate is stored with the payment.
    rows.sql("INSERT INTO payments (receipt_no, order_id, method, amount, change_given, currency, fx_tendered, fx_change, "
             "rate, business_day, taken_by, taken_at) VALUES (50, ?1, 'CASH', 250, 0, 'USD', 10, 0, 25, ?2, 1, "
             "'2025-03-01T20:31:00.000Z')",
             bill, kTonight);
    // The voided payment is still listed, with its reason and who voided it, but does not count:
    // paid is 60 + 250 = 310, and the balance 19294 - 310 = 18984.
    rows.sql("INSERT INTO payments (receipt_no, order_id, method, amount, tendered, change_given, reference, business_day, "
             "taken_by, taken_at, voided, void_reason, voided_by, voided_at) VALUES (51, ?1, 'CASH', 500, 1000, 500, '', "
             "?2, 1, '2025-03-01T20:32:00.000Z', 1, 'wrong bill', ?3, '2025-03-01T20:33:00.000Z')",
             bill, kTonight, mo);

    // Rows: 35000 - 17500 + 0.375 - 0.375 + 100 - 50 = 17550; less 10 discount, 10 % service on
    // 17540 and 15 % tax inside 19294.
    const auto expected = Json::parse(R"({
      "id": 1, "orderNo": 1, "kind": "TABLE", "label": "T1", "covers": 4, "note": "window", "status": "OPEN",
      "businessDay": "2025-03-01", "openedBy": "Owner", "openedById": 1, "openedAt": "2025-03-01T20:00:00.000Z",
      "closedAt": null, "tableId": )" + std::to_string(table) + R"(, "billRequestedAt": null, "mergedIntoId": null,
      "mergedIntoOrderNo": null, "barId": 2, "barName": "Bar",
      "booking": {"id": )" + std::to_string(booking) + R"(, "kind": "RESERVATION", "name": "Kofi", "minSpend": 20000.0,
                  "spent": 17540.0, "shortfall": 2460.0, "depositLeft": 40.0},
      "usdRate": 25.0,
      "discount": {"amount": 10.0, "reason": "regular", "approvedBy": "Mo", "at": "2025-03-01T20:40:00.000Z"},
      "lines": [
        {"id": 1, "kind": "ITEM", "menuItemId": )" + std::to_string(jollof) + R"(, "name": "Jollof", "stationId": 1,
         "quantity": 2, "unitPrice": 17500.0, "amount": 35000.0, "modifiers": "Extra pepper", "note": "no onions",
         "status": "SERVED", "voidedQuantity": 1, "movedQuantity": 0, "voidsItemId": null, "voidReason": "",
         "approvedBy": null, "addedBy": "Owner", "addedAt": "2025-03-01T20:01:00.000Z", "movedToOrderId": null,
         "movedToOrderNo": null, "movedFromOrderNo": null,
         "ticketPrintError": null, "clientRef": null},
        {"id": 2, "kind": "VOID", "menuItemId": null, "name": "Jollof", "stationId": null, "quantity": -1,
         "unitPrice": 17500.0, "amount": -17500.0, "modifiers": "", "note": "", "status": "NEW", "voidedQuantity": 0,
         "movedQuantity": 0, "voidsItemId": 1, "voidReason": "spilt", "approvedBy": "Owner", "addedBy": "Owner",
         "addedAt": "2025-03-01T20:02:00.000Z", "movedToOrderId": null, "movedToOrderNo": null, "movedFromOrderNo": null,
         "ticketPrintError": null, "clientRef": null},
        {"id": 3, "kind": "ITEM", "menuItemId": null, "name": "Chin chin", "stationId": null, "quantity": 3,
         "unitPrice": 0.125, "amount": 0.38, "modifiers": "", "note": "", "status": "NEW", "voidedQuantity": 3,
         "movedQuantity": 0, "voidsItemId": null, "voidReason": "", "approvedBy": null, "addedBy": "Owner",
         "addedAt": "2025-03-01T20:01:00.000Z", "movedToOrderId": null, "movedToOrderNo": null, "movedFromOrderNo": null,
         "ticketPrintError": null, "clientRef": null},
        {"id": 4, "kind": "VOID", "menuItemId": null, "name": "Chin chin", "stationId": null, "quantity": -3,
         "unitPrice": 0.125, "amount": -0.38, "modifiers": "", "note": "", "status": "NEW", "voidedQuantity": 0,
         "movedQuantity": 0, "voidsItemId": 3, "voidReason": "spilt", "approvedBy": "Owner", "addedBy": "Owner",
         "addedAt": "2025-03-01T20:02:00.000Z", "movedToOrderId": null, "movedToOrderNo": null, "movedFromOrderNo": null,
         "ticketPrintError": null, "clientRef": null},
        {"id": 5, "kind": "ITEM", "menuItemId": null, "name": "Beer", "stationId": null, "quantity": 2,
         "unitPrice": 50.0, "amount": 100.0, "modifiers": "", "note": "", "status": "NEW", "voidedQuantity": 0,
         "movedQuantity": 1, "voidsItemId": null, "voidReason": "", "approvedBy": null, "addedBy": "Owner",
         "addedAt": "2025-03-01T20:01:00.000Z", "movedToOrderId": null, "movedToOrderNo": null, "movedFromOrderNo": null,
         "ticketPrintError": null, "clientRef": null},
        {"id": 6, "kind": "MOVE", "menuItemId": null, "name": "Beer", "stationId": null, "quantity": -1,
         "unitPrice": 50.0, "amount": -50.0, "modifiers": "", "note": "", "status": "NEW", "voidedQuantity": 0,
         "movedQuantity": 0, "voidsItemId": 5, "voidReason": "", "approvedBy": null, "addedBy": "Owner",
         "addedAt": "2025-03-01T20:03:00.000Z", "movedToOrderId": 2, "movedToOrderNo": 2, "movedFromOrderNo": null,
         "ticketPrintError": null, "clientRef": null}
      ],
      "payments": [
        {"id": 1, "receiptNo": 1, "method": "CASH", "amount": 60.0, "tendered": null, "changeGiven": 0.0,
         "reference": "", "currency": "LE", "fxTendered": null, "fxChange": 0.0, "rate": null,
         "depositId": )" + std::to_string(paid_from) + R"(, "takenBy": "Owner", "takenAt": "2025-03-01T20:30:00.000Z",
         "voided": false, "voidReason": "", "voidedBy": null, "clientRef": null},
        {"id": 2, "receiptNo": 50, "method": "CASH", "amount": 250.0, "tendered": null, "changeGiven": 0.0,
         "reference": "", "currency": "USD", "fxTendered": 10.0, "fxChange": 0.0, "rate": 25.0, "depositId": null,
         "takenBy": "Owner", "takenAt": "2025-03-01T20:31:00.000Z", "voided": false, "voidReason": "", "voidedBy": null, "clientRef": null},
        {"id": 3, "receiptNo": 51, "method": "CASH", "amount": 500.0, "tendered": 1000.0, "changeGiven": 500.0,
         "reference": "", "currency": "LE", "fxTendered": null, "fxChange": 0.0, "rate": null, "depositId": null,
         "takenBy": "Owner", "takenAt": "2025-03-01T20:32:00.000Z", "voided": true, "voidReason": "wrong bill",
         "voidedBy": "Mo", "clientRef": null}
      ],
      "moveRefs": [],
      "totals": {"subtotal": 17550.0, "discount": 10.0, "serviceRate": 10.0, "service": 1754.0, "taxRate": 15.0,
                 "taxInclusive": true, "tax": 2516.61, "total": 19294.0, "paid": 310.0, "balance": 18984.0}
    })");
    // Compared as text because the values alone would not tell 10 from 10.0. ordered_json keeps
    // keys in the order they were written, so a key out of place fails too. The indent puts each
    // value on its own line, which makes a difference easy to find. The service comes to 1754 and
    // the tax to 19294 * 15 / 115 = 2516.61.
    EXPECT_EQ(detail(bill).dump(2), expected.dump(2));
}

TEST_F(OrderDetailTest, MovedAndMergedBillsNameEachOther) {
    const auto from = rows.bill();
    const auto to = rows.bill();
    const auto beer = rows.item(from, 2, 50);
    // A move takes two rows: this one takes a beer off the source bill and names the target order.
    const auto move = rows.sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, "
                               "voids_item_id, moved_to_order_id) VALUES (?1, 'MOVE', 'Beer', -1, 50, ?2, ?3, ?4)",
                               from, kTonight, beer, to);
    // The other half, an ordinary ITEM on the target. It points at the original beer line, not at
    // the MOVE row, and the source order's number is found from there.
    rows.sql("INSERT INTO order_items (order_id, name, quantity, unit_price, business_day, moved_from_item_id) "
             "VALUES (?1, 'Beer', 1, 50, ?2, ?3)",
             to, kTonight, beer);
    // A merged bill is stored as cancelled with a pointer to the bill that took it over; the
    // detail must give both that bill's id and its number.
    const auto merged = rows.bill(kTonight, "CANCELLED");
    rows.sql("UPDATE orders SET merged_into_id = ?1 WHERE id = ?2", to, merged);
    // Reads the number from the table, so the checks don't depend on which numbers bill() handed
    // out.
    const auto no = [&](std::int64_t id) { return rows.number("SELECT order_no FROM orders WHERE id = ?1", id); };

    const auto source = detail(from);
    // Lines are checked by position: the beer was inserted first and the MOVE after it.
    EXPECT_EQ(source["lines"][0]["movedQuantity"], 1);
    EXPECT_EQ(source["lines"][1]["id"], move);
    EXPECT_EQ(source["lines"][1]["movedToOrderNo"], no(to));
    EXPECT_EQ(detail(to)["lines"][0]["movedFromOrderNo"], no(from));
    const auto gone = detail(merged);
    EXPECT_EQ(gone["status"], "CANCELLED");
    EXPECT_EQ(gone["mergedIntoId"], to);
    EXPECT_EQ(gone["mergedIntoOrderNo"], no(to));
}

TEST_F(OrderDetailTest, TheBookingBlockReportsTheMinimumSpendAndTheDepositsLeft) {
    // Loads the bill anew on each call. The lambda returns a copy of the block; a reference would
    // point into a document that is already gone.
    const auto booking_of = [&](std::int64_t order) { return detail(order)["booking"]; };

    // Neither a reservation nor an event: no booking, no discount.
    const auto plain = rows.bill();
    EXPECT_EQ(booking_of(plain), nullptr);
    // Unlike the booking, the discount block is there even when nothing was taken off, with a zero
    // amount, an empty reason and nulls.
    EXPECT_EQ(detail(plain)["discount"].dump(), R"({"amount":0.0,"reason":"","approvedBy":null,"at":null})");

    // A minimum of 200 against 150 less a discount of 10; a deposit of 100 with 60 used.
    const auto seated = reservation(200);
    const auto bill = rows.bill();
    // Spent is 150 - 10 = 140, so 60 is missing from the minimum of 200.
    rows.sql("UPDATE orders SET reservation_id = ?1, discount_amount = 10 WHERE id = ?2", seated, bill);
    rows.item(bill, 1, 150);
    const auto kept = deposit(seated, std::nullopt, 100);
    // Already voided, so its 70 must not show up in what is left: 100 - 60 = 40, not 110.
    deposit(seated, std::nullopt, 70, true);
    const auto used = rows.payment(bill, 60, false, kept);
    EXPECT_EQ(booking_of(bill).dump(), R"({"id":)" + std::to_string(seated) +
                                           R"(,"kind":"RESERVATION","name":"Kofi","minSpend":200.0,"spent":140.0,)"
                                           R"("shortfall":60.0,"depositLeft":40.0})");
    // Voiding the payment gives its 60 back to the deposit.
    rows.sql("UPDATE payments SET voided = 1 WHERE id = ?1", used);
    EXPECT_EQ(booking_of(bill)["depositLeft"], 100.0);
    rows.item(bill, 1, 150);
    // Now 300 - 10 = 290 is spent, past the minimum: the shortfall stops at zero and does not
    // become -90.
    EXPECT_EQ(booking_of(bill)["shortfall"], 0.0);

    // A deposit used to the last cent is not left at all.
    rows.payment(bill, 100, false, kept);
    // The whole 100 could be used because the earlier payment of 60 is voided. A spent deposit
    // drops out of the list, and the booking block then reports 0.0 and not null.
    auto left = deposits_left(conn, seated, std::nullopt);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    EXPECT_EQ(booking_of(bill)["depositLeft"], 0.0);

    // An event has no minimum.
    const auto party = rows.sql("INSERT INTO events (name, event_date) VALUES ('Karaoke night', ?1)", kTonight);
    const auto event_bill = rows.bill();
    rows.sql("UPDATE orders SET event_id = ?1 WHERE id = ?2", party, event_bill);
    rows.item(event_bill, 1, 80);
    // Hung on the event with no reservation, so the 30 must be found through event_id.
    deposit(std::nullopt, party, 30);
    EXPECT_EQ(booking_of(event_bill).dump(), R"({"id":)" + std::to_string(party) +
                                                 R"(,"kind":"EVENT","name":"Karaoke night","minSpend":0.0,"spent":80.0,)"
                                                 R"("shortfall":0.0,"depositLeft":30.0})");
}

TEST_F(OrderDetailTest, TheDollarRateIsTonightsAndOnlyWhileDollarsAreOn) {
    const auto last_week = rows.bill("2025-02-22");
    // A rate for the bill's own day. It must not be picked up below: usdRate goes by tonight, not
    // by the day the bill belongs to.
    rows.sql("INSERT INTO exchange_rates (business_day, rate) VALUES ('2025-02-22', 20)");
    EXPECT_EQ(detail(last_week)["usdRate"], nullptr);  // dollars off
    rows.sql("UPDATE app_settings SET usd_enabled = 1");
    EXPECT_EQ(detail(last_week)["usdRate"], nullptr);  // no rate set tonight
    // Four decimals, to show that the rate is not rounded to cents on the way out.
    rows.sql("INSERT INTO exchange_rates (business_day, rate) VALUES (?1, 22.5679)", kTonight);
    EXPECT_EQ(detail(last_week)["usdRate"], 22.5679);
    // Tonight's rate is still stored; the switch alone hides it.
    rows.sql("UPDATE app_settings SET usd_enabled = 0");
    EXPECT_EQ(detail(last_week)["usdRate"], nullptr);

    // An unknown order gives an error, not an empty detail.
    EXPECT_EQ(load_order_detail(conn, 999).error().kind, Error::Kind::NotFound);
}

}  // namespace
