// Stock counts through the real server: the correcting movements, the stored lines and their
// values, the answer for those who may not see costs, and the refusals that leave nothing.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Posts stock counts and checks the answer, the correcting COUNT movements, the stored count and
// the audit entry. Most tests first put opening stock in with hold, then send the quantities found
// through count_at and read the corrections back with count_moves. SetUp gives the items different
// costs, 50, 3 and 40, so each value can be worked out by hand as difference times cost. Money is
// checked both in the answer to the post and by reading the stored count again.
class Counts : public StockApiTest {
protected:
    void SetUp() override {
        StockApiTest::SetUp();
        gin = item("Gin", 50.0);
        tonic = item("Tonic", 3.0);
        vodka = item("Vodka", 40.0);
    }
    std::int64_t item(const std::string& name, double cost) {
        return run("INSERT INTO stock_items (name, base_unit, cost) VALUES (?1, 'bottle', ?2)", name, cost);
    }
    // Stock on hand is the sum of an item's movements at a location, so one RECEIVE row is enough
    // for an opening quantity. It may be negative, for stock that is already below zero.
    void hold(std::int64_t item_id, std::int64_t location, double quantity) {
        run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day) "
            "VALUES (?1, ?2, 'RECEIVE', ?3, '2025-03-01')",
            item_id, location, quantity);
    }
    // An empty cookie means the Owner sends the count. The note goes out with blanks at both ends,
    // and the first test expects it back trimmed.
    ClientResponse count_at(std::int64_t location, const std::vector<Json>& lines, const std::string& cookie = {}) {
        return send("POST", "/api/stock/counts",
                    Json{{"locationId", location}, {"note", " end of night "}, {"lines", Json(lines)}}.dump(),
                    cookie.empty() ? admin : cookie);
    }
    static Json line(std::int64_t item_id, double counted) { return {{"stockItemId", item_id}, {"counted", counted}}; }
    // One string for each correction, oldest first, with the columns joined by a bar: item,
    // location, quantity, unit cost.
    std::vector<std::string> count_moves() {
        return lines("SELECT stock_item_id, location_id, quantity, unit_cost FROM stock_moves WHERE kind = 'COUNT' ORDER BY id");
    }

    std::int64_t gin = 0, tonic = 0, vodka = 0;
};

TEST_F(Counts, ACountSetsStockToWhatWasFoundAndValuesTheDifference) {
    hold(gin, kBarLocation, 10);
    hold(tonic, kBarLocation, 5);
    hold(vodka, kBarLocation, 12);
    hold(gin, kStoreLocation, 7);  // other locations are not touched
    const auto res = count_at(kBarLocation, {line(tonic, 6), line(gin, 8), line(vodka, 12)});
    ASSERT_EQ(res.status, 201) << res.body;
    const auto answer = res.json();
    EXPECT_EQ(answer["countNo"], 1);
    EXPECT_EQ(answer["location"], "Bar");
    EXPECT_EQ(answer["note"], "end of night");
    EXPECT_EQ(answer["countedBy"], "Owner");
    std::vector<std::string> got;
    for (const auto& l : answer["lines"])
        got.push_back(l["name"].get<std::string>() + " " + l["expected"].dump() + " " + l["counted"].dump() + " " +
                      l["difference"].dump() + " " + l["value"].dump());
    // The lines were sent as tonic, gin, vodka but come back from the largest shortage up: gin (8
    // - 10) x 50 = -100, vodka 0, tonic (6 - 5) x 3 = 3.
    EXPECT_EQ(got, (std::vector<std::string>{"Gin 10.0 8.0 -2.0 -100.0", "Vodka 12.0 12.0 0.0 0.0",
                                             "Tonic 5.0 6.0 1.0 3.0"}));
    // Shortages and surpluses are added up apart, so one can't hide the other; the net is -100 + 3
    // = -97.
    EXPECT_EQ(answer["shortValue"], -100.0);
    EXPECT_EQ(answer["overValue"], 3.0);
    EXPECT_EQ(answer["netValue"], -97.0);
    // Movements keep the order in which the lines were sent, tonic before gin. Vodka has none,
    // because 12 found against 12 expected leaves nothing to correct.
    EXPECT_EQ(count_moves(), (std::vector<std::string>{std::to_string(tonic) + "|2|1.0|3.0",
                                                       std::to_string(gin) + "|2|-2.0|50.0"}));
    const auto id = answer["id"].get<std::int64_t>();
    // The audit entry counts all three lines, the matching vodka included, and gives the net
    // value.
    EXPECT_EQ(stock_audit(), std::vector<std::string>{"count|Stock count no. 1 at the Bar: 3 items, variance -97|" +
                                                      std::to_string(id) + "|Owner"});

    // Reading the count back must give the very same JSON as the post did, so a field added to one
    // answer has to be added to the other.
    const auto again = get("/api/stock/counts/" + std::to_string(id), admin);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json(), answer);
    EXPECT_EQ(get("/api/stock/counts/999", admin).status, 404);
    EXPECT_EQ(get("/api/stock/counts/999", admin).json(), Json({{"error", "not found"}}));

    // A later change of cost does not change a stored count.
    run("UPDATE stock_items SET cost = 1");
    // At the new cost of 1 the net would be -2 + 1 = -1, so -97 shows that the values come from
    // the cost at the time of the count.
    EXPECT_EQ(get("/api/stock/counts/" + std::to_string(id), admin).json()["netValue"], -97.0);
}

