// The count variance report through the real server, and the dashboard's stock block.
#include "core/util.hpp"
#include "db/pool.hpp"
#include "stock/stock_variance.hpp"
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Counts put straight into the schema, each line as (item, expected, counted, unit cost).
struct SeededLine {
    std::int64_t item;
    // A line's difference is counted less expected, and its value is that times the unit cost: 10
    // expected, 8 counted at 1.5 gives -3.
    double expected, counted, unit_cost;
};

// Takes the fixture's run() as a callable so that both fixtures below can share it, though they
// have different bases.
template <class Runner>
std::int64_t seed_count(Runner&& run, std::int64_t location, const std::string& day, const std::vector<SeededLine>& lines,
                        std::optional<std::int64_t> user = 1) {
    // Numbers the count one above the highest so far, starting at 1 in an empty table. A user of
    // nullopt leaves counted_by null.
    const auto id = run("INSERT INTO stock_counts (count_no, location_id, counted_by, business_day) "
                        "VALUES ((SELECT ifnull(max(count_no), 0) + 1 FROM stock_counts), ?1, ?2, ?3)",
                        location, user, day);
    // With no lines, the count is still stored and must still appear in the report.
    for (const auto& l : lines)
        run("INSERT INTO stock_count_lines (count_id, stock_item_id, expected, counted, unit_cost) VALUES (?1, ?2, ?3, ?4, ?5)",
            id, l.item, l.expected, l.counted, l.unit_cost);
    return id;
}

// Seeds counts directly and reads the variance report over HTTP, so the expected totals can be
// worked out by hand from the seeded lines.
class Variance : public StockApiTest {
protected:
    void SetUp() override {
        StockApiTest::SetUp();
        gin = run("INSERT INTO stock_items (name, base_unit) VALUES ('Gin', 'bottle')");
        tonic = run("INSERT INTO stock_items (name, base_unit) VALUES ('Tonic', 'can')");
        lime = run("INSERT INTO stock_items (name, base_unit) VALUES ('Lime', 'piece')");
    }
    std::int64_t seed(std::int64_t location, const std::string& day, const std::vector<SeededLine>& l,
                      std::optional<std::int64_t> user = 1) {
        // run() is a member and needs this object, so a lambda passes the calls on.
        return seed_count([this](const auto&... a) { return run(a...); }, location, day, l, user);
    }
    Json report(const std::string& query) { return read("/api/stock/variance" + query); }
    std::int64_t gin = 0, tonic = 0, lime = 0;
};

TEST_F(Variance, TotalsPerCountItemAndLocation) {
    run("PRAGMA foreign_keys = OFF");  // to leave a count's user row missing
    // Worked out: gin is short 2 at 1.5, so -3; tonic is over 1 at 10, so +10; the net is 7.
    const auto a = seed(kBarLocation, "2025-03-01", {{gin, 10, 8, 1.5}, {tonic, 5, 6, 10}});
    const auto b = seed(kStoreLocation, "2025-03-02", {{gin, 4, 3, 2}, {lime, 9, 9, 0.5}}, 999);  // no such user
    const auto c = seed(kBarLocation, "2025-03-03", {}, std::nullopt);
    // Worth -100, so it would stand out in every total if the range let it in.
    seed(kBarLocation, "2025-03-04", {{gin, 1, 0, 100}});  // outside the range

    const auto r = report("?from=2025-03-01&to=2025-03-03");
    EXPECT_EQ(r["from"], "2025-03-01");
    EXPECT_EQ(r["to"], "2025-03-03");
    std::vector<std::string> counts;
    // dump() keeps the JSON types visible, so null differs from "Owner" in quotes and 0.0 from 0.
    for (const auto& s : r["counts"])
        counts.push_back(s["id"].dump() + " " + s["location"].get<std::string>() + " " + s["countedBy"].dump() + " " +
                         s["items"].dump() + " " + s["shortValue"].dump() + " " + s["overValue"].dump() + " " +
                         s["netValue"].dump());
    // The newest day comes first. A count whose user is missing and one without a user both stay
    // in the list, with null as the name.
    EXPECT_EQ(counts, (std::vector<std::string>{std::to_string(c) + " Bar null 0 0.0 0.0 0.0",
                                                std::to_string(b) + " Store null 2 -2.0 0.0 -2.0",
                                                std::to_string(a) + " Bar \"Owner\" 2 -3.0 10.0 7.0"}));
    // Gin adds up two counts: -2 and -1 bottles make -3, and -3 and -2 in value make -5. Lime
    // matched exactly but is still listed, with zeros.
    EXPECT_EQ(r["byItem"], Json::parse(R"([
        {"stockItemId":)" + std::to_string(gin) + R"(,"name":"Gin","baseUnit":"bottle","counts":2,"difference":-3.0,"value":-5.0},
        {"stockItemId":)" + std::to_string(lime) + R"(,"name":"Lime","baseUnit":"piece","counts":1,"difference":0.0,"value":0.0},
        {"stockItemId":)" + std::to_string(tonic) + R"(,"name":"Tonic","baseUnit":"can","counts":1,"difference":1.0,"value":10.0}])"));
    // The Bar's two counts include the one without lines.
    EXPECT_EQ(r["byLocation"], Json::parse(R"([{"location":"Bar","counts":2,"netValue":7.0},
                                                {"location":"Store","counts":1,"netValue":-2.0}])"));
    // Short and over are summed line by line, not netted within a count: -3 and -2 on one side, 10
    // on the other.
    EXPECT_EQ(r["shortValue"], -5.0);
    EXPECT_EQ(r["overValue"], 10.0);
    EXPECT_EQ(r["netValue"], 5.0);

    const auto bar = report("?from=2025-03-01&to=2025-03-03&location=" + std::to_string(kBarLocation));
    EXPECT_EQ(bar["counts"].size(), 2u);
    // Only the Bar's gin line is left once the location filter applies.
    EXPECT_EQ(bar["byItem"][0]["counts"], 1);
    EXPECT_EQ(bar["netValue"], 7.0);

    // Both ends of the range are included, so equal dates cover one day.
    const auto one_day = report("?from=2025-03-02&to=2025-03-02");
    EXPECT_EQ(one_day["counts"].size(), 1u);
    // A range without counts and an unknown location both answer empty lists and a zero total, not
    // an error.
    for (const auto& q : {"?from=2024-01-01&to=2024-01-07", "?from=2025-03-01&to=2025-03-03&location=999"}) {
        const auto empty = report(q);
        EXPECT_TRUE(empty["counts"].empty() && empty["byItem"].empty() && empty["byLocation"].empty()) << q;
        EXPECT_EQ(empty["netValue"], 0.0) << q;
    }
}

