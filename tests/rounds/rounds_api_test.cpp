// Sending rounds through the real server: lines, tickets, bar routing, prices, refusals that
// leave nothing behind, resends and the recipe draw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rounds_fixture.hpp"
#include "db/db_test_util.hpp"
#include "stations/print_jobs.hpp"
#include "support/fake_printer.hpp"
#include "support/parallel.hpp"
#include "support/raw_connection.hpp"

using namespace tapfold;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// Lines are grouped by station, not by the order sent. The two soda lines share ticket 2, the
// wings get ticket 1, and the shirt, whose item has no station, keeps a NULL ticket_id. The
// order_items rows themselves stay in the order sent.
TEST_F(RoundsApi, ARoundMakesOneTicketPerStationInStationOrder) {
    const auto answer = sent(bill, {line(soda, 1), line(wings, 2, {}, "no sauce"), line(shirt, 1), line(soda, 3)});

    // The bar is listed first, but the kitchen has the lower id: its ticket comes first.
    EXPECT_THAT(lines("SELECT id, ticket_no, order_id, station_id, kind, created_by, business_day FROM tickets ORDER BY id"),
                ElementsAre("1|1|1|1|NEW|1|2025-03-01", "2|2|1|2|NEW|1|2025-03-01"));
    EXPECT_THAT(lines("SELECT kind, menu_item_id, name, station_id, quantity, unit_price, note, status, ticket_id, "
                      "added_by, business_day FROM order_items ORDER BY id"),
                ElementsAre("ITEM|" + std::to_string(soda) + "|Club soda|2|1|500.0||NEW|2|1|2025-03-01",
                            "ITEM|" + std::to_string(wings) + "|Chicken wings|1|2|1000.0|no sauce|NEW|1|1|2025-03-01",
                            "ITEM|" + std::to_string(shirt) + "|Shirt|NULL|1|20000.0||NEW|NULL|1|2025-03-01",
                            "ITEM|" + std::to_string(soda) + "|Club soda|2|3|500.0||NEW|2|1|2025-03-01"));
    // One audit row covers the whole round, and its text repeats the lines as sent: the two soda
    // lines are not added up to 4.
    EXPECT_THAT(audit_rows("orders"),
                ElementsAre("items.send|Sent to order #1: 1 x Club soda, 2 x Chicken wings, 1 x Shirt, 3 x Club soda|1|Owner"));

    // The answer is the bill as it now stands.
    EXPECT_EQ(answer["id"], bill);
    // Stops the test before the index below could reach past the end of a shorter list.
    ASSERT_EQ(answer["lines"].size(), 4u);
    EXPECT_EQ(answer["lines"][1]["name"], "Chicken wings");
    // 1 x 500 + 2 x 1000 + 1 x 20000 + 3 x 500 = 24000, so the line without a station is charged
    // like the rest.
    EXPECT_EQ(answer["totals"]["subtotal"], 24000.0);

    // Numbers run on across rounds; a round of one station makes one ticket.
    sent(bill, {line(steak, 1), line(wings, 1)});
    // The steak is sent first, but its station has id 3, so the kitchen's ticket takes number 3
    // and the steak's takes 4.
    EXPECT_THAT(lines("SELECT ticket_no, station_id FROM tickets WHERE id > 2 ORDER BY id"), ElementsAre("3|1", "4|3"));
    // The counter holds the last number given out, not the next one.
    EXPECT_EQ(rows.text("SELECT value FROM counters WHERE name = 'ticket'"), "4");

    // A round that no station makes has no ticket and still goes through.
    sent(bill, {line(shirt, 2)});
    EXPECT_EQ(count("SELECT count(*) FROM tickets"), 4);
    // Four lines from the first round, two from the second and one from this one; the ticket count
    // stays at 4.
    EXPECT_EQ(count("SELECT count(*) FROM order_items"), 7);
}

// Printing happens apart from the request, so the test waits for the page and then for the stamp
// instead of reading either straight after the answer.
TEST_F(RoundsApi, ACommittedRoundsTicketsReachTheStationsPrinter) {
    FakePrinter kitchen_printer;
    run_sql(*server.db.conn(), "UPDATE stations SET printer = ?1 WHERE id = ?2", kitchen_printer.address(), kKitchen);
    sent(bill, {line(wings, 2), line(soda, 1)});

    // Only the kitchen has a printer: its ticket is printed after the commit and stamped.
    ASSERT_TRUE(kitchen_printer.wait_for_pages(1));
    EXPECT_NE(kitchen_printer.pages()[0].find("Chicken wings"), std::string::npos);
    // The stamp is written separately from the page's arrival, so it is polled for. Exactly one
    // stamped ticket also shows that the bar's ticket, which had no printer to go to, was not
    // marked as printed.
    EXPECT_TRUE(eventually([&] { return count("SELECT count(*) FROM tickets WHERE printed_at IS NOT NULL") == 1; }));
    EXPECT_EQ(kitchen_printer.pages().size(), 1u);
}

