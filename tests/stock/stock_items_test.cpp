// Stock items and their units through the real server.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Checks how stock items are created and replaced by sending requests to the server and then
// reading the rows back with SQL, so a wrong answer and a wrong write both show. Each test sets up
// its items through create(), then compares item(), units() and the audit entries with exact text.
// The audit is compared as a whole list in places, so an extra entry fails a test as surely as a
// missing one.
class StockItems : public StockApiTest {
protected:
    // The item row as "name|category|base|cost|reorder|par|active".
    std::string item(std::int64_t id) {
        const auto row = lines("SELECT name, category, base_unit, cost, reorder_level, par_level, active FROM stock_items "
                               "WHERE id = " + std::to_string(id));
        // A missing row gives "none", which can't be taken for a real row because that has six
        // separators.
        return row.empty() ? "none" : row.front();
    }
    // Its units as "name=factor", in the order written.
    std::vector<std::string> units(std::int64_t id) {
        // Factors come back as SQLite prints a real number, so 24 reads "24.0".
        return lines("SELECT name || '=' || factor FROM stock_units WHERE stock_item_id = " + std::to_string(id) +
                     " ORDER BY id");
    }
    std::int64_t create(const Json& body) {
        const auto res = post("/api/stock/items", body);
        // Throws because a gtest ASSERT can't be used in a function that returns a value; the body
        // in the message says why the setup failed.
        if (res.status != 201) throw std::runtime_error("creating an item answered " + res.body);
        return res.json()["id"];
    }
};

// The smallest body that is accepted. Cases copy it and change one part.
const Json kBeer = {{"name", "Star beer"}, {"baseUnit", "bottle"}};

TEST_F(StockItems, ANewItemIsStoredCleanedAndAnswersItsId) {
    // Each unit shows one rule: 24.0004 is rounded to three decimals and stored as 24; a blank
    // name drops the unit before its factor of -3 is checked; "case" and "Case" count as different
    // names; 1,000,000 is still allowed.
    const auto res = post("/api/stock/items", {{"name", "  Star beer\u00a0"},
                                               {"category", " Beer "},
                                               {"baseUnit", " bottle "},
                                               {"units",
                                                {{{"name", " Case "}, {"factor", 24.0004}},
                                                 {{"name", "  "}, {"factor", -3}},
                                                 {{"name", "case"}, {"factor", 12}},
                                                 {{"name", "Crate"}, {"factor", 1'000'000}}}},
                                               {"cost", 1500},
                                               {"reorderLevel", 24},
                                               {"parLevel", 96.5},
                                               {"unknown", "ignored"}});
    ASSERT_EQ(res.status, 201) << res.body;
    const std::int64_t id = res.json()["id"];
    // Comparing the whole body also proves that nothing but the id is answered.
    EXPECT_EQ(res.body, Json({{"id", id}}).dump());
    EXPECT_EQ(item(id), "Star beer|Beer|bottle|1500.0|24.0|96.5|1");
    EXPECT_EQ(units(id), (std::vector<std::string>{"Case=24.0", "case=12.0", "Crate=1000000.0"}));
    // An audit line reads action, text, item id, user. The text shows the cost as 1500, without
    // the ".0" of the stored column.
    EXPECT_EQ(stock_audit(), std::vector<std::string>{"item.create|Added stock item Star beer (counted in bottle, cost 1500)|" +
                                                      std::to_string(id) + "|Owner"});

    // Leaving the optional keys out takes their defaults; an item may start retired.
    const auto rice = create({{"name", "Rice"}, {"baseUnit", "kg"}, {"cost", 12.5}, {"active", false}});
    // The missing category is stored as empty text, and both levels as 0.
    EXPECT_EQ(item(rice), "Rice||kg|12.5|0.0|0.0|0");
    EXPECT_TRUE(units(rice).empty());
    EXPECT_EQ(stock_audit().back(), "item.create|Added stock item Rice (counted in kg, cost 12.5)|" + std::to_string(rice) +
                                        "|Owner");
}

