// The sale draw and the void return, called as the round and void code call them: on one
// connection inside a transaction, with order rows put straight into the schema.
#include "db/pool.hpp"
#include "stock/sale_draw.hpp"
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using namespace tapfold::test;

namespace {

// Seeded: stations 1 Kitchen (KITCHEN), 2 Bar (BAR), 3 Grill (GRILL); the locations are
// kStoreLocation, kBarLocation and kKitchenLocation.
constexpr std::int64_t kKitchenStation = 1, kBarStation = 2;

// Checks which stock movements a sold line writes and which ones a void writes back. The helpers
// put order lines and void rows straight into the tables, then call deduct_sale_stock or
// return_voided_stock with the matching ids, so a row has to exist before its movement is booked.
// sell() and give_back() run in a write transaction on the pool, while some tests call the draw on
// their own connection to control the rollback. Results are read from stock_moves as text and
// compared with row().
class SaleDraw : public StockDbTest {
protected:
    void SetUp() override {
        // A second bar beside the seeded one. Being newer, it isn't the "first bar in use" while
        // the seeded bar is active, so the two can be told apart in the location cases.
        terrace = run("INSERT INTO stock_locations (name, kind) VALUES ('Terrace', 'BAR')");
        const auto drinks = run("INSERT INTO menu_categories (name, station_id) VALUES ('Drinks', 2)");
        gt = run("INSERT INTO menu_items (category_id, name, price) VALUES (?1, 'Gin and tonic', 20000)", drinks);
        water = run("INSERT INTO menu_items (category_id, name, price) VALUES (?1, 'Water', 3000)", drinks);
        // The two costs differ, so a movement priced from the wrong stock item would show in its
        // unit cost.
        gin = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'tot', 250)");
        tonic = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Tonic', 'bottle', 400.5)");
        run("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 1), (?1, ?3, 1)", gt, gin,
            tonic);
        // Has to come after the Terrace insert, because order() writes that id as the bill's bar.
        bill = order();
        // The stations start on no stock location; each case gives them the ones it needs.
        run("UPDATE stations SET stock_location_id = NULL");
    }

    std::int64_t order() {
        return run("INSERT INTO orders (order_no, kind, business_day, bar_id) VALUES (?1, 'TAB', '2024-03-10', ?2)",
                   ++order_no, terrace);
    }
    // Writes only the order line and draws no stock; sold() does both. The row always names
    // station 2, but the station that decides the draw is the one passed in the SaleLine.
    std::int64_t item(std::int64_t order_id, std::int64_t menu_item, std::int64_t quantity,
                      std::optional<std::int64_t> moved_from = std::nullopt) {
        return run("INSERT INTO order_items (order_id, menu_item_id, name, station_id, quantity, unit_price, business_day, "
                   "moved_from_item_id) VALUES (?1, ?2, 'line', 2, ?3, 1, '2024-03-10', ?4)",
                   order_id, menu_item, quantity, moved_from);
    }
    // Takes the voided quantity as a positive number and stores it negated, so voiding 2 writes
    // −2. The day is one after the sale's.
    std::int64_t void_row(std::int64_t order_id, std::int64_t voided, std::int64_t quantity) {
        return run("INSERT INTO order_items (order_id, kind, menu_item_id, name, quantity, unit_price, business_day, "
                   "voids_item_id, void_reason, approved_by) VALUES (?1, 'VOID', ?2, 'line', ?3, 1, '2024-03-11', ?4, "
                   "'sent by mistake', 1)",
                   order_id, gt, -quantity, voided);
    }