TEST_F(Counts, EdgeQuantitiesOfOneLine) {
    hold(gin, kBarLocation, -2);
    hold(tonic, kBarLocation, 4);
    // Gin goes from -2 to 3, a movement of 3 - (-2) = 5, and tonic from 4 to 0, a movement of -4.
    // Vodka has no movements at all, so 0 is expected, and 2.0004 is rounded to 2.0 in both the
    // movement and the stored line.
    const auto res = count_at(kBarLocation, {line(gin, 3), line(tonic, 0), line(vodka, 2.0004)});
    ASSERT_EQ(res.status, 201) << res.body;
    EXPECT_EQ(count_moves(), (std::vector<std::string>{std::to_string(gin) + "|2|5.0|50.0",
                                                       std::to_string(tonic) + "|2|-4.0|3.0",
                                                       std::to_string(vodka) + "|2|2.0|40.0"}));
    EXPECT_EQ(lines("SELECT counted FROM stock_count_lines WHERE stock_item_id = " + std::to_string(vodka)),
              std::vector<std::string>{"2.0"});
    // The first count's corrections are now part of the expected stock, so the same figures give
    // no difference. The count is still accepted, but the three movements stay three.
    const auto matched = count_at(kBarLocation, {line(gin, 3), line(tonic, 0)});
    ASSERT_EQ(matched.status, 201);
    EXPECT_EQ(matched.json()["netValue"], 0.0);
    EXPECT_EQ(count_moves().size(), 3u);
}

TEST_F(Counts, TheBarSeesNoExpectedFiguresOrMoney) {
    hold(gin, kBarLocation, 10);
    const auto bartender = add_signed_in("Ade", server::Role::BARTENDER).cookie;
    const auto res = count_at(kBarLocation, {line(gin, 8)}, bartender);
    ASSERT_EQ(res.status, 201) << res.body;
    const auto answer = res.json();
    EXPECT_EQ(answer["countedBy"], "Ade");
    EXPECT_EQ(answer["lines"][0]["counted"], 8.0);
    for (const char* key : {"expected", "difference", "value"}) EXPECT_TRUE(answer["lines"][0][key].is_null()) << key;
    for (const char* key : {"shortValue", "overValue", "netValue"}) EXPECT_TRUE(answer[key].is_null()) << key;
    const auto path = "/api/stock/counts/" + std::to_string(answer["id"].get<std::int64_t>());
    EXPECT_EQ(get(path, bartender).status, 403);
    // The figures are only left out of the bartender's answer. The Owner reads (8 - 10) x 50 =
    // -100 from the same stored count.
    EXPECT_EQ(get(path, admin).json()["netValue"], -100.0);
    // The count still corrected the stock.
    EXPECT_EQ(count_moves(), std::vector<std::string>{std::to_string(gin) + "|2|-2.0|50.0"});
}

TEST_F(Counts, ARefusedCountLeavesNothingAndUsesNoNumber) {
    hold(gin, kBarLocation, 10);
    // The store is switched off for the "location off" case, and vodka for the accepted count at
    // the end.
    run("UPDATE stock_locations SET active = 0 WHERE id = ?1", kStoreLocation);
    run("UPDATE stock_items SET active = 0 WHERE id = ?1", vodka);
    struct Case {
        std::string what;
        std::int64_t location;
        std::vector<Json> lines;
        std::string message;
    };
    // Some cases put a good gin line before the bad one, so a count written line by line before it
    // was checked would leave rows behind. The repeated gin has tonic between its two lines, so
    // comparing neighbours would not find it. 1000000.5 is just above the largest quantity
    // accepted below, 1000000.
    const std::vector<Case> cases = {
        {"no lines", kBarLocation, {}, "count at least one item"},
        {"location off", kStoreLocation, {line(gin, 1)}, "choose a stock location that's in use"},
        {"no such item", kBarLocation, {line(gin, 1), line(999, 1)}, "one of those stock items doesn't exist"},
        {"negative", kBarLocation, {line(gin, -1)}, "the count for Gin doesn't look right"},
        {"too many", kBarLocation, {line(gin, 1000000.5)}, "the count for Gin doesn't look right"},
        {"twice", kBarLocation, {line(gin, 1), line(tonic, 2), line(gin, 1)}, "Gin is on the count twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(count_at(c.location, c.lines)), c.message);
    }
    EXPECT_EQ(count("SELECT count(*) FROM stock_counts"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM stock_count_lines"), 0);
    EXPECT_TRUE(count_moves().empty());
    EXPECT_TRUE(stock_audit().empty());
    // An inactive item can be counted; the number is the first.
    const auto res = count_at(kBarLocation, {line(vodka, 1000000)});
    ASSERT_EQ(res.status, 201) << res.body;
    // Six refusals came before this one, so a number taken before the checks would show here as a
    // higher one.
    EXPECT_EQ(res.json()["countNo"], 1);
}

}  // namespace