// Sends each bad body three ways: as a new item, to an existing item and to an id that doesn't
// exist. All three must give the same message.
TEST_F(StockItems, RefusalsAnswerTheFirstFailingCheckAndChangeNothing) {
    const auto beer = create(kBeer);
    // Holds 20 characters, the longest base unit allowed; the case below adds one more to reach
    // 21.
    std::string twenty_one(20, 'x');
    // Twenty accented letters take 40 bytes in UTF-8, so storing this unit later proves that the
    // limit counts characters, not bytes.
    std::string accented_twenty;
    for (int i = 0; i < 20; ++i) accented_twenty += "\u00e8";
    struct Case {
        std::string what;
        // Laid over a copy of kBeer, so a key given here replaces the whole value, including a
        // full unit list.
        Json changes;
        std::string message;
    };
    // Several rows break two rules at once to pin the order of the checks: a cost of -0.01 with a
    // reorder level of -1 must complain about the cost. A factor of 1.0004 is refused because it
    // rounds to 1.
    const std::vector<Case> cases = {
        {"blank name", {{"name", " \t "}, {"baseUnit", ""}}, "the stock item needs a name"},
        {"81 characters", {{"name", std::string(81, 'n')}}, "the stock item needs a name"},
        {"no base unit", {{"baseUnit", "   "}, {"cost", -1}}, "say what it's counted in: bottle, tot, kg\u2026"},
        {"base unit of 21", {{"baseUnit", twenty_one + "x"}}, "say what it's counted in: bottle, tot, kg\u2026"},
        {"negative cost", {{"cost", -0.01}, {"reorderLevel", -1}}, "the cost doesn't look right"},
        {"cost too high", {{"cost", 1'000'000.01}}, "the cost doesn't look right"},
        {"reorder level", {{"reorderLevel", -1}, {"parLevel", -1}}, "the reorder level doesn't look right"},
        {"par level", {{"parLevel", 1'000'000.01}}, "the par level doesn't look right"},
        {"unit named like the base", {{"units", {{{"name", " bottle "}, {"factor", 0}}}}}, "\"bottle\" is listed twice"},
        {"unit twice", {{"units", {{{"name", "Case"}, {"factor", 24}}, {{"name", "Case "}, {"factor", 12}}}}},
         "\"Case\" is listed twice"},
        {"factor of one", {{"units", {{{"name", "Case"}, {"factor", 1}}}}}, "a Case must hold more than one bottle"},
        {"factor that rounds to one", {{"units", {{{"name", "Case"}, {"factor", 1.0004}}}}},
         "a Case must hold more than one bottle"},
        {"factor too high", {{"units", {{{"name", "Case"}, {"factor", 1'000'000.5}}}}},
         "a Case must hold more than one bottle"},
    };
    // Gin is added before the snapshots, so the name clash below has something to hit and the
    // tables must still match afterwards.
    create({{"name", "Gin"}, {"baseUnit", "tot"}});
    const auto before = lines("SELECT * FROM stock_items ORDER BY id");
    const auto audit_before = stock_audit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json b = kBeer;
        b.update(c.changes);
        // The name "Star beer" is already taken here, yet the body's own fault is reported, so the
        // name clash is checked last.
        EXPECT_EQ(refusal_text(post("/api/stock/items", b)), c.message);
        EXPECT_EQ(refusal_text(put("/api/stock/items/" + std::to_string(beer), b)), c.message);
        // A bad body on a missing item answers its own message.
        EXPECT_EQ(refusal_text(put("/api/stock/items/999", b)), c.message);
    }
    // Names are trimmed before they are compared.
    const Json gin = {{"name", " Gin "}, {"baseUnit", "bottle"}};
    EXPECT_EQ(refusal_text(post("/api/stock/items", gin)), "there is already a stock item with that name");
    EXPECT_EQ(refusal_text(put("/api/stock/items/" + std::to_string(beer), gin)), "there is already a stock item with that name");
    EXPECT_EQ(lines("SELECT * FROM stock_items ORDER BY id"), before);
    EXPECT_EQ(stock_audit(), audit_before);

    // The edges themselves pass; another case is another name.
    const auto edges = create({{"name", "star beer"},
                               {"baseUnit", accented_twenty},
                               {"cost", 1'000'000},
                               {"reorderLevel", 0},
                               {"parLevel", 1'000'000},
                               {"units", {{{"name", "Tray"}, {"factor", 1.0005}}}}});
    EXPECT_EQ(item(edges), "star beer||" + accented_twenty + "|1000000.0|0.0|1000000.0|1");
    // 1.0005 rounds up to 1.001, just over the limit that 1.0004 fails.
    EXPECT_EQ(units(edges), std::vector<std::string>{"Tray=1.001"});
}