    // A round of one line, in a transaction of its own as the round route runs it.
    Result<void> sell(const SaleLine& line, const std::string& day = "2024-03-10") {
        // The Result is passed on, so a caller has to look at it to notice a failed draw.
        return db::write_tx(db.pool, [&](db::Connection& c) { return deduct_sale_stock(c, owner, line, day); });
    }
    // A sold line of the Terrace-bar bill at the bar station.
    std::int64_t sold(std::int64_t menu_item, std::int64_t quantity) {
        const auto id = item(bill, menu_item, quantity);
        // Throws because gtest's ASSERT macros only work in functions that return void; a failed
        // sale would otherwise go unnoticed and confuse the checks that follow.
        if (auto r = sell({id, menu_item, quantity, kBarStation, terrace}); !r) throw std::runtime_error(r.error().debug());
        return id;
    }
    // Needs both ids: the voided line leads to what was drawn, and the void row is the one the
    // returned stock is booked under. The quantity is positive here, unlike in the void row
    // itself.
    Result<void> give_back(std::int64_t voided, std::int64_t void_id, std::int64_t quantity) {
        return db::write_tx(db.pool, [&](db::Connection& c) {
            return return_voided_stock(c, owner, {voided, void_id, quantity}, "2024-03-11");
        });
    }
    // The ledger as "kind|item|location|quantity|unit cost|order item|note|user|day".
    std::vector<std::string> moves(const std::string& where = "1") {
        // The default condition "1" is true for every row, so moves() without an argument is the
        // whole ledger in the order it was written.
        return lines("SELECT kind, stock_item_id, location_id, quantity, unit_cost, order_item_id, note, user_id, "
                     "business_day FROM stock_moves WHERE " + where + " ORDER BY id");
    }
    // Quantity and cost are passed as text, in the form SQLite gives a real number: "-2.0", not
    // "-2". The fixed 1 near the end is the id of the owner the fixture acts as.
    static std::string row(const std::string& kind, std::int64_t item, std::int64_t location, const std::string& quantity,
                           const std::string& cost, std::int64_t order_item, const std::string& note,
                           const std::string& day) {
        return kind + "|" + std::to_string(item) + "|" + std::to_string(location) + "|" + quantity + "|" + cost + "|" +
               std::to_string(order_item) + "|" + note + "|1|" + day;
    }

    std::int64_t terrace = 0, gt = 0, water = 0, gin = 0, tonic = 0, bill = 0;
    int order_no = 0;
};

TEST_F(SaleDraw, EachRecipeLineIsDrawnAtTheItemsCostOfTheMoment) {
    // Two drinks at 1 tot and 1 bottle each: one movement per recipe line, each −2.0.
    const auto line = sold(gt, 2);
    EXPECT_EQ(moves(), (std::vector<std::string>{row("SALE", gin, terrace, "-2.0", "250.0", line, "", "2024-03-10"),
                                                 row("SALE", tonic, terrace, "-2.0", "400.5", line, "", "2024-03-10")}));
    // Nothing in stock is no reason to refuse: the bar simply goes below zero.
    EXPECT_EQ(lines("SELECT sum(quantity) FROM stock_moves WHERE stock_item_id = " + std::to_string(gin)).front(), "-2.0");

    // A menu item without a recipe draws nothing and is no error.
    sold(water, 3);
    // Three decimals: 0.333 × 3.
    run("UPDATE recipe_lines SET quantity = 0.333 WHERE stock_item_id = ?1", gin);
    // With Tonic out of the recipe, the next sale writes a single movement.
    run("DELETE FROM recipe_lines WHERE stock_item_id = ?1", tonic);
    const auto thirds = sold(gt, 3);
    EXPECT_EQ(moves("order_item_id = " + std::to_string(thirds)),
              std::vector<std::string>{row("SALE", gin, terrace, "-0.999", "250.0", thirds, "", "2024-03-10")});
    // Two rows from the first sale and one from the last, so the Water sale in between wrote none.
    EXPECT_EQ(moves().size(), 3u);
}

