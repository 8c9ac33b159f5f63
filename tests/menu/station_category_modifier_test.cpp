/*
 * Checks the routes that add and change stations, categories and modifiers. Requests go out as the
 * Owner, rows are read back from the set-up answer, and the audit rows show which writes were
 * logged. Refusals are tables of bodies sent to the create route and then the change route, since
 * both must answer alike. What a left-out key means differs by type: a station keeps its stock
 * location, while a category loses its station.
 */
#include "menu_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

class CatalogueWrites : public MenuFloorTest {
protected:
    // Looks in the set-up answer, so an inactive station is found as well; null if the id isn't
    // there.
    Json station(std::int64_t id) { return by_id(setup()["stations"], id); }
    std::int64_t location(const std::string& name, const std::string& kind, bool active = true) {
        return sql("INSERT INTO stock_locations (name, kind, active) VALUES (?1, ?2, ?3)", name, kind, active);
    }
};

// The label goes to SCOPED_TRACE, so a failure inside a loop names its case.
struct Refusal {
    std::string what;
    Json body;
    std::string message;
};

TEST_F(CatalogueWrites, AStationIsStoredTrimmedAndAudited) {
    // Leaves out active and stockLocationId, which are then stored as true and null.
    auto res = post("/api/menu/stations", {{"name", " Pizza oven\t"}, {"kind", "OTHER"}, {"printer", " 10.0.0.5:9100 "}});
    ASSERT_EQ(res.status, 201);
    EXPECT_EQ(res.body, "");
    const auto id = count("SELECT max(id) FROM stations");
    EXPECT_EQ(station(id).dump(), Json({{"id", id}, {"name", "Pizza oven"}, {"kind", "OTHER"}, {"active", true},
                                        {"printer", "10.0.0.5:9100"}, {"stockLocationId", nullptr}}).dump());

    // A printer of blanks makes a screen-only station; a long name is kept whole.
    const std::string long_name(300, 'n');
    res = put("/api/menu/stations/" + std::to_string(id),
              {{"name", long_name}, {"kind", "BAR"}, {"active", false}, {"printer", "   "}});
    ASSERT_EQ(res.status, 204);
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(station(id)["name"], long_name);
    EXPECT_EQ(station(id)["printer"], "");
    EXPECT_EQ(station(id)["active"], false);
    const auto sid = std::to_string(id);
    // The update is logged under the name after the change, in full even at 300 characters.
    EXPECT_EQ(audit_rows("menu"), (std::vector<std::string>{"station.create|Added the Pizza oven station|" + sid + "|Owner",
                                                            "station.update|Updated the " + long_name + " station|" +
                                                                sid + "|Owner"}));
}

TEST_F(CatalogueWrites, StationRefusalsAnswerTheFirstFailingCheckAndChangeNothing) {
    const std::string printer = "a printer address looks like 192.168.1.60, or 192.168.1.60:9100 with its port";
    // Two bodies carry a second fault and show the order: a blank name is answered before a wrong
    // kind, and a wrong kind before a bad printer. The no-break space counts as a blank. 3.0 is
    // refused for its type, although its value is whole, while -1 is a proper integer and so gets
    // as far as the lookup, which finds nothing.
    const std::vector<Refusal> cases = {
        {"name of blanks", {{"name", " \u00a0 "}, {"kind", "nope"}}, "the name is required"},
        {"kind in lower case", {{"name", "Oven"}, {"kind", "bar"}}, "choose the kind of station"},
        {"kind with a blank", {{"name", "Oven"}, {"kind", "BAR "}, {"printer", "bad printer"}}, "choose the kind of station"},
        {"printer", {{"name", "Oven"}, {"kind", "BAR"}, {"printer", "a:b:9100"}}, printer},
        {"location with a fraction", {{"name", "Oven"}, {"kind", "BAR"}, {"stockLocationId", 3.0}}, "choose a stock location"},
        {"location as text", {{"name", "Oven"}, {"kind", "BAR"}, {"stockLocationId", "3"}}, "choose a stock location"},
        {"location as a list", {{"name", "Oven"}, {"kind", "BAR"}, {"stockLocationId", Json::array()}},
         "choose a stock location"},
        {"unknown location", {{"name", "Oven"}, {"kind", "BAR"}, {"stockLocationId", 999}},
         "that stock location doesn't exist"},
        {"negative location", {{"name", "Oven"}, {"kind", "BAR"}, {"stockLocationId", -1}},
         "that stock location doesn't exist"},
        {"taken name", {{"name", "Kitchen"}, {"kind", "BAR"}}, "there is already a station with that name"},
    };
    const auto before = setup()["stations"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(post("/api/menu/stations", c.body)), c.message);
        // On a change the clash is tried once, after the loop, by giving station 2 the name of
        // Kitchen.
        if (c.what == "taken name") continue;
        EXPECT_EQ(refusal_text(put("/api/menu/stations/2", c.body)), c.message);
        // A change of a missing id checks the body first.
        EXPECT_EQ(refusal_text(put("/api/menu/stations/999", c.body)), c.message);
    }
    EXPECT_EQ(refusal_text(put("/api/menu/stations/2", {{"name", "Kitchen"}, {"kind", "BAR"}})),
              "there is already a station with that name");
    // With a good body the missing id is all that is left to fail, and only then is the answer
    // 404.
    EXPECT_EQ(put("/api/menu/stations/999", {{"name", "Oven"}, {"kind", "BAR"}}).status, 404);
    EXPECT_EQ(setup()["stations"], before);
    EXPECT_TRUE(audit_rows("menu").empty());
}

