/*
 * Drives the menu item routes over HTTP and checks what ends up in the tables, the set-up answer
 * and the audit log. The fixture puts categories and modifiers in by SQL, body() and create() make
 * requests that go through, and item() reads the result back from the set-up answer. A create
 * answers with an empty body, so new ids are read from the table. The tests cover trimming and
 * rounding, the order of the checks, the photo rules, whole replacement on a change and the audit
 * wording for prices.
 */
#include "menu_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Ends in the comma, so a case appends only the base64 part; on its own it is the photo with
// nothing after the prefix.
const std::string kPng = "data:image/png;base64,";
// One answer for a wrong type, broken base64 and an empty text alike; only the size has a message
// of its own.
const std::string kNotAPhoto = "the photo must be a PNG, JPEG or WebP image";

// Holds an active and an inactive row of each kind an item can point to, since inactive ones must
// still be accepted as links.
class MenuItems : public MenuFloorTest {
protected:
    void SetUp() override {
        // The base SetUp signs the Owner in and fills admin, which the requests of the tests send
        // along.
        MenuFloorTest::SetUp();
        food = sql("INSERT INTO menu_categories (name, station_id) VALUES ('Food', 1)");
        shut = sql("INSERT INTO menu_categories (name, active) VALUES ('Shut', 0)");
        rice = sql("INSERT INTO modifiers (name, price_delta) VALUES ('Extra rice', 5000)");
        gone = sql("INSERT INTO modifiers (name, active) VALUES ('Gone', 0)");
        sql("UPDATE stations SET active = 0 WHERE id = 3");
    }
    Json body(const std::string& name, double price) { return {{"categoryId", food}, {"name", name}, {"price", price}}; }
    // Reads the set-up answer, not the everyday menu, so an inactive item is found too. The match
    // is exact, case included; null when no item has the name.
    Json item(const std::string& name) {
        const auto all = setup();
        for (const auto& i : all["items"])
            if (i["name"] == name) return i;
        return nullptr;
    }
    std::string path(std::int64_t id) { return "/api/menu/items/" + std::to_string(id); }
    // Throws on anything but 201, because max(id) is the new row only if the insert went through;
    // otherwise a test would go on with the id of an older item.
    std::int64_t create(const Json& b) {
        auto res = post("/api/menu/items", b);
        if (res.status != 201) throw std::runtime_error("create answered " + res.body);
        return count("SELECT max(id) FROM menu_items");
    }

    std::int64_t food = 0, shut = 0, rice = 0, gone = 0;
};

TEST_F(MenuItems, AnItemIsStoredTrimmedAndRoundedWithItsLinks) {
    auto b = body("  Jollof rice ", 12.346);
    // 1.005 has no exact double and is held slightly below that value, so it rounds to 1.0 and not
    // to 1.01.
    b["priceUsd"] = 1.005;
    b["stationId"] = 3;  // an inactive station is still a station
    b["description"] = " with chicken\n";
    b["photo"] = kPng + "iVBORw0KGgo=";
    b["sort"] = 7;
    b["active"] = false;
    // A repeated id gives one link, the unknown 999 is dropped without an error and the inactive
    // modifier stays: four ids, two rows.
    b["modifierIds"] = Json::array({rice, rice, 999, gone});
    b["colour"] = "red";  // not a member: ignored
    auto res = post("/api/menu/items", b);
    ASSERT_EQ(res.status, 201);
    EXPECT_EQ(res.body, "");
    const auto id = count("SELECT max(id) FROM menu_items");
    // Compared as text because == on JSON numbers takes 1 and 1.0 as equal; the dump pins the
    // number form along with the key order.
    EXPECT_EQ(item("Jollof rice").dump(),
              Json({{"id", id}, {"categoryId", food}, {"name", "Jollof rice"}, {"price", 12.35}, {"priceUsd", 1.0},
                    {"stationId", 3}, {"description", "with chicken"}, {"photo", kPng + "iVBORw0KGgo="}, {"sort", 7},
                    {"active", false}, {"modifierIds", Json::array({rice, gone})}})
                  .dump());
    EXPECT_EQ(count("SELECT count(*) FROM item_modifiers"), 2);

    // The fewest keys: no dollar price, no station of its own, no photo, no links; an inactive
    // category is a category.
    ASSERT_EQ(post("/api/menu/items", {{"categoryId", shut}, {"name", "Water"}, {"price", 0.125}}).status, 201);
    const auto water = item("Water");
    // 0.125 is exact in binary, so this is a true tie, and it goes up.
    EXPECT_EQ(water["price"], 0.13);
    EXPECT_EQ(water["priceUsd"], nullptr);
    EXPECT_EQ(water["stationId"], nullptr);
    EXPECT_EQ(water["photo"], nullptr);
    EXPECT_EQ(water["modifierIds"], Json::array());
    EXPECT_EQ(water["active"], true);

    // A row reads action, summary, item id, user. The summary has the stored name and price, so
    // 0.13 rather than the 0.125 that was sent.
    EXPECT_EQ(audit_rows("menu"), (std::vector<std::string>{
                                      "item.create|Added Jollof rice at 12.35|" + std::to_string(id) + "|Owner",
                                      "item.create|Added Water at 0.13|" + std::to_string(id + 1) + "|Owner",
                                  }));
}