TEST_F(StockItems, APutReplacesEveryColumnAndTheUnitList) {
    const auto beer = create({{"name", "Star beer"},
                              {"category", "Beer"},
                              {"baseUnit", "bottle"},
                              {"units", {{{"name", "Case"}, {"factor", 24}}, {{"name", "Crate"}, {"factor", 12}}}},
                              {"cost", 1200},
                              {"reorderLevel", 24},
                              {"parLevel", 96}});
    const auto path = "/api/stock/items/" + std::to_string(beer);
    const auto changed = put(path, {{"name", "Star beer"},
                                    {"baseUnit", "bottle"},
                                    {"cost", 1250},
                                    {"units", {{{"name", "Crate"}, {"factor", 20}}}},
                                    {"active", false}});
    ASSERT_EQ(changed.status, 204) << changed.body;
    EXPECT_TRUE(changed.body.empty());
    // The category and both levels weren't sent, so they fall back to their defaults instead of
    // keeping "Beer", 24 and 96.
    EXPECT_EQ(item(beer), "Star beer||bottle|1250.0|0.0|0.0|0");
    EXPECT_EQ(units(beer), std::vector<std::string>{"Crate=20.0"});

    // Leaving `active` out switches it back on; the same cost writes no cost note.
    ASSERT_EQ(put(path, {{"name", "Star lager"}, {"baseUnit", "bottle"}, {"cost", 1250}}).status, 204);
    EXPECT_EQ(item(beer), "Star lager||bottle|1250.0|0.0|0.0|1");
    // A body without units empties the list.
    EXPECT_TRUE(units(beer).empty());
    // With a valid body the missing item itself is reported, unlike the bad bodies above.
    EXPECT_EQ(put("/api/stock/items/999", kBeer).status, 404);
    const auto id = std::to_string(beer);
    // Only the first update changed the cost, from 1200 to 1250, so only it has a cost note. The
    // 404 left no entry.
    EXPECT_EQ(stock_audit(), (std::vector<std::string>{
                                 "item.create|Added stock item Star beer (counted in bottle, cost 1200)|" + id + "|Owner",
                                 "item.update|Updated stock item Star beer \u2014 cost 1200 \u2192 1250|" + id + "|Owner",
                                 "item.update|Updated stock item Star lager|" + id + "|Owner",
                             }));
}

TEST_F(StockItems, TheBaseUnitIsFixedOnceTheItemHasMoved) {
    const auto beer = create(kBeer);
    const auto path = "/api/stock/items/" + std::to_string(beer);
    // Before any movement it may change freely.
    ASSERT_EQ(put(path, {{"name", "Star beer"}, {"baseUnit", "can"}}).status, 204);
    ASSERT_EQ(put(path, kBeer).status, 204);

    // A single move is enough to fix the unit.
    run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day) VALUES (?1, 1, 'WASTE', -1, 'd')",
        beer);
    const auto before = item(beer);
    // "Bottle" differs from the stored unit only in its capital, and that already counts as a
    // change.
    for (const auto* unit : {"can", "Bottle"}) {
        SCOPED_TRACE(unit);
        // The message uses the name being sent, "Star lager", but the unit already stored.
        EXPECT_EQ(refusal_text(put(path, {{"name", "Star lager"}, {"baseUnit", unit}, {"cost", 9}})),
                  "Star lager is already counted in bottles \u2014 add a bigger unit instead of changing it");
    }
    // The refusal holds back the new name and cost too, not just the unit.
    EXPECT_EQ(item(beer), before);
    // The unit is trimmed before it is compared, so this isn't a change and the new cost goes
    // through.
    EXPECT_EQ(put(path, {{"name", "Star beer"}, {"baseUnit", " bottle "}, {"cost", 9}}).status, 204);
    EXPECT_EQ(item(beer), "Star beer||bottle|9.0|0.0|0.0|1");
}

}  // namespace