TEST_F(CatalogueWrites, AStationUpdateKeepsClearsOrSetsItsStockLocation) {
    // A BAR station may have a STORE location, and also one that is inactive; both must be
    // accepted.
    const auto store = location("Back store", "STORE");
    const auto shut = location("Old bar", "BAR", false);
    ASSERT_EQ(post("/api/menu/stations", {{"name", "Pool bar"}, {"kind", "BAR"}, {"stockLocationId", nullptr}}).status, 201);
    const auto id = count("SELECT max(id) FROM stations");
    EXPECT_EQ(station(id)["stockLocationId"], nullptr);
    const auto path = "/api/menu/stations/" + std::to_string(id);
    const Json base = {{"name", "Pool bar"}, {"kind", "BAR"}};
    struct Step {
        std::string what;
        Json location;  // absent when the key is left out
        Json stored;
    };
    // A null, just like the nullptr of the last step, so the value can't tell a left-out key from
    // one sent as null.
    const Json absent;
    // The order matters: the second step expects to find the location that the first one stored.
    const std::vector<Step> steps = {
        {"a STORE location", store, store},
        {"left out: kept", absent, store},
        {"an inactive one", shut, shut},
        {"null: cleared", nullptr, nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        auto body = base;
        // The label decides, because absent and nullptr are the same value here. If the label is
        // reworded in the table alone, that step sends null and clears the location instead of
        // keeping it.
        if (s.what != "left out: kept") body["stockLocationId"] = s.location;
        ASSERT_EQ(put(path, body).status, 204);
        EXPECT_EQ(station(id)["stockLocationId"], s.stored);
    }
}

TEST_F(CatalogueWrites, AStationUpdateIsAppliedWholeOrNotAtAll) {
    // The second statement of the update fails: the first must not stay behind.
    sql("CREATE TRIGGER refuse_location BEFORE UPDATE OF stock_location_id ON stations "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto before = station(2);
    // The body must have stockLocationId, as the trigger fires only for an update that sets that
    // column. A database error is no refusal, so the answer is 500 and not 400.
    auto res = put("/api/menu/stations/2", {{"name", "Main bar"}, {"kind", "OTHER"}, {"stockLocationId", 1}});
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(station(2), before);
    EXPECT_TRUE(audit_rows("menu").empty());
}

TEST_F(CatalogueWrites, CategoriesNameAStationThatExists) {
    // Switched off to show that a category may still name an inactive station.
    sql("UPDATE stations SET active = 0 WHERE id = 3");
    ASSERT_EQ(post("/api/menu/categories", {{"name", " Grills "}, {"stationId", 3}, {"sort", -2}}).status, 201);
    ASSERT_EQ(post("/api/menu/categories", {{"name", "Sides"}, {"stationId", nullptr}, {"active", false}}).status, 201);
    const auto grills = count("SELECT id FROM menu_categories WHERE name = 'Grills'");
    // Added right after Grills, so it has the next id.
    const auto sides = grills + 1;
    auto all = setup()["categories"];
    // The sort of -2 is stored as sent and puts Grills before Sides with its default of 0.
    EXPECT_EQ(all.dump(), Json({{{"id", grills}, {"name", "Grills"}, {"stationId", 3}, {"sort", -2}, {"active", true}},
                                {{"id", sides}, {"name", "Sides"}, {"stationId", nullptr}, {"sort", 0}, {"active", false}}})
                              .dump());

    const std::vector<Refusal> cases = {
        {"no name", {{"name", ""}, {"stationId", 999}}, "the name is required"},
        {"unknown station", {{"name", "Soups"}, {"stationId", 999}}, "that station doesn't exist"},
        {"taken name", {{"name", "Sides"}}, "there is already a category with that name"},
    };
    const auto path = "/api/menu/categories/" + std::to_string(grills);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(post("/api/menu/categories", c.body)), c.message);
        // No case is skipped, unlike with stations: the category being changed is Grills, so Sides
        // is the name of another row.
        EXPECT_EQ(refusal_text(put(path, c.body)), c.message);
    }
    // Its own name again is no clash; another case is another name.
    EXPECT_EQ(put(path, {{"name", "Grills"}, {"sort", 4}}).status, 204);
    EXPECT_EQ(post("/api/menu/categories", {{"name", "sides"}}).status, 201);
    EXPECT_EQ(put("/api/menu/categories/999", {{"name", "Soups"}}).status, 404);
    // The change above left stationId out, and that cleared station 3. A station's stock location
    // is kept in the same situation.
    EXPECT_EQ(by_id(setup()["categories"], grills)["stationId"], nullptr);
    const auto g = std::to_string(grills);
    // The refusals and the 404 add no row and use up no id: the category in small letters gets the
    // id right after Sides.
    EXPECT_EQ(audit_rows("menu"), (std::vector<std::string>{
                                      "category.create|Added the Grills category|" + g + "|Owner",
                                      "category.create|Added the Sides category|" + std::to_string(sides) + "|Owner",
                                      "category.update|Updated the Grills category|" + g + "|Owner",
                                      "category.create|Added the sides category|" + std::to_string(sides + 1) + "|Owner",
                                  }));
}