// A kitchen printer that is off: the bill says on the line that its ticket didn't print, so the
// waiter never takes it for one on the kitchen's spike; a reprint once the printer is back
// clears it. A line of a station without a printer never says so.
TEST_F(RoundsApi, ABillsLinesShowThatTheirTicketDidntPrintUntilAReprintPrintsIt) {
    // The address is kept because it is needed twice more: the error text quotes it, and the
    // working printer later listens on its port.
    const auto address = refusing_printer_address();
    run_sql(*server.db.conn(), "UPDATE stations SET printer = ?1 WHERE id = ?2", address, kKitchen);
    // Set before the round is sent, so that the attempt on the dead printer already runs under the
    // short limits.
    server.state->printing->set_timeouts(kShortPrinterTimeouts);
    sent(bill, {line(wings, 2), line(soda, 1)});
    // The round is answered without waiting for the printer. Reading the bill before the print
    // work is idle could find no error recorded yet.
    ASSERT_TRUE(server.state->printing->wait_idle(std::chrono::minutes(1)));

    // Reads the error of each line from the bill as a client gets it. The "(absent)" default is
    // used only when the key is missing, so a line without an error must carry an explicit null to
    // match nullptr below.
    const auto print_errors = [&] {
        const auto res = get("/api/orders/" + std::to_string(bill), admin);
        EXPECT_EQ(res.status, 200) << res.body;
        const auto bill_now = res.json();
        std::vector<Json> out;
        for (const auto& l : bill_now["lines"]) out.push_back(l.value("ticketPrintError", Json("(absent)")));
        return out;
    };
    const Json refused = "the printer at " + address + " isn't answering \u2014 is it on and on the network?";
    // In the order sent: the wings carry the kitchen's failure, while the soda's station has no
    // printer and so nothing to report.
    EXPECT_EQ(print_errors(), (std::vector<Json>{refused, nullptr}));

    // Listening on the port that refused before means the station's stored address still fits and
    // needs no update.
    FakePrinter back(FakePrinter::Behaviour::record, address_port(address));
    // The helper simply returns the number the query yields, here an id rather than a count. The
    // round made a single kitchen ticket, so one row matches.
    const auto kitchen_ticket = count("SELECT id FROM tickets WHERE station_id = 1");
    const auto reprint = send("POST", "/api/tickets/" + std::to_string(kitchen_ticket) + "/print", "", admin);
    ASSERT_EQ(reprint.status, 204) << reprint.body;
    // No wait is needed here: by the time the reprint answers 204, the error is already cleared.
    EXPECT_EQ(print_errors(), (std::vector<Json>{nullptr, nullptr}));
}