TEST_F(MenuItems, RefusalsAnswerTheFirstFailingCheckAndChangeNothing) {
    const auto taken = create(body("Jollof", 100));
    struct Refusal {
        std::string what;
        Json changes;
        std::string message;
    };
    // The first five bodies each break a later rule as well, which shows the order: name, price,
    // dollar price, category, station, photo. A price of -0.001 would round to zero, so the sign
    // has to be checked before rounding.
    const std::vector<Refusal> cases = {
        {"name of blanks", {{"name", " \t "}, {"price", -1}}, "the name is required"},
        {"price just below zero", {{"price", -0.001}, {"priceUsd", -1}}, "the price can't be negative"},
        {"dollar price", {{"priceUsd", -0.5}, {"categoryId", 999}}, "the dollar price can't be negative"},
        {"unknown category", {{"categoryId", 999}, {"stationId", 999}}, "choose a category"},
        {"unknown station", {{"stationId", 999}, {"photo", "data:image/gif;base64,R0lG"}}, "that station doesn't exist"},
        {"GIF photo", {{"photo", "data:image/gif;base64,R0lGODlh"}}, kNotAPhoto},
        {"empty photo", {{"photo", ""}}, kNotAPhoto},
        {"taken name", {{"name", "Jollof"}}, "there is already an item with that name"},
    };
    const auto before = setup()["items"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a body that would be accepted, so the changes are the only thing wrong with
        // it.
        auto b = body("Fufu", 50);
        b.update(c.changes);
        EXPECT_EQ(refusal_text(post("/api/menu/items", b)), c.message);
        // The item at taken is Jollof itself, and keeping its own name is no clash, so that change
        // would go through.
        if (c.what == "taken name") continue;
        EXPECT_EQ(refusal_text(put(path(taken), b)), c.message);
        // A bad body on a missing item answers the body's message, not 404.
        EXPECT_EQ(refusal_text(put(path(999), b)), c.message);
    }
    // Seeing the clash on a change takes a second item: Fufu is created, then renamed to Jollof.
    EXPECT_EQ(refusal_text(put(path(create(body("Fufu", 50))), body("Jollof", 1))), "there is already an item with that name");
    EXPECT_EQ(put(path(999), body("Banku", 1)).status, 404);
    EXPECT_EQ(post("/api/menu/items", body("jollof", 1)).status, 201);  // another case is another name
    // The two extra items are Fufu and jollof; with the first Jollof they make the three audit
    // rows below. The refusals added neither.
    EXPECT_EQ(setup()["items"].size(), before.size() + 2);
    EXPECT_EQ(audit_rows("menu").size(), 3u);
}

