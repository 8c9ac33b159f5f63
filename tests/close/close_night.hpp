/*
 * Builds one finished night directly in the database, then lets a test close it through the
 * server. The small helpers each insert one row and give back its id, and seed_night() strings
 * them together in the order the ids are needed: people and drawer first, then bills with their
 * lines and payments, then gate and stock count. Nothing is worked out by the server on the way
 * in, so the amounts must agree with each other by hand. Changing one figure means reworking the
 * totals below and whatever a test expects of them.
 */
#pragma once
// A night worked out by hand, seeded by SQL on 1 March 2025, and the server to close it.
//
// Bills: A (PAID, Ama, Bar, 2 covers, 10% service): 3 Beer at 1000 with one voided, 1 Chicken
// at 5000 on the Grill, a discount of 500 -> subtotal 7000, service 650, total 7150, paid 4650
// cash and $100 at 25. B (PAID, no opener, no bar): 2 Beer -> 2000 by card, and an Orange
// Money payment of 2000 voided. C (TAB "Kofi", Ama, Bar): 1 Wine at 3000, 1000 cash by Ama.
// D (PAID, Ama, no bar, 1 cover): 1 Soda at 1500 paid from a deposit.
// Money: a 4000 cash deposit at Bar; the gate at 5000 a head: 2 paid cash, 3 free, 1 card
// voided. Stock counted at Bar: -500 and +100.
#include <string>

#include "auth/auth_fixture.hpp"
#include "drawers/drawer_rows.hpp"

namespace tapfold::test {

using Json = nlohmann::ordered_json;

// The wall clock is held at nine that evening, and rows writes over the server's own connection,
// so the server sees the seeded rows. The ids stay 0 until seed_night() has run.
class CloseNight : public AuthTest {
protected:
    FakeWallClock clock{tonight_at_nine()};
    DrawerRows rows{server.db.conn()};
    std::int64_t ama = 0, ben = 0, bar = 0, grill = 0;
    std::int64_t bill_a = 0, bill_b = 0, bill_c = 0, bill_d = 0, ben_drawer = 0;

    // Takes the next order number from the highest so far, so bills are numbered in the order they
    // are seeded. An empty opener or bar is stored as NULL.
    std::int64_t bill_row(const std::string& kind, const std::string& status, std::optional<std::int64_t> opener,
                          std::optional<std::int64_t> bar_id, int covers = 0, const std::string& label = "",
                          const std::string& day = kTonight) {
        return rows.sql("INSERT INTO orders (order_no, kind, label, covers, status, business_day, opened_by, bar_id, "
                        "opened_at) VALUES ((SELECT ifnull(max(order_no), 0) + 1 FROM orders), ?1, ?2, ?3, ?4, ?5, ?6, "
                        "?7, '2025-03-01T20:00:00.000Z')",
                        kind, label, covers, status, day, opener, bar_id);
    }
    // The line is always dated tonight, even if its bill was given another day.
    std::int64_t line(std::int64_t order, const std::string& name, int qty, double price,
                      std::optional<std::int64_t> station = std::nullopt, std::int64_t by = 1) {
        return rows.sql("INSERT INTO order_items (order_id, name, quantity, unit_price, station_id, business_day, "
                        "added_by, added_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '2025-03-01T20:01:00.000Z')",
                        order, name, qty, price, station, kTonight, by);
    }
    // Filled in by name, and C++ wants those names in the order declared here, so moving a field
    // breaks the calls. amount is in LE even for foreign money; fx_tendered holds the notes handed
    // over.
    struct Pay {
        std::string method = "CASH";
        double amount = 0;
        std::int64_t by = 0;
        std::optional<std::int64_t> bar_id;
        std::string currency = "LE";
        std::optional<double> fx_tendered;
        bool voided = false;
        std::optional<std::int64_t> deposit;
    };
    // A voided payment gets its reason and voider from the same flag, ?6. Every payment is put in
    // Ben's drawer, whoever took it, so ben_drawer must be set first.
    std::int64_t pay(std::int64_t order, const Pay& p) {
        return rows.sql("INSERT INTO payments (receipt_no, order_id, method, amount, currency, fx_tendered, voided, "
                        "void_reason, voided_by, deposit_id, shift_id, business_day, taken_by, bar_id) "
                        "VALUES ((SELECT ifnull(max(receipt_no), 0) + 1 FROM payments), ?1, ?2, ?3, ?4, ?5, ?6, "
                        "CASE WHEN ?6 THEN 'wrong' ELSE '' END, CASE WHEN ?6 THEN 1 END, ?7, ?8, ?9, ?10, ?11)",
                        order, p.method, p.amount, p.currency, p.fx_tendered, p.voided, p.deposit, ben_drawer,
                        kTonight, p.by, p.bar_id);
    }
    // The amount is not derived from people and the fee of 5000; the caller keeps them in step, as
    // with 2 people and 10000.
    std::int64_t gate(int people, const std::string& method, double amount, bool voided = false) {
        return rows.sql("INSERT INTO door_entries (business_day, people, fee, method, amount, voided, shift_id, "
                        "taken_by) VALUES (?1, ?2, 5000, ?3, ?4, ?5, ?6, ?7)",
                        kTonight, people, method, amount, voided, ben_drawer, ben);
    }

