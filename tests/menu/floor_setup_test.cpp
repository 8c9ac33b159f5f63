/*
 * Tests creating, changing and placing areas and tables on the floor plan, along with their effect
 * on open bills. Writes go through the API and are read back from the plan with inactive entries
 * included, so something taken off the floor can still be checked. Refusals are lists of cases,
 * each a good body with some fields spoilt; they are sent as both a create and an update, and
 * afterwards the plan and the audit log must be unchanged.
 */
#include "menu_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// A refused area or table write: the changes made to a good body, and the message it answers.
struct FloorRefusal {
    std::string what;
    // Laid over the good body field by field, so fields not named here keep their good values.
    Json changes;
    std::string message;
};

class FloorSetup : public MenuFloorTest {
protected:
    // Asks for all areas, since the plan without that parameter leaves out inactive ones.
    Json area(std::int64_t id) { return by_id(floor("?all=true")["areas"], id); }
    Json dining_table(std::int64_t id) { return by_id(floor("?all=true")["tables"], id); }
    // Lists the orders as "label:status" in id order, which the inner query sets before
    // group_concat joins them.
    std::string labels() {
        return text("SELECT group_concat(label || ':' || status, ' ') FROM (SELECT label, status FROM orders ORDER BY id)");
    }
};

TEST_F(FloorSetup, AnAreaGetsAShortNameAndAlwaysStartsActive) {
    // The name is trimmed at both ends, tab included, and the request to start inactive is
    // ignored.
    ASSERT_EQ(post("/api/floor/areas", {{"name", "  Garden \t"}, {"sort", 4}, {"barId", 2}, {"active", false}}).status, 201);
    const auto garden = count("SELECT max(id) FROM areas");
    EXPECT_EQ(area(garden).dump(), Json({{"id", garden}, {"name", "Garden"}, {"barId", 2}, {"barName", "Bar"},
                                         {"sort", 4}, {"active", true}})
                                       .dump());

    // Forty characters, not bytes, and the cut is not trimmed again.
    std::string accented;
    // An accented e takes two bytes in UTF-8, so forty of these are the first 80 bytes.
    for (int i = 0; i < 45; ++i) accented += "\u00e9";
    // The fortieth character is the blank after the 39 letters, so the stored name ends in a
    // blank.
    const std::string spaced = std::string(39, 'a') + " bcdef";
    for (const auto& [sent, stored] : {std::pair{accented, accented.substr(0, 80)},
                                       std::pair{spaced, std::string(39, 'a') + " "}}) {
        ASSERT_EQ(post("/api/floor/areas", {{"name", sent}}).status, 201);
        EXPECT_EQ(area(count("SELECT max(id) FROM areas"))["name"], stored);
    }
    // The two long names were audited as well, so only the first entry is compared.
    EXPECT_EQ(audit_rows("floor").front(), "area.create|Added area Garden|" + std::to_string(garden) + "|Owner");
}

TEST_F(FloorSetup, AreaRefusalsAnswerTheFirstFailingCheckAndChangeNothing) {
    // An inactive bar, used at the end of the test.
    const auto shut_bar = sql("INSERT INTO stock_locations (name, kind, active) VALUES ('Old bar', 'BAR', 0)");
    // The first case also has a bad bar, which shows that the name is checked before the bar.
    const std::vector<FloorRefusal> cases = {
        {"name of blanks", {{"name", "   "}, {"barId", 999}}, "give the area a name"},
        {"a STORE", {{"barId", 1}}, "choose one of the bars"},
        {"a KITCHEN", {{"barId", 3}}, "choose one of the bars"},
        {"no such location", {{"barId", 999}}, "choose one of the bars"},
        {"taken name", {{"name", "Indoor"}}, "there is already an area with that name"},
    };
    const auto before = floor("?all=true")["areas"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Garden is a free name, and area 2 is not Indoor, so the taken name is refused for the
        // update as well as for the create.
        Json b = {{"name", "Garden"}};
        b.update(c.changes);
        EXPECT_EQ(refusal_text(post("/api/floor/areas", b)), c.message);
        EXPECT_EQ(refusal_text(put("/api/floor/areas/2", b)), c.message);
    }
    EXPECT_EQ(floor("?all=true")["areas"], before);
    EXPECT_TRUE(audit_rows("floor").empty());
    EXPECT_EQ(put("/api/floor/areas/999", {{"name", "Garden"}}).status, 404);
    // An inactive bar is still one of the bars.
    EXPECT_EQ(put("/api/floor/areas/2", {{"name", "Terrace"}, {"barId", shut_bar}}).status, 204);
    EXPECT_EQ(area(2)["barId"], shut_bar);
}