// The bill's bar decides who makes a drink: the lowest active station on that bar's stock
// location. Where there is none, the station of the item's category keeps it. Food ignores the
// bar.
TEST_F(RoundsApi, DrinksGoToTheBarThatServesTheBill) {
    const auto terrace = rows.sql("INSERT INTO stock_locations (name, kind) VALUES ('Terrace', 'BAR')");
    const auto patio = rows.sql("INSERT INTO stock_locations (name, kind) VALUES ('Patio', 'BAR')");
    // The lowest station on the Terrace is shut; the next one takes its drinks.
    rows.sql("INSERT INTO stations (name, kind, active, stock_location_id) VALUES ('Old terrace bar', 'BAR', 0, ?1)", terrace);
    const auto terrace_bar =
        rows.sql("INSERT INTO stations (name, kind, stock_location_id) VALUES ('Terrace bar', 'BAR', ?1)", terrace);
    // A second active station on the same location, with a higher id, so the cases below also show
    // that the lowest one is picked.
    rows.sql("INSERT INTO stations (name, kind, stock_location_id) VALUES ('Terrace bar 2', 'BAR', ?1)", terrace);
    // This station has no stock location, and its category sends the cocktail to it by default. On
    // a Terrace bill the cocktail must still move to the Terrace bar.
    const auto loose_bar = rows.sql("INSERT INTO stations (name, kind) VALUES ('Pop-up bar', 'BAR')");
    const auto drinks2 = rows.sql("INSERT INTO menu_categories (name, station_id) VALUES ('Pop-up', ?1)", loose_bar);
    const auto cocktail = menu_item(drinks2, "Cocktail", 3000);

    struct Case {
        std::string what;
        std::optional<std::int64_t> bar;
        std::int64_t item;
        std::int64_t station;
    };
    const std::vector<Case> cases = {
        {"a drink on a Terrace bill", terrace, soda, terrace_bar},
        {"a drink of a station on no stock, on a Terrace bill", terrace, cocktail, terrace_bar},
        {"a drink on a bill of the bar its station draws on", kBarLocation, soda, kBar},
        {"a drink on a bill of a bar with no station", patio, soda, kBar},
        {"a drink on a bill without a bar", std::nullopt, soda, kBar},
        {"food on a Terrace bill", terrace, wings, kKitchen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bill for each case, so the ticket query by order_id finds only this case's ticket.
        const auto order = rows.bill();
        // An empty optional is stored as NULL, which makes the bill one without a bar.
        rows.sql("UPDATE orders SET bar_id = ?1 WHERE id = ?2", c.bar, order);
        const auto answer = sent(order, {line(c.item, 1)});
        EXPECT_EQ(answer["lines"][0]["stationId"], c.station);
        EXPECT_EQ(rows.number("SELECT station_id FROM tickets WHERE order_id = ?1", order), c.station);
    }
}

// Repeated options are dropped before the names are joined and the prices added, keeping the first
// place of each. The sum is then rounded to cents, halves going up: 1002.625 becomes 1002.63,
// where rounding half to even would give 1002.62.
TEST_F(RoundsApi, ALineIsPricedWithItsOptionsOnce) {
    struct Case {
        std::string what;
        std::vector<std::int64_t> options;
        std::string names;
        double price;
    };
    const std::vector<Case> cases = {
        {"no options", {}, "", 1000},
        {"an option sent twice counts once", {cheese, bacon, bacon}, "Cheese, Bacon", 1002.63},
        {"names in the order first sent", {bacon, cheese, bacon}, "Bacon, Cheese", 1002.63},
        {"half a cent rounds away from zero", {cheese, truffle}, "Cheese, Truffle", 1002.63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = sent(bill, {line(burger, 2, c.options)});
        // Every case adds to the same bill, so the line just sent is the last one.
        const auto& l = answer["lines"].back();
        EXPECT_EQ(l["name"], "Burger");
        EXPECT_EQ(l["modifiers"], c.names);
        // The price is for one burger with its options, although the line is for two.
        EXPECT_EQ(l["unitPrice"], c.price);
        // The expected price goes through SQLite's own conversion from real to text, so both sides
        // are written in the same format.
        EXPECT_EQ(rows.text("SELECT unit_price FROM order_items ORDER BY id DESC LIMIT 1"),
                  rows.text("SELECT CAST(?1 AS REAL)", c.price));
    }
}

TEST_F(RoundsApi, NotesAreTrimmedAndCut) {
    // Each é takes two bytes in UTF-8. The limit is 200 characters, so 400 bytes are kept; a cut
    // at 200 bytes would leave only 100 letters.
    std::string wide250, wide200;
    for (int i = 0; i < 250; ++i) wide250 += "é";
    for (int i = 0; i < 200; ++i) wide200 += "é";
    sent(bill, {line(wings, 1, {}, "  extra hot \n"), line(wings, 1, {}, "   "), line(wings, 1, {}, wide250)});
    // A note of blanks is stored as an empty string, not as NULL, which this helper would print as
    // "NULL".
    EXPECT_THAT(lines("SELECT note FROM order_items ORDER BY id"), ElementsAre("extra hot", "", wide200));
    // Two lines of one item stay two lines.
    EXPECT_EQ(count("SELECT count(*) FROM order_items WHERE name = 'Chicken wings'"), 3);
}

// Each case compares the trail from before and after the request, so anything a refused round had
// half written would show up as a difference.
TEST_F(RoundsApi, ARefusedRoundLeavesNothingBehind) {
    // The second bill of the night, after the fixture's own, which is why its refusal names order
    // #2.
    const auto closed = rows.bill(kTonight, "PAID");
    // The category is in use and only the item is switched off; the stew below is the reverse.
    // Either one takes a dish off the menu.
    const auto gone = menu_item(rows.sql("INSERT INTO menu_categories (name) VALUES ('Gone')"), "Old dish", 100);
    rows.sql("UPDATE menu_items SET active = 0 WHERE id = ?1", gone);
    const auto shut_category = rows.sql("INSERT INTO menu_categories (name, active) VALUES ('Winter', 0)");
    const auto stew = menu_item(shut_category, "Stew", 100);
    const auto shut_option = option("Gold leaf", 50);
    // The option is linked to the burger, so its refusal can only come from its being inactive,
    // not from a missing link.
    rows.sql("INSERT INTO item_modifiers (item_id, modifier_id) VALUES (?1, ?2)", burger, shut_option);
    rows.sql("UPDATE modifiers SET active = 0 WHERE id = ?1", shut_option);
    // Wings draw stock, so a refusal after them must take their stock moves back too.
    const auto chicken = rows.sql("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Chicken', 'kg', 40)");
    rows.sql("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 0.25)", wings, chicken);
    // Records a reference for the case with no items: an empty round is refused even under a known
    // reference, so that check comes before the answer to a resend.
    sent(bill, {line(soda, 1)}, "earlier");

    // In the cases with a bad line this good one goes first, so a round written line by line would
    // already have something to take back when the bad line is met.
    const auto fine = line(wings, 2);
    struct Case {
        std::string what;
        std::int64_t order;
        Json body;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"no items", bill, round_body({}), "add at least one item"},
        {"no items under a ref already sent", bill, round_body({}, "earlier"),
         "add at least one item"},
        {"a closed bill", closed, round_body({fine}), "order #2 is already closed"},
        {"no such bill", 999, round_body({fine}), "status 404: {\"error\":\"not found\"}"},
        {"none of it", bill, round_body({fine, line(soda, 0)}), "the quantity doesn't look right"},
        {"less than none", bill, round_body({fine, line(soda, -1)}), "the quantity doesn't look right"},
        {"more than 500", bill, round_body({fine, line(soda, 501)}), "the quantity doesn't look right"},
        {"no such item", bill, round_body({fine, line(9999, 1)}), "one of those items is no longer on the menu"},
        {"an item taken off", bill, round_body({fine, line(gone, 1)}), "one of those items is no longer on the menu"},
        {"an item of a shut category", bill, round_body({fine, line(stew, 1)}),
         "one of those items is no longer on the menu"},
        {"an option of another item", bill, round_body({fine, line(wings, 1, {cheese})}),
         "that option isn't offered with Chicken wings"},
        {"an option switched off", bill, round_body({fine, line(burger, 1, {cheese, shut_option})}),
         "that option isn't offered with Burger"},
        {"no such option", bill, round_body({fine, line(burger, 1, {4242})}), "that option isn't offered with Burger"},
        {"a ref of 81 bytes", bill, round_body({fine}, std::string(81, 'r')),
         "that request reference is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = trail();
        EXPECT_EQ(refusal_text(send_body(c.order, c.body)), c.refusal);
        EXPECT_EQ(trail(), before);
    }

    // Bodies of the wrong shape never reach the round.
    const auto before = trail();
    // A missing quantity, a null note and null options each break the shape. Such a body is
    // answered 422, before any of the refusals above can apply.
    Json no_quantity = line(wings, 1), null_note = line(wings, 1), null_options = line(wings, 1);
    no_quantity.erase("quantity");
    null_note["note"] = nullptr;
    null_options["modifierIds"] = nullptr;
    for (const Json& body : {round_body({no_quantity}), round_body({null_note}), round_body({null_options}),
                             Json{{"items", nullptr}}, Json{{"clientRef", "x"}}})
        EXPECT_EQ(send_body(bill, body).status, 422) << body.dump();
    // Written by hand because a Json object holds one value per key and could not carry "items"
    // twice.
    const std::string twice = "{\"items\":[" + fine.dump() + "],\"items\":[" + fine.dump() + "]}";
    EXPECT_EQ(send("POST", "/api/orders/" + std::to_string(bill) + "/items", twice, admin).status, 422);
    EXPECT_EQ(trail(), before);
}

// The two ends of the range that are still accepted; 0 and 501 are refused in the test above.
TEST_F(RoundsApi, QuantitiesFromOneTo500AreTaken) {
    sent(bill, {line(wings, 1), line(wings, 500)});
    EXPECT_THAT(lines("SELECT quantity FROM order_items ORDER BY id"), ElementsAre("1", "500"));
}

TEST_F(RoundsApi, OnlyStaffSendRounds) {
    const auto cook = add_signed_in("Cook", server::Role::KITCHEN);
    const auto waiter = add_signed_in("Ama", server::Role::WAITER);
    const std::vector<Json> items{line(wings, 1)};
    // An unknown session is 401, not signed in; the cook below is signed in but has the wrong
    // role, which is 403.
    EXPECT_EQ(send_round(bill, items, std::nullopt, "Cookie: bar_session=nobody").status, 401);
    EXPECT_EQ(send_round(bill, items, std::nullopt, cook.cookie).status, 403);
    EXPECT_EQ(count("SELECT count(*) FROM order_items"), 0);
    ASSERT_EQ(send_round(bill, items, std::nullopt, waiter.cookie).status, 200);
    // The round's body names nobody: the line and the ticket take their person from the session
    // that sent them.
    EXPECT_EQ(rows.text("SELECT u.name FROM order_items i JOIN users u ON u.id = i.added_by"), "Ama");
    EXPECT_EQ(rows.text("SELECT u.name FROM tickets t JOIN users u ON u.id = t.created_by"), "Ama");
}

// A reference is looked up with its blanks trimmed and is tied to one bill. On that bill it
// answers with the bill as it stands now, whatever items come with it; on another bill it is
// refused.
TEST_F(RoundsApi, AResentRoundIsAnsweredWithTheBillAndAddsNothing) {
    const auto first = sent(bill, {line(wings, 2)}, "phone-3:41");
    EXPECT_EQ(rows.text("SELECT kind || ' ' || order_id FROM client_requests WHERE ref = 'phone-3:41'"),
              "items " + std::to_string(bill));
    const auto after_first = trail();

    // The same ref with blanks around it, whatever the items, is the same round.
    auto again = send_round(bill, {line(soda, 5)}, "  phone-3:41 ");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json(), first);
    EXPECT_EQ(trail(), after_first);

    // ... also once the bill is paid.
    rows.sql("UPDATE orders SET status = 'PAID' WHERE id = ?1", bill);
    // A new round on a paid bill is refused as closed, so the reference has to be checked before
    // the bill's status. Otherwise a phone that lost the first answer would be told its round had
    // failed.
    again = send_round(bill, {line(wings, 2)}, "phone-3:41");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["status"], "PAID");

    // The same ref on another bill is refused, and adds nothing there.
    const auto other = rows.bill();
    const auto before = trail();
    EXPECT_EQ(refusal_text(send_round(other, {line(wings, 1)}, "phone-3:41")), "that round was sent to another bill");
    EXPECT_EQ(trail(), before);
}