TEST_F(CatalogueWrites, AModifierChargeIsZeroOrMoreRoundedToCents) {
    ASSERT_EQ(post("/api/menu/modifiers", {{"name", "No pepper"}}).status, 201);
    ASSERT_EQ(post("/api/menu/modifiers", {{"name", "Extra rice"}, {"priceDelta", 0.125}, {"active", false}}).status, 201);
    const auto no_pepper = count("SELECT id FROM modifiers WHERE name = 'No pepper'");
    const auto rice = no_pepper + 1;
    // Listed by name, so Extra rice comes first though it was added second. Its 0.125 is exactly
    // half way and goes up to 0.13; a charge left out is 0.
    EXPECT_EQ(setup()["modifiers"].dump(),
              Json({{{"id", rice}, {"name", "Extra rice"}, {"priceDelta", 0.13}, {"active", false}},
                    {{"id", no_pepper}, {"name", "No pepper"}, {"priceDelta", 0.0}, {"active", true}}})
                  .dump());

    // One charge in three forms: as sent, as written in the audit text, and as stored.
    struct Update {
        Json charge;
        std::string shown;
        double stored;
    };
    const auto path = "/api/menu/modifiers/" + std::to_string(rice);
    for (const auto& u : std::vector<Update>{{5000, "5000", 5000}, {2.5, "2.5", 2.5}, {-0.0, "0", 0}, {0.125, "0.13", 0.13}}) {
        SCOPED_TRACE(u.shown);
        ASSERT_EQ(put(path, {{"name", "Extra rice"}, {"priceDelta", u.charge}}).status, 204);
        // Compared as text because -0.0 and 0.0 are equal as numbers but are written differently.
        // A charge of -0.0 isn't refused as negative, and it must come back as a plain 0.0.
        EXPECT_EQ(by_id(setup()["modifiers"], rice)["priceDelta"].dump(), Json(u.stored).dump());
        EXPECT_EQ(audit_rows("menu").back(),
                  "modifier.update|Updated the modifier Extra rice (" + u.shown + ")|" + std::to_string(rice) + "|Owner");
    }

    // The blank name comes with a charge of -1, which shows that the name is checked first.
    const std::vector<Refusal> cases = {
        {"no name", {{"name", "\n"}, {"priceDelta", -1}}, "the name is required"},
        {"a negative charge", {{"name", "Spicy"}, {"priceDelta", -0.01}}, "an extra charge can't be negative"},
        {"taken name", {{"name", "No pepper"}}, "there is already a modifier with that name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(post("/api/menu/modifiers", c.body)), c.message);
        // The change is to Extra rice, so No pepper belongs to another modifier and clashes here
        // as well.
        EXPECT_EQ(refusal_text(put(path, c.body)), c.message);
    }
    EXPECT_EQ(put("/api/menu/modifiers/999", {{"name", "Spicy"}}).status, 404);
    // Two creates and the four changes of the loop; refusals and the 404 log nothing.
    EXPECT_EQ(audit_rows("menu").size(), 6u);
}

}  // namespace