TEST_F(Variance, TheRangeDefaultsToAWeekAndRefusesBadDates) {
    // With only the end given, the start is six days earlier, which makes seven days with both
    // ends counted.
    const auto r = report("?to=2024-03-10");
    EXPECT_EQ(r["from"], "2024-03-04");
    EXPECT_EQ(r["to"], "2024-03-10");
    EXPECT_EQ(refusal_text(get("/api/stock/variance?from=2024-03-11&to=2024-03-10", admin)),
              "the start date is after the end date");
    // Month and day need two digits.
    EXPECT_EQ(refusal_text(get("/api/stock/variance?from=2024-3-1", admin)), "the start date must be a date (YYYY-MM-DD)");
    EXPECT_EQ(get("/api/stock/variance?location=x", admin).status, 400);
}

// Calls the dashboard function directly on a pooled connection, without HTTP.
class StockDashboardBlock : public StockDbTest {};

TEST_F(StockDashboardBlock, TheLastSevenBusinessDaysAndTheLowItems) {
    auto run_here = [this](const auto&... a) { return run(a...); };
    // Gin has no moves, so its 0 on hand is under the level of 5. Tonic also has 0 but no level
    // set, and must not be listed as low.
    const auto gin = run("INSERT INTO stock_items (name, base_unit, reorder_level) VALUES ('Gin', 'bottle', 5)");
    run("INSERT INTO stock_items (name, base_unit) VALUES ('Tonic', 'can')");
    // Asks the server's own code for the business day, so the seeded days line up with the window
    // it works out.
    auto today_text = db::with_conn(db.pool, [](db::Connection& c) { return server::api::current_business_day(c); });
    ASSERT_TRUE(today_text);
    const auto today = *server::api::parse_date(*today_text);
    // Goes through sys_days so that stepping back crosses month and year ends correctly.
    auto day = [&](int back) {
        return server::api::format_day(server::api::Day{std::chrono::sys_days{today} - std::chrono::days{back}});
    };
    seed_count(run_here, kBarLocation, day(7), {{gin, 3, 1, 10}});  // a week ago: outside

    auto dash = db::with_conn(db.pool, [](db::Connection& c) { return server::api::stock_dashboard(c); });
    ASSERT_TRUE(dash);
    // lastCount is null although an older count exists, so it too looks only at the seven-day
    // window.
    EXPECT_EQ(server::api::to_json(*dash),
              Json::parse(R"({"weekVariance":0.0,"weekCounts":0,"lastCount":null,"lowItems":["Gin"]})"));

    // Six days back is the oldest day inside the window, as today counts as one of the seven.
    seed_count(run_here, kBarLocation, day(6), {{gin, 3, 1, 10}});
    const auto newest = seed_count(run_here, kStoreLocation, day(0), {{gin, 1, 2, 1}});
    dash = db::with_conn(db.pool, [](db::Connection& c) { return server::api::stock_dashboard(c); });
    ASSERT_TRUE(dash);
    // Gin short 2 at 10 is -20 and over 1 at 1 is +1, which makes -19. The count from day 7 would
    // have brought it to -39.
    EXPECT_EQ(dash->week_variance, -19.0);
    EXPECT_EQ(dash->week_counts, 2);
    ASSERT_TRUE(dash->last_count);
    EXPECT_EQ(dash->last_count->id, newest);
}

}  // namespace