// Opening a bill records the reference against it, so a round under the same one is taken as
// already sent: it answers 200 but the wings are not added. The first real round needs a reference
// of its own.
TEST_F(RoundsApi, TheRefThatOpenedABillCountsAsItsRound) {
    rows.sql("INSERT INTO counters (name, value) VALUES ('order', 1)");  // the fixture's bill is #1
    auto opened = send("POST", "/api/orders", Json{{"kind", "TAB"}, {"label", "Kofi"}, {"clientRef", "phone-1:1"}}.dump(), admin);
    ASSERT_EQ(opened.status, 200);
    const std::int64_t tab = opened.json()["id"];
    const auto before = trail();
    auto res = send_round(tab, {line(wings, 1)}, "phone-1:1");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.json()["lines"].size(), 0u);
    EXPECT_EQ(trail(), before);
}

// Blanks trim to nothing, so no reference is recorded and the second send is a new round, not a
// resend.
TEST_F(RoundsApi, ABlankRefIsNoRef) {
    sent(bill, {line(wings, 1)}, "   ");
    sent(bill, {line(wings, 1)}, "   ");
    EXPECT_EQ(count("SELECT count(*) FROM order_items"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM client_requests"), 0);
}

// Six identical sends race on one reference. One of them writes the round and the other five are
// answered as resends, so all get 200 while the rows are those of a single round.
TEST_F(RoundsApi, ARoundAndItsResendsAtOnceAddOneRound) {
    const auto answers = run_in_parallel(6, [&] {
        auto res = send_round(bill, {line(wings, 1), line(soda, 1)}, "phone-2:9");
        return res.status;
    });
    EXPECT_EQ(count_of(answers, 200), 6);
    EXPECT_EQ(count("SELECT count(*) FROM order_items"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM tickets"), 2);
    EXPECT_EQ(audit_rows("orders").size(), 1u);
}

// Each sold line takes quantity x recipe amount out of stock as a negative move, rounded to three
// decimals: 2 x 0.3333 = 0.6666 gives -0.667, and 2 x 0.1255 gives -0.251. The move also carries
// the stock item's cost.
TEST_F(RoundsApi, RecipesDrawAtTheLinesLocation) {
    const auto terrace = rows.sql("INSERT INTO stock_locations (name, kind) VALUES ('Terrace', 'BAR')");
    // Gives the Terrace a station, so the soda is made there and drawn from there instead of at
    // its usual bar.
    rows.sql("INSERT INTO stations (name, kind, stock_location_id) VALUES ('Terrace bar', 'BAR', ?1)", terrace);
    const auto gin = rows.sql("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'l', 250)");
    const auto chicken = rows.sql("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Chicken', 'kg', 40.5)");
    const auto cotton = rows.sql("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Shirt blank', 'each', 9)");
    rows.sql("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 0.3333)", soda, gin);
    rows.sql("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 0.1255)", wings, chicken);
    rows.sql("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 1)", shirt, cotton);
    const auto terrace_bill = rows.bill();
    rows.sql("UPDATE orders SET bar_id = ?1 WHERE id = ?2", terrace, terrace_bill);

    sent(terrace_bill, {line(soda, 2), line(wings, 2), line(shirt, 1), line(steak, 1)});
    // The drink and the shirt come out of the bill's bar, the wings out of the kitchen; the
    // steak has no recipe and draws nothing.
    const auto location = [](std::int64_t id) { return std::to_string(id); };
    // The join ties each move to the line that caused it. Three moves for four lines, since the
    // steak has no recipe.
    EXPECT_THAT(lines("SELECT m.kind, m.stock_item_id, m.location_id, m.quantity, m.unit_cost, i.name, m.user_id, "
                      "m.business_day FROM stock_moves m JOIN order_items i ON i.id = m.order_item_id ORDER BY m.id"),
                ElementsAre("SALE|" + std::to_string(gin) + "|" + location(terrace) + "|-0.667|250.0|Club soda|1|2025-03-01",
                            "SALE|" + std::to_string(chicken) + "|" + location(kKitchenLocation) +
                                "|-0.251|40.5|Chicken wings|1|2025-03-01",
                            "SALE|" + std::to_string(cotton) + "|" + location(terrace) + "|-1.0|9.0|Shirt|1|2025-03-01"));

    // On a bill without a bar, a line no station makes draws on the first bar in use.
    sent(bill, {line(shirt, 3)});
    EXPECT_EQ(rows.text("SELECT location_id || ' ' || quantity FROM stock_moves ORDER BY id DESC LIMIT 1"),
              location(kBarLocation) + " -3.0");
    // Stock never stops a sale: the shirts are far below zero now.
    EXPECT_EQ(rows.text("SELECT sum(quantity) FROM stock_moves WHERE stock_item_id = ?1", cotton), "-4.0");
}

TEST_F(RoundsApi, ARoundCarriesTheBusinessDayItWasSentOn) {
    // A tab carried over from a closed day: its new rounds belong to the day after.
    rows.sql("INSERT INTO day_closes (business_day, z_no, report, closed_by) VALUES ('2025-03-01', 1, '{}', 1)");
    // The tab's own day is 28 February, but the new line and its ticket are stamped 2 March, the
    // day after the last close.
    const auto tab = rows.bill("2025-02-28");
    sent(tab, {line(wings, 1)});
    EXPECT_EQ(rows.text("SELECT business_day FROM order_items"), "2025-03-02");
    EXPECT_EQ(rows.text("SELECT business_day FROM tickets"), "2025-03-02");

    // After midnight, before the 06:00 cut-off, the night is still the one before.
    using namespace std::chrono;
    clock.reset();
    // 01:30 on 4 March falls before the cut-off and so counts as 3 March. That is later than 2
    // March, the day after the last close, so the clock decides here.
    clock.emplace(sys_days{2025y / 3 / 4} + 1h + 30min);
    sent(tab, {line(wings, 1)});
    // Reads only the newest line, as the wings sent earlier are still in the table under 2 March.
    EXPECT_EQ(rows.text("SELECT business_day FROM order_items ORDER BY id DESC LIMIT 1"), "2025-03-03");
}

}  // namespace
