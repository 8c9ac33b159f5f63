/*
 * Feeds JSON text to read_json_text and query strings to read_query, and checks what the request
 * readers make of them without starting a server. One table runs bodies for several record types
 * through status_of, which turns a reading into 200 or the reader's error status. The later tests
 * look inside the records: the values that absent members take, the three states of the stock
 * location, and the strict true/false of the floor query. Each reading is asserted before it is
 * dereferenced.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/request_reader.hpp"
#include "menu/floor_records.hpp"
#include "menu/menu_records.hpp"
#include "settings/branding.hpp"
#include "settings/settings.hpp"

using namespace tapfold::server;
using namespace tapfold::server::api;

namespace {

// The status the reader answers for a body: 200 when it is read.
template <class R>
unsigned status_of(const std::string& body) {
    // The result tests true when a record was read. Only a refusal has an error to take the status
    // from, so the record itself is dropped here.
    auto r = read_json_text<R>(body);
    return r ? 200u : r.error().status;
}

// One row of the table. The read member holds status_of for one record type behind a common
// signature, which is what lets stations, tables and settings share a single vector.
struct BodyCase {
    std::string what;
    std::function<unsigned(const std::string&)> read;
    std::string body;
    unsigned status;
};

// A body that isn't JSON at all answers 400, while JSON that doesn't fit the record answers 422.
// Unknown members are ignored, as the colour of an item shows.
TEST(RequestRecords, BodiesAreReadOrRefusedBeforeAnyHandler) {
    const auto station = status_of<StationInput>;
    const auto category = status_of<CategoryInput>;
    const auto item = status_of<ItemInput>;
    const auto modifier = status_of<ModifierInput>;
    const auto area = status_of<AreaInput>;
    const auto table = status_of<TableInput>;
    const auto position = status_of<PositionInput>;
    const auto move = status_of<MoveTableInput>;
    const auto settings = status_of<SettingsInput>;
    const auto image = status_of<SetImageInput>;
    // The closing brace is left off on purpose, so a case can append more members before closing
    // the object: settings_ok + "}" is the smallest accepted body, and a case that adds a tagline
    // starts with a comma.
    const std::string settings_ok = R"({"venueName":"V","currency":"Le","dayCutoff":"06:00")";
    // Null is accepted where a member may be none, such as stationId, barId or waiterId, but
    // refused for members that have a plain default, such as active or seats. Integers are judged
    // by how they are written: 1e2 and 3.0 are refused although their values are whole.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
    const std::vector<BodyCase> cases = {
        {"station: name and kind are enough", station, R"({"name":"Bar","kind":"BAR"})", 200},
        {"station: without kind", station, R"({"name":"Bar"})", 422},
        {"station: null for a defaulted member", station, R"({"name":"Bar","kind":"BAR","active":null})", 422},
        {"station: null printer", station, R"({"name":"Bar","kind":"BAR","printer":null})", 422},
        {"station: a name given twice", station, R"({"name":"Bar","name":"Pub","kind":"BAR"})", 422},
        {"category: null station is none", category, R"({"name":"Mains","stationId":null})", 200},
        {"category: a fraction for an id", category, R"({"name":"Mains","stationId":2.5})", 422},
        {"category: an exponent for sort", category, R"({"name":"Mains","sort":1e2})", 422},
        {"category: an id past 64 bits", category, R"({"name":"Mains","stationId":9223372036854775808})", 422},
        {"item: without price", item, R"({"categoryId":1,"name":"Beer"})", 422},
        {"item: a fraction for its category", item, R"({"categoryId":2.5,"name":"Beer","price":1})", 422},
        {"item: a fraction in modifierIds", item, R"({"categoryId":1,"name":"Beer","price":1,"modifierIds":[1,2.5]})", 422},
        {"item: null modifierIds", item, R"({"categoryId":1,"name":"Beer","price":1,"modifierIds":null})", 422},
        {"item: null photo and dollar price", item, R"({"categoryId":1,"name":"Beer","price":1,"photo":null,"priceUsd":null})", 200},
        {"item: an unknown member", item, R"({"categoryId":1,"name":"Beer","price":1,"colour":"red"})", 200},
        {"modifier: null price delta", modifier, R"({"name":"Ice","priceDelta":null})", 422},
        {"area: a fraction for its bar", area, R"({"name":"Roof","barId":1.5})", 422},
        {"area: null bar is none", area, R"({"name":"Roof","barId":null})", 200},
        {"table: seats 4.5", table, R"({"areaId":1,"name":"T1","seats":4.5})", 422},
        {"table: null seats", table, R"({"areaId":1,"name":"T1","seats":null})", 422},
        {"table: null shape", table, R"({"areaId":1,"name":"T1","shape":null})", 422},
        {"table: null waiter is none", table, R"({"areaId":1,"name":"T1","waiterId":null})", 200},
        {"position: without y", position, R"({"x":1})", 422},
        {"move: without its target", move, R"({})", 422},
        {"move: a fraction for its target", move, R"({"toTableId":3.0})", 422},
        {"settings: the three required keys", settings, settings_ok + "}", 200},
        {"settings: without the cut-off", settings, R"({"venueName":"V","currency":"Le"})", 422},
        {"settings: null for a text", settings, settings_ok + R"(,"tagline":null})", 422},
        {"settings: text for a rate", settings, settings_ok + R"(,"taxRate":"15"})", 422},
        {"settings: null for the kept members", settings,
         settings_ok + R"(,"usdEnabled":null,"doorFee":null,"ownerWhatsapp":null})", 200},
        {"settings: a key in the wrong case is ignored, so venueName is missing", settings,
         R"({"VenueName":"V","currency":"Le","dayCutoff":"06:00"})", 422},
        {"image: no data URL", image, R"({})", 422},
        {"image: a number", image, R"({"dataUrl":5})", 422},
        {"image: not JSON", image, R"({"dataUrl":)", 400},
    };
    // The trace puts the case's description into a failure message. EXPECT rather than ASSERT lets
    // the remaining rows run after one has failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read(c.body), c.status);
    }
}

// Sends only the required members and checks what the reader fills in for the others. A caller
// that leaves a member out gets these values, so changing a default in a record changes what is
// stored.
TEST(RequestRecords, AbsentMembersTakeTheColumnDefaults) {
    auto table = read_json_text<TableInput>(R"({"areaId":3,"name":"T9"})");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->seats, 4);
    EXPECT_EQ(table->shape, "SQUARE");
    // Checked against the literal above and against the function, so the two can't drift apart
    // unnoticed.
    EXPECT_EQ(table->shape, default_table_shape());
    EXPECT_EQ(table->x, 10.0);
    EXPECT_EQ(table->y, 10.0);
    EXPECT_EQ(table->waiter_id, std::nullopt);
    EXPECT_TRUE(table->active);

    auto station = read_json_text<StationInput>(R"({"name":"Bar","kind":"BAR"})");
    ASSERT_TRUE(station);
    EXPECT_TRUE(station->active);
    EXPECT_EQ(station->printer, "");

    auto item = read_json_text<ItemInput>(R"({"categoryId":1,"name":"Beer","price":1500})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->price, 1500.0);
    EXPECT_TRUE(item->modifier_ids.empty());
    EXPECT_EQ(item->description, "");
    EXPECT_EQ(item->sort, 0);

    // The same body with an x of its own: the sent 25 must win over the default 10.
    auto moved = read_json_text<TableInput>(R"({"areaId":3,"name":"T9","x":25})");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->x, 25.0);

    auto settings = read_json_text<SettingsInput>(R"({"venueName":"V","currency":"Le","dayCutoff":"06:00"})");
    ASSERT_TRUE(settings);
    // The default for an absent rate is 0, not the 15.0 that a new database starts with.
    EXPECT_EQ(settings->tax_rate, 0);
    EXPECT_TRUE(settings->prices_include_tax);
    EXPECT_EQ(settings->tagline, "");
    // These three are optionals, so the expression tests whether a value is present and not what
    // it is. A present false or 0 would fail here as well.
    EXPECT_FALSE(settings->usd_enabled || settings->door_fee || settings->owner_whatsapp);
}

// A plain optional would merge "not sent" with "sent as null". This member keeps them apart, and a
// handler can tell the two from a real value.
TEST(RequestRecords, StockLocationKeepsItsThreeStates) {
    struct Case {
        std::string body;
        bool absent;
        bool null;
    };
    // In the last two rows both flags are false: the number 4 and the text "4" each count as a
    // value that was sent. The reader accepts the text and leaves judging it to later code.
    const std::vector<Case> cases = {
        {R"({"name":"Bar","kind":"BAR"})", true, false},
        {R"({"name":"Bar","kind":"BAR","stockLocationId":null})", false, true},
        {R"({"name":"Bar","kind":"BAR","stockLocationId":4})", false, false},
        {R"({"name":"Bar","kind":"BAR","stockLocationId":"4"})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto s = read_json_text<StationInput>(c.body);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->stock_location_id.absent(), c.absent);
        EXPECT_EQ(s->stock_location_id.is_null(), c.null);
    }
    // A number sent as text reaches the handler as text, never as that number.
    auto text = read_json_text<StationInput>(R"({"name":"Bar","kind":"BAR","stockLocationId":"4"})");
    // Needed before the next line, which reaches through the record into the JSON value that was
    // sent.
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->stock_location_id.sent->is_string());
}

// Only the exact lower-case words true and false are taken, and a missing parameter means false. A
// refused query answers 400, unlike a JSON body of the wrong shape, which answers 422.
TEST(RequestRecords, FloorQueryTakesOnlyTrueOrFalse) {
    struct Case {
        std::string query;
        std::optional<bool> all;  // none: refused
    };
    // An empty value and a repeated parameter are refused, even when both copies agree. Other
    // parameters are ignored. Percent escapes are decoded before the comparison: %65 is the letter
    // e, so tru%65 reads as true.
    const std::vector<Case> cases = {
        {"", false},        {"all=false", false}, {"all=true", true},   {"all=1", std::nullopt},
        {"all=yes", std::nullopt}, {"all=TRUE", std::nullopt}, {"all=", std::nullopt},
        {"all=true&all=true", std::nullopt}, {"other=1&all=true", true}, {"all=tru%65", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto q = read_query<FloorQuery>(c.query);
        // Asks whether a value is expected, not whether it is true. The row for all=false holds a
        // present false and so takes this branch.
        if (c.all) {
            ASSERT_TRUE(q);
            EXPECT_EQ(q->all, *c.all);
        } else {
            ASSERT_FALSE(q);
            EXPECT_EQ(q.error().status, 400u);
        }
    }
}

}  // namespace