TEST_F(FloorSetup, AnAreaLeavesTheFloorOnlyOnceNoBillIsOpenAtItsTables) {
    sql("UPDATE areas SET bar_id = 2 WHERE id = 1");
    table("T1");
    // The open bill sits at an inactive table, which must still keep its area on the floor.
    const auto hidden = table("T2");
    sql("UPDATE dining_tables SET active = 0 WHERE id = ?1", hidden);
    const auto open = bill(hidden, "T2");
    bill(std::nullopt, "Counter");             // a bill at no table
    bill(table("T3", 2), "T3");                 // a bill in another area
    bill(table("T4"), "T4", "PAID");           // closed bills
    bill(table("T5"), "T5", "CANCELLED");
    const auto before = area(1);

    // Leaves barId out, which clears the bar set above: an update replaces the whole area and
    // doesn't keep what is missing.
    const Json off = {{"name", "Indoor"}, {"sort", 9}, {"active", false}};
    EXPECT_EQ(refusal_text(put("/api/floor/areas/1", off)), "there are open bills in this area");
    EXPECT_EQ(area(1), before);

    sql("UPDATE orders SET status = 'PAID' WHERE id = ?1", open);
    ASSERT_EQ(put("/api/floor/areas/1", off).status, 204);
    EXPECT_EQ(area(1).dump(), Json({{"id", 1}, {"name", "Indoor"}, {"barId", nullptr}, {"barName", nullptr}, {"sort", 9},
                                    {"active", false}})
                                  .dump());
    // Putting it back asks nothing of its bills.
    bill(hidden, "T2");
    ASSERT_EQ(put("/api/floor/areas/1", {{"name", "Indoor"}}).status, 204);
    EXPECT_EQ(area(1)["active"], true);
    // Only the two successful changes are logged; the refused one leaves no entry.
    EXPECT_EQ(audit_rows("floor"), (std::vector<std::string>{"area.update|Updated area Indoor (taken off the floor)|1|Owner",
                                                             "area.update|Updated area Indoor|1|Owner"}));
}

TEST_F(FloorSetup, ATableTakesItsDefaultsAndAlwaysStartsActive) {
    // An area that is off the floor still accepts new tables.
    sql("UPDATE areas SET active = 0 WHERE id = 3");
    const auto waiter = add_user("Sam", server::Role::WAITER, "5678");
    ASSERT_EQ(post("/api/floor/tables", {{"areaId", 3}, {"name", " T1 "}, {"active", false}}).status, 201);
    const auto t1 = count("SELECT max(id) FROM dining_tables");
    // The fields left out come back as four seats, a SQUARE shape and the position 10, 10.
    EXPECT_EQ(dining_table(t1).dump(),
              Json({{"id", t1}, {"areaId", 3}, {"name", "T1"}, {"seats", 4}, {"shape", "SQUARE"}, {"x", 10.0},
                    {"y", 10.0}, {"waiterId", nullptr}, {"waiterName", nullptr}, {"needsCleaning", false},
                    {"active", true}, {"status", "FREE"}, {"bills", Json::array()}, {"booking", nullptr}})
                  .dump());
    // The edges of the plan are on it; another case is another name.
    ASSERT_EQ(post("/api/floor/tables", {{"areaId", 1}, {"name", "t1"}, {"seats", 50}, {"shape", "ROUND"}, {"x", 100},
                                         {"y", 0}, {"waiterId", waiter}})
                  .status,
              201);
    // Ids run on from the first table, so the second has the next one.
    const auto other = dining_table(t1 + 1);
    EXPECT_EQ(other["x"], 100.0);
    EXPECT_EQ(other["y"], 0.0);
    EXPECT_EQ(other["waiterName"], "Sam");
    EXPECT_EQ(audit_rows("floor"), (std::vector<std::string>{"table.create|Added table T1|" + std::to_string(t1) + "|Owner",
                                                             "table.create|Added table t1|" + std::to_string(t1 + 1) +
                                                                 "|Owner"}));
}

TEST_F(FloorSetup, TableRefusalsAnswerTheFirstFailingCheckAndChangeNothing) {
    // One account that is active but has the wrong role, and one with the right role that is
    // inactive. Both must be refused as the table's waiter.
    const auto cook = add_user("Cook", server::Role::KITCHEN, "5678");
    const auto gone = add_user("Gone", server::Role::WAITER, "5678", false, false);
    const auto t1 = table("T1");
    table("T2");
    // Several cases break two rules at once, and the message shows which is checked first: name,
    // seats, shape, position, area, then waiter.
    const std::vector<FloorRefusal> cases = {
        {"name of blanks", {{"name", " "}, {"seats", 0}}, "give the table a name"},
        {"no seats", {{"seats", 0}, {"shape", "OVAL"}}, "seats must be between 1 and 50"},
        {"too many seats", {{"seats", 51}}, "seats must be between 1 and 50"},
        {"shape in lower case", {{"shape", "round"}, {"x", -1}}, "unknown table shape"},
        {"shape with a blank", {{"shape", "ROUND "}}, "unknown table shape"},
        {"past the right edge", {{"x", 100.5}, {"areaId", 999}}, "the table is off the plan"},
        {"above the top", {{"y", -0.1}}, "the table is off the plan"},
        {"unknown area", {{"areaId", 999}, {"waiterId", 999}}, "choose an area"},
        {"a KITCHEN waiter", {{"waiterId", cook}}, "choose someone who serves"},
        {"an inactive waiter", {{"waiterId", gone}}, "choose someone who serves"},
        {"nobody", {{"waiterId", 999}}, "choose someone who serves"},
        {"taken name", {{"name", "T2"}}, "there is already a table with that name"},
    };
    const auto before = floor("?all=true")["tables"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // T9 is a free name. The update goes to T1, so the taken name T2 belongs to another table
        // in both requests.
        Json b = {{"areaId", 1}, {"name", "T9"}};
        b.update(c.changes);
        EXPECT_EQ(refusal_text(post("/api/floor/tables", b)), c.message);
        EXPECT_EQ(refusal_text(put("/api/floor/tables/" + std::to_string(t1), b)), c.message);
    }
    EXPECT_EQ(floor("?all=true")["tables"], before);
    EXPECT_TRUE(audit_rows("floor").empty());
    // An unknown table is 404 before its body is looked at.
    EXPECT_EQ(put("/api/floor/tables/999", {{"areaId", 999}, {"name", " "}}).status, 404);
}