TEST_F(MenuItems, APhotoIsAStrictBase64PictureOfAKnownTypeAndAtMostItsSize) {
    const auto id = create(body("Jollof", 100));
    // The base64 at the largest PNG size that padding allows under the limit.
    const std::string largest = kPng + std::string(399'976, 'A');
    // 22 characters of prefix and 399,976 of base64, a multiple of four. The next multiple,
    // 399,980, makes 400,002 and is refused.
    ASSERT_EQ(largest.size(), 399'998u);
    struct Case {
        std::string what;
        std::string photo;
        std::string outcome;  // "" when stored
    };
    // 399,979 letters are no multiple of four, so the text one byte over is also broken base64;
    // its answer shows that the size is checked before the form.
    const std::vector<Case> cases = {
        {"PNG", kPng + "iVBORw0KGgo=", ""},
        {"JPEG", "data:image/jpeg;base64,/9j/4AAQ", ""},
        {"WebP", "data:image/webp;base64,UklGRg==", ""},
        {"largest that fits", largest, ""},
        {"one byte over", kPng + std::string(399'979, 'A'), "that photo is too large"},
        {"valid base64 over the limit", kPng + std::string(399'980, 'A'), "that photo is too large"},
        {"GIF", "data:image/gif;base64,R0lGODlh", kNotAPhoto},
        {"SVG", "data:image/svg+xml;base64,PHN2Zz4=", kNotAPhoto},
        {"capital prefix", "DATA:IMAGE/PNG;BASE64,iVBORw0KGgo=", kNotAPhoto},
        {"a blank before the prefix", " " + kPng + "iVBORw0KGgo=", kNotAPhoto},
        {"nothing after the prefix", kPng, kNotAPhoto},
        {"not base64 at all", kPng + "not base64 at all!", kNotAPhoto},
        {"missing padding", kPng + "iVBORw0KGgo", kNotAPhoto},
        {"too much padding", kPng + "iVBORw0KGgo==", kNotAPhoto},
        {"a line break inside", kPng + "iVBORw0K\nGgo=", kNotAPhoto},
        {"a blank after", kPng + "iVBORw0KGgo= ", kNotAPhoto},
        {"URL-safe letters", kPng + "_-__", kNotAPhoto},
        {"stray bits in the last letter", kPng + "QR==", kNotAPhoto},
        {"script after a valid picture", kPng + "iVBORw0KGgo=<script>", kNotAPhoto},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Name and price stay the same in all cases, so the photo alone decides the outcome.
        auto b = body("Jollof", 100);
        b["photo"] = c.photo;
        auto res = put(path(id), b);
        if (c.outcome.empty()) {
            EXPECT_EQ(res.status, 204) << res.body;
            EXPECT_EQ(item("Jollof")["photo"], c.photo);
        } else {
            EXPECT_EQ(refusal_text(res), c.outcome);
            // Jollof is a taken name for a new item, yet the photo's message comes back: the photo
            // is checked before the clash.
            EXPECT_EQ(refusal_text(post("/api/menu/items", b)), c.outcome);
        }
    }
}

TEST_F(MenuItems, AChangeReplacesEveryFieldAndItsLinks) {
    // Gives each optional field a value other than its default, so a field that the change fails
    // to reset shows up.
    auto full = body("Jollof", 100);
    full.update({{"priceUsd", 2}, {"stationId", 2}, {"description", "spicy"}, {"photo", kPng + "iVBORw0KGgo="},
                 {"sort", 3}, {"active", false}, {"modifierIds", Json::array({rice, gone})}});
    const auto id = create(full);
    const std::string long_ago = "2020-01-01T00:00:00.000Z";
    // Set back to 2020 so that the new update time is greater however fast the test runs. Times in
    // this form sort as text in time order, which EXPECT_GT relies on.
    sql("UPDATE menu_items SET created_at = ?1, updated_at = ?1 WHERE id = ?2", long_ago, id);
    // The short body leaves seven keys out. A change doesn't merge with the stored item: each
    // missing key goes back to its default.
    ASSERT_EQ(put(path(id), body("Jollof", 100)).status, 204);
    EXPECT_EQ(item("Jollof").dump(), Json({{"id", id}, {"categoryId", food}, {"name", "Jollof"}, {"price", 100.0},
                                           {"priceUsd", nullptr}, {"stationId", nullptr}, {"description", ""},
                                           {"photo", nullptr}, {"sort", 0}, {"active", true},
                                           {"modifierIds", Json::array()}})
                                         .dump());
    EXPECT_EQ(count("SELECT count(*) FROM item_modifiers"), 0);
    EXPECT_EQ(text("SELECT created_at FROM menu_items WHERE id = ?1", id), long_ago);
    EXPECT_GT(text("SELECT updated_at FROM menu_items WHERE id = ?1", id), long_ago);
}

TEST_F(MenuItems, APriceChangeIsAuditedWithTheOldAndNewPrice) {
    struct Step {
        std::string what;
        Json prices;
        std::string audit;  // action|summary
    };
    // The steps build on each other: the old price in a text is what the step before stored,
    // starting from 25 and $1.5. In the first step the dollar price moves from 1.5 to 2 as well,
    // but the row tells only of the leone price. No dollar price and a dollar price of 0 are
    // different values.
    const std::vector<Step> steps = {
        {"both prices: the leone change is recorded", {{"price", 30}, {"priceUsd", 2}},
         "price.change|Changed the price of Jollof from 25 to 30"},
        {"dollar price only", {{"price", 30}, {"priceUsd", 2.5}},
         "price.change|Changed the dollar price of Jollof from $2 to $2.5"},
        {"dollar price removed", {{"price", 30}}, "price.change|Changed the dollar price of Jollof from $2.5 to none"},
        {"dollar price of zero", {{"price", 30}, {"priceUsd", 0}},
         "price.change|Changed the dollar price of Jollof from none to $0"},
        {"nothing priced changed", {{"price", 30}, {"priceUsd", 0}, {"description", "new"}}, "item.update|Updated Jollof"},
        {"a cent less", {{"price", 29.99}, {"priceUsd", 0}}, "price.change|Changed the price of Jollof from 30 to 29.99"},
    };
    auto first = body("Jollof", 25);
    first["priceUsd"] = 1.5;
    const auto id = create(first);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The 0 is overwritten by the price in each step; priceUsd is absent unless the step gives
        // it.
        auto b = body("Jollof", 0);
        b.update(s.prices);
        ASSERT_EQ(put(path(id), b).status, 204);
        EXPECT_EQ(audit_rows("menu").back(), s.audit + "|" + std::to_string(id) + "|Owner");
    }

    // A stored price within 0.004 of the new one counts as unchanged.
    sql("UPDATE menu_items SET price = 10.001 WHERE id = ?1", id);
    // 10.001 against 10 differs by 0.001, so despite the stored value this is a plain update. The
    // text has the new name, already trimmed.
    ASSERT_EQ(put(path(id), {{"categoryId", food}, {"name", " Jollof2 "}, {"price", 10}, {"priceUsd", 0}}).status, 204);
    EXPECT_EQ(audit_rows("menu").back(), "item.update|Updated Jollof2|" + std::to_string(id) + "|Owner");
    // A difference of 0.5 is a real change. Amounts are written without trailing zeros: 10.5 and
    // 10.
    sql("UPDATE menu_items SET price = 10.5 WHERE id = ?1", id);
    ASSERT_EQ(put(path(id), {{"categoryId", food}, {"name", "Jollof2"}, {"price", 10}, {"priceUsd", 0}}).status, 204);
    EXPECT_EQ(audit_rows("menu").back(), "price.change|Changed the price of Jollof2 from 10.5 to 10|" +
                                             std::to_string(id) + "|Owner");
}

TEST_F(MenuItems, AFailedChangeLeavesTheItemItsLinksAndTheAuditAlone) {
    auto b = body("Jollof", 25);
    b["modifierIds"] = Json::array({rice});
    const auto id = create(b);
    create(body("Fufu", 10));
    const auto before = item("Jollof");
    // The clash comes after nothing else could fail: the links must not have been replaced.
    auto clash = body("Fufu", 99);
    // Differs from the stored link, so a replacement that wasn't undone would show in the
    // comparison below.
    clash["modifierIds"] = Json::array({gone});
    EXPECT_EQ(refusal_text(put(path(id), clash)), "there is already an item with that name");
    EXPECT_EQ(item("Jollof"), before);
    // The two rows are the creates of Jollof and Fufu.
    EXPECT_EQ(audit_rows("menu").size(), 2u);
}

}  // namespace