    void seed_night() {
        ama = rows.person("Ama", "WAITER");
        ben = rows.person("Ben", "CASHIER");
        bar = rows.number("SELECT id FROM stock_locations WHERE name = 'Bar'");
        grill = rows.sql("INSERT INTO stations (name, kind) VALUES ('Hot Grill', 'GRILL')");
        // Ben's drawer is already closed when the bills are written; it comes first because
        // payments, gate entries and the deposit all refer to it.
        ben_drawer = rows.sql("INSERT INTO shifts (user_id, business_day, status, bar_id, opened_by) "
                              "VALUES (?1, ?2, 'CLOSED', ?3, 1)",
                              ben, kTonight, bar);
        rows.sql("INSERT INTO exchange_rates (business_day, rate) VALUES (?1, 25)", kTonight);

        bill_a = bill_row("TABLE", "PAID", ama, bar, 2);
        // The discount comes off before service: 7000 - 500 = 6500, 10% of that is 650, and 6500 +
        // 650 = 7150.
        rows.sql("UPDATE orders SET service_rate = 10, discount_amount = 500, discount_reason = 'regular', "
                 "discount_by = 1 WHERE id = ?1",
                 bill_a);
        const auto beers = line(bill_a, "Beer", 3, 1000, std::nullopt, ama);
        line(bill_a, "Chicken", 1, 5000, grill, ama);
        // A void is a line of its own with quantity -1 that points at the beers. The first line
        // keeps its 3, so the beer comes to 3000 - 1000 = 2000.
        rows.sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
                 "void_reason, approved_by, added_by, added_at) "
                 "VALUES (?1, 'VOID', 'Beer', -1, 1000, ?2, ?3, 'spilt', 1, ?4, '2025-03-01T20:02:00.000Z')",
                 bill_a, kTonight, beers, ama);
        pay(bill_a, {.amount = 4650, .by = ben, .bar_id = bar});
        // $100 at tonight's rate of 25 is 2500, which with the 4650 in cash settles the 7150
        // exactly.
        pay(bill_a, {.amount = 2500, .by = ben, .bar_id = bar, .currency = "USD", .fx_tendered = 100});

        bill_b = bill_row("COUNTER", "PAID", std::nullopt, std::nullopt);
        line(bill_b, "Beer", 2, 1000);
        pay(bill_b, {.method = "CARD", .amount = 2000, .by = ben});
        // The card has already paid for both beers; counting this voided payment too would make
        // 4000 against a bill of 2000.
        pay(bill_b, {.method = "ORANGE_MONEY", .amount = 2000, .by = ben, .voided = true});

        // The one bill still open: 3000 of wine less 1000 paid leaves 2000 owing.
        bill_c = bill_row("TAB", "OPEN", ama, bar, 0, "Kofi");
        line(bill_c, "Wine", 1, 3000, std::nullopt, ama);
        pay(bill_c, {.amount = 1000, .by = ama, .bar_id = bar});

        // Exists to carry the deposit. It shares the name Kofi with the tab above, but nothing
        // links the two.
        const auto booking = rows.sql("INSERT INTO reservations (name, res_date) VALUES ('Kofi', ?1)", kTonight);
        const auto deposit = rows.sql(
            "INSERT INTO deposits (receipt_no, reservation_id, method, amount, shift_id, business_day, taken_by, bar_id) "
            "VALUES (1, ?1, 'CASH', 4000, ?2, ?3, ?4, ?5)",
            booking, ben_drawer, kTonight, ben, bar);
        bill_d = bill_row("COUNTER", "PAID", ama, std::nullopt, 1);
        line(bill_d, "Soda", 1, 1500, std::nullopt, ama);
        // The method is left at CASH, so only the deposit id tells this from new cash in the
        // drawer. It uses 1500 of the 4000 and leaves 2500.
        pay(bill_d, {.amount = 1500, .by = ben, .deposit = deposit});

        gate(2, "CASH", 10000);
        gate(3, "FREE", 0);
        gate(1, "CARD", 5000, true);

        const auto count = rows.sql("INSERT INTO stock_counts (count_no, location_id, business_day) VALUES (1, ?1, ?2)",
                                    bar, kTonight);
        const auto gin = rows.sql("INSERT INTO stock_items (name, base_unit) VALUES ('Gin', 'ml')");
        const auto rum = rows.sql("INSERT INTO stock_items (name, base_unit) VALUES ('Rum', 'ml')");
        // Gin is 2 short at 250, giving -500; rum is 1 over at 100, giving +100.
        rows.sql("INSERT INTO stock_count_lines (count_id, stock_item_id, expected, counted, unit_cost) "
                 "VALUES (?1, ?2, 10, 8, 250), (?1, ?3, 4, 5, 100)",
                 count, gin, rum);
    }

    ClientResponse close_day(const Json& body, const std::string& cookie) {
        return send("POST", "/api/day/close", body.dump(), cookie);
    }
};

}  // namespace tapfold::test