TEST_F(SaleDraw, TheLineDrawsFromTheLocationThatServesIt) {
    // One order line serves all the cases, since each case's movements are rolled back before the
    // next begins.
    const auto line = item(bill, gt, 1);
    struct Case {
        std::string what;
        std::optional<std::int64_t> bar, station;
        std::string setup;
        std::optional<std::int64_t> drawn_at;  // none: nothing drawn
    };
    // Ends in a semicolon so that a case can append another statement to it.
    const std::string terrace_off = "UPDATE stock_locations SET active = 0 WHERE name = 'Terrace';";
    // Together the cases pin down an order of choice. The bill's own bar comes first, if it is
    // active and the line has a bar station or none; then the station's own location, if that is
    // active; then the first active bar; and if there is none, nothing is drawn. So a dish on a
    // Terrace bill goes to the kitchen's location, and reaches Terrace only when the kitchen has
    // no location and the seeded bar is off.
    const std::vector<Case> cases = {
        {"a drink on a terrace bill", terrace, kBarStation, "UPDATE stations SET stock_location_id = 1 WHERE id = 2;", terrace},
        {"no station on a terrace bill", terrace, std::nullopt, "", terrace},
        {"terrace off: the bar station's own location", terrace, kBarStation,
         terrace_off + "UPDATE stations SET stock_location_id = 1 WHERE id = 2;", kStoreLocation},
        {"terrace off, the station has no location: the first bar in use", terrace, kBarStation, terrace_off, kBarLocation},
        {"a dish on a terrace bill: the kitchen station's location", terrace, kKitchenStation,
         "UPDATE stations SET stock_location_id = 3 WHERE id = 1;", kKitchenLocation},
        {"a kitchen station without a location: the first bar in use", terrace, kKitchenStation, "", kBarLocation},
        {"... which may be the bill's own bar", terrace, kKitchenStation,
         "UPDATE stock_locations SET active = 0 WHERE id = 2;", terrace},
        {"a station that doesn't exist is no bar station", terrace, 999, "", kBarLocation},
        {"an inactive station still draws on its location", std::nullopt, kKitchenStation,
         "UPDATE stations SET stock_location_id = 3, active = 0 WHERE id = 1;", kKitchenLocation},
        {"the station's location is off: the first bar in use", std::nullopt, kKitchenStation,
         "UPDATE stations SET stock_location_id = 3 WHERE id = 1; UPDATE stock_locations SET active = 0 WHERE id = 3;",
         kBarLocation},
        {"no bar in use and no station location: nothing", std::nullopt, kKitchenStation,
         "UPDATE stock_locations SET active = 0 WHERE kind = 'BAR';", std::nullopt},
        {"the bill's bar off and no other bar: nothing", terrace, std::nullopt,
         "UPDATE stock_locations SET active = 0 WHERE kind = 'BAR';", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case in a transaction of its own, rolled back when it is dropped.
        auto tx = db::Transaction::begin(*look);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(look->exec(c.setup));
        // Called on this connection rather than through sell(), because the case's setup is
        // uncommitted and a pool connection wouldn't see it. Success is required even where
        // nothing is drawn: having no location is not an error.
        ASSERT_TRUE(deduct_sale_stock(*look, owner, {line, gt, 1, c.station, c.bar}, "2024-03-10"));
        // DISTINCT folds the Gin and Tonic movements into one row, so a draw split over two
        // locations would fail the comparison. The count below then makes sure both were written.
        const auto drawn = lines("SELECT DISTINCT location_id FROM stock_moves");
        EXPECT_EQ(drawn, c.drawn_at ? std::vector<std::string>{std::to_string(*c.drawn_at)} : std::vector<std::string>{});
        EXPECT_EQ(moves().size(), c.drawn_at ? 2u : 0u);
    }
}

TEST_F(SaleDraw, AVoidGivesBackItsShareOfWhatTheSaleDrew) {
    // Leaves Gin as the only recipe line, so each sale and each void comes down to one movement.
    run("DELETE FROM recipe_lines WHERE stock_item_id = ?1", tonic);
    const auto three = sold(gt, 3);
    // One of three voided: the sale drew 3.0, so a third of it, 1.0, comes back.
    const auto first = void_row(bill, three, 1);
    ASSERT_TRUE(give_back(three, first, 1));
    EXPECT_EQ(moves("kind = 'SALE_RETURN'"),
              std::vector<std::string>{row("SALE_RETURN", gin, terrace, "1.0", "250.0", first, "void, not made", "2024-03-11")});

    // The recipe and the cost change after the sale: the rest still comes back as it was drawn.
    run("UPDATE recipe_lines SET stock_item_id = ?1 WHERE menu_item_id = ?2", tonic, gt);
    // Both items change cost, so a return priced at today's cost would read 999.0 instead of the
    // 250.0 of the sale.
    run("UPDATE stock_items SET cost = 999");
    // The remaining two of three: 3.0 × 2 / 3 = 2.0, in Gin although the recipe now names Tonic.
    // The share is worked out from the sale's own movements.
    const auto rest = void_row(bill, three, 2);
    ASSERT_TRUE(give_back(three, rest, 2));
    EXPECT_EQ(moves("order_item_id = " + std::to_string(rest)),
              std::vector<std::string>{row("SALE_RETURN", gin, terrace, "2.0", "250.0", rest, "void, not made", "2024-03-11")});
    // −3 + 1 + 2 = 0: voiding a line piece by piece gives back exactly what it drew.
    EXPECT_EQ(lines("SELECT sum(quantity) FROM stock_moves").front(), "0.0");

    // Three decimals on each share: a third of −0.999.
    run("UPDATE recipe_lines SET quantity = 0.333");
    // The recipe now names Tonic, so this sale draws 3 × 0.333 = 0.999 of it at the new cost of
    // 999.
    const auto thirds = sold(gt, 3);
    const auto one = void_row(bill, thirds, 1);
    ASSERT_TRUE(give_back(thirds, one, 1));
    EXPECT_EQ(moves("order_item_id = " + std::to_string(one)),
              std::vector<std::string>{row("SALE_RETURN", tonic, terrace, "0.333", "999.0", one, "void, not made", "2024-03-11")});

    // A line whose sale drew nothing gives nothing back.
    const auto plain = sold(water, 2);
    const auto before = moves();
    // Voiding a line without movements must succeed, or a menu item without a recipe could not be
    // voided.
    ASSERT_TRUE(give_back(plain, void_row(bill, plain, 1), 1));
    EXPECT_EQ(moves(), before);
}

TEST_F(SaleDraw, AVoidOnAMovedLineReturnsTheShareOfTheLineThatDrew) {
    // The only line here that draws stock; the copies below are made with item() and have no
    // movements of their own.
    const auto drew = sold(gt, 3);
    // A split moves 2 of the 3 to another bill as a copy that points back at the line it came from;
    // that copy is moved once more before it is voided.
    const auto other = order();
    run("INSERT INTO order_items (order_id, kind, menu_item_id, name, quantity, unit_price, business_day, voids_item_id, "
        "moved_to_order_id) VALUES (?1, 'MOVE', ?2, 'line', -2, 1, '2024-03-10', ?3, ?4)",
        bill, gt, drew, other);
    const auto copy = item(other, gt, 2, drew);
    const auto third = order();
    // Two links away from the line that drew, so following a single link would end at a copy
    // without movements.
    const auto copy_of_copy = item(third, gt, 2, copy);
    const auto voided = void_row(third, copy_of_copy, 1);
    // The share is taken of the three originally sold, not of the two on the copy: 3.0 × 1 / 3 =
    // 1.0, where dividing by the copy's quantity would give 1.5. The return is booked under the
    // void row on the third bill.
    ASSERT_TRUE(give_back(copy_of_copy, voided, 1));
    EXPECT_EQ(moves("kind = 'SALE_RETURN'"),
              (std::vector<std::string>{row("SALE_RETURN", gin, terrace, "1.0", "250.0", voided, "void, not made", "2024-03-11"),
                                        row("SALE_RETURN", tonic, terrace, "1.0", "400.5", voided, "void, not made",
                                            "2024-03-11")}));
}

TEST_F(SaleDraw, AFailedMovementFailsTheDrawSoTheRoundRollsBack) {
    // Two lines stand for one round: the first can be drawn, and the trigger below stops the
    // second.
    const auto first = item(bill, gt, 1);
    const auto second = item(bill, gt, 1);
    // Only this connection sees the temporary trigger.
    ASSERT_TRUE(look->exec("CREATE TEMP TRIGGER refuse_second BEFORE INSERT ON stock_moves WHEN NEW.order_item_id = " +
                           std::to_string(second) + " BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;"));
    {
        // The inner block ends the transaction's life without a commit, which rolls it back before
        // the ledger is checked.
        auto tx = db::Transaction::begin(*look);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(deduct_sale_stock(*look, owner, {first, gt, 1, kBarStation, terrace}, "2024-03-10"));
        // Goes through the same connection as the trigger, as a temporary trigger doesn't exist
        // for the pool's connections.
        const auto failed = deduct_sale_stock(*look, owner, {second, gt, 1, kBarStation, terrace}, "2024-03-10");
        ASSERT_FALSE(failed);
        // The database error has to reach the caller with its own text, since the caller can only
        // give up the round if the draw reports failure.
        EXPECT_EQ(failed.error().kind, Error::Kind::Db);
        EXPECT_EQ(failed.error().text, "disk trouble");
    }
    // The first line's draw had succeeded, so an empty ledger shows that its movements went with
    // the rollback too.
    EXPECT_TRUE(moves().empty());
}

}  // namespace