TEST_F(FloorSetup, RenamingATableRelabelsTheBillsOpenOnIt) {
    const auto t4 = table("T4");
    const auto path = "/api/floor/tables/" + std::to_string(t4);
    const auto first = bill(t4, "T4");
    // A label typed by hand is overwritten by the rename too, because every open bill at the table
    // gets the new name.
    bill(t4, "Kofi's party");
    const auto paid = bill(t4, "T4", "PAID");
    bill(table("T7"), "T7");

    ASSERT_EQ(put(path, {{"areaId", 1}, {"name", "T5"}}).status, 204);
    // The paid bill keeps the name the table had when it was closed, and T7's bill is untouched.
    EXPECT_EQ(labels(), "T5:OPEN T5:OPEN T4:PAID T7:OPEN");

    // A change that keeps the name leaves the labels alone.
    sql("UPDATE orders SET label = 'by the window' WHERE id = ?1", first);
    // Area and seats change here but the name doesn't, so the hand-written label survives.
    ASSERT_EQ(put(path, {{"areaId", 2}, {"name", "T5"}, {"seats", 6}}).status, 204);
    EXPECT_EQ(labels(), "by the window:OPEN T5:OPEN T4:PAID T7:OPEN");

    // Taking it off the floor with bills open names it as it is now, and changes nothing.
    const auto before = dining_table(t4);
    // The body also renames the table to T6, yet the message says T5: the refusal comes before
    // anything is stored.
    EXPECT_EQ(refusal_text(put(path, {{"areaId", 1}, {"name", "T6"}, {"active", false}})), "T5 has an open bill");
    EXPECT_EQ(dining_table(t4), before);
    EXPECT_EQ(labels(), "by the window:OPEN T5:OPEN T4:PAID T7:OPEN");

    // Closes the open bills but leaves the paid one as it is, so that the table can be taken off.
    sql("UPDATE orders SET status = 'CANCELLED' WHERE table_id = ?1 AND id <> ?2", t4, paid);
    ASSERT_EQ(put(path, {{"areaId", 1}, {"name", "T6"}, {"active", false}}).status, 204);
    EXPECT_EQ(dining_table(t4)["active"], false);
    // The rename to T6 relabels nothing now, because no bill at the table is open.
    EXPECT_EQ(labels(), "by the window:CANCELLED T5:CANCELLED T4:PAID T7:OPEN");
    const auto id = std::to_string(t4);
    EXPECT_EQ(audit_rows("floor"), (std::vector<std::string>{"table.update|Updated table T5|" + id + "|Owner",
                                                             "table.update|Updated table T5|" + id + "|Owner",
                                                             "table.update|Updated table T6 (taken off the floor)|" +
                                                                 id + "|Owner"}));
}

TEST_F(FloorSetup, APlaceOnThePlanIsParkedOnItsEdge) {
    const auto t1 = table("T1");
    // An inactive, flagged table can still be placed, and placing it must not touch the flag.
    sql("UPDATE dining_tables SET active = 0, needs_cleaning = 1 WHERE id = ?1", t1);
    const auto path = "/api/floor/tables/" + std::to_string(t1) + "/position";
    struct Place {
        Json x, y;
        double stored_x, stored_y;
    };
    // Each coordinate is held between 0 and 100 on its own: 100.5 becomes 100 and -3 becomes 0.
    // This differs from saving a table, which refuses a place off the plan.
    for (const auto& p : std::vector<Place>{{100.5, -3, 100, 0}, {55.25, 12, 55.25, 12}, {-1e300, 1e300, 0, 100}}) {
        auto res = put(path, {{"x", p.x}, {"y", p.y}});
        EXPECT_EQ(res.status, 204);
        EXPECT_EQ(res.body, "");
        const auto t = dining_table(t1);
        EXPECT_EQ(t["x"], p.stored_x);
        EXPECT_EQ(t["y"], p.stored_y);
        EXPECT_EQ(t["needsCleaning"], true);
    }
    EXPECT_EQ(put("/api/floor/tables/999/position", {{"x", 5}, {"y", 5}}).status, 404);
    // Moving a table about on the plan is not logged.
    EXPECT_TRUE(audit_rows("floor").empty());
}

}  // namespace
