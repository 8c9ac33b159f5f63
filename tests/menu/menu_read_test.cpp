/*
 * Checks the two answers that read the catalogue: the everyday menu, which leaves inactive rows
 * out, and the set-up answer, which holds them too. SetUp fills the tables by SQL with rows whose
 * sort values, names and ids disagree, so a wrong order shows. The rest is about the entity tag of
 * the everyday menu: a catalogue write through the routes must change it, a refused one must not,
 * and a request that sends the current tag gets 304 with no body.
 */
#include "menu_fixture.hpp"

#include "menu/menu.hpp"
#include "server/listener.hpp"
#include "server/supervisor.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// A catalogue with something of every kind left off the everyday menu.
class MenuRead : public MenuFloorTest {
protected:
    void SetUp() override {
        MenuFloorTest::SetUp();
        old_oven = sql("INSERT INTO stations (name, kind, active) VALUES ('Old oven', 'GRILL', 0)");
        // Food goes in before Drinks and both have sort 1, so ids and names give opposite orders;
        // the answers must follow the name.
        const auto food = sql("INSERT INTO menu_categories (name, station_id, sort) VALUES ('Food', 1, 1)");
        drinks = sql("INSERT INTO menu_categories (name, station_id, sort) VALUES ('Drinks', 2, 1)");
        // Has the lowest sort, 0, so it would head the everyday list if it were not left out.
        const auto retired = sql("INSERT INTO menu_categories (name, sort, active) VALUES ('Retired', 0, 0)");
        sql("INSERT INTO menu_categories (name, sort) VALUES ('Empty', 5)");
        // Gets a lower id than Extra rice but comes after it by name, which tells the two orders
        // apart in an item's modifierIds too.
        no_pepper = sql("INSERT INTO modifiers (name) VALUES ('No pepper')");
        extra_rice = sql("INSERT INTO modifiers (name, price_delta) VALUES ('Extra rice', 5000)");
        gone = sql("INSERT INTO modifiers (name, active) VALUES ('Gone', 0)");
        // Sets neither a dollar price nor a station, so both are null in the answers unless
        // changed afterwards.
        const auto item = [&](const std::string& name, std::int64_t category, int sort) {
            return sql("INSERT INTO menu_items (category_id, name, price, sort) VALUES (?1, ?2, 45000, ?3)", category,
                       name, sort);
        };
        jollof = item("Jollof", food, 2);
        for (auto m : {no_pepper, extra_rice, gone})
            sql("INSERT INTO item_modifiers (item_id, modifier_id) VALUES (?1, ?2)", jollof, m);
        // A dollar price of 0 is a price, not a missing one: the answer must give 0.0 and not
        // null.
        beer = sql("INSERT INTO menu_items (category_id, name, price, price_usd, sort) VALUES (?1, 'Beer', 25000, 0, 1)",
                   drinks);
        item("Akara", drinks, 1);
        const auto fish = item("Grilled fish", food, 1);
        sql("UPDATE menu_items SET station_id = ?1 WHERE id = ?2", old_oven, fish);
        // Active itself, so only its category can hide it. Old dish is the reverse, an inactive
        // item in an active category.
        item("Cassava", retired, 3);
        const auto old_dish = item("Old dish", food, 0);
        sql("UPDATE menu_items SET active = 0 WHERE id = ?1", old_dish);
    }
    std::int64_t old_oven = 0, drinks = 0, no_pepper = 0, extra_rice = 0, gone = 0, jollof = 0, beer = 0;
};

TEST_F(MenuRead, TheEverydayMenuKeepsActiveRowsAndItemsOfActiveCategories) {
    auto res = get("/api/menu", admin);
    ASSERT_EQ(res.status, 200);
    const auto menu = res.json();
    // Kitchen before Bar: stations are not listed by name. Old oven is left out as inactive.
    EXPECT_EQ(names(menu["stations"]), (std::vector<std::string>{"Kitchen", "Bar", "Grill"}));
    // By sort, then name; a category without items is still listed.
    EXPECT_EQ(names(menu["categories"]), (std::vector<std::string>{"Drinks", "Food", "Empty"}));
    EXPECT_EQ(names(menu["modifiers"]), (std::vector<std::string>{"Extra rice", "No pepper"}));
    // Interleaved across categories by sort, then name; an inactive station hides nothing.
    EXPECT_EQ(names(menu["items"]), (std::vector<std::string>{"Akara", "Beer", "Grilled fish", "Jollof"}));
    // The link to Gone is stored but not shown, since its id would have no match in the modifiers
    // of the same answer.
    EXPECT_EQ(by_id(menu["items"], jollof)["modifierIds"], Json::array({extra_rice, no_pepper}));
    EXPECT_EQ(by_id(menu["items"], beer).dump(),
              Json({{"id", beer}, {"categoryId", drinks}, {"name", "Beer"}, {"price", 25000.0}, {"priceUsd", 0.0},
                    {"stationId", nullptr}, {"description", ""}, {"photo", nullptr}, {"sort", 1}, {"active", true},
                    {"modifierIds", Json::array()}})
                  .dump());
    // Compared as raw text, which pins the key order and shows that a station without a printer
    // has an empty text and not null.
    EXPECT_EQ(menu["stations"][0].dump(), R"({"id":1,"name":"Kitchen","kind":"KITCHEN","active":true,"printer":"",)"
                                          R"("stockLocationId":3})");
    // Json keeps keys in the order they arrive, so this is the order in which the server wrote
    // them.
    std::vector<std::string> keys;
    for (auto it = menu.begin(); it != menu.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"stations", "categories", "items", "modifiers"}));
}

TEST_F(MenuRead, TheSetUpAnswerHoldsEverything) {
    const auto all = setup();
    EXPECT_EQ(names(all["stations"]), (std::vector<std::string>{"Kitchen", "Bar", "Grill", "Old oven"}));
    EXPECT_EQ(names(all["categories"]), (std::vector<std::string>{"Retired", "Drinks", "Food", "Empty"}));
    EXPECT_EQ(names(all["modifiers"]), (std::vector<std::string>{"Extra rice", "Gone", "No pepper"}));
    // Old dish has sort 0, the next three 1, Jollof 2 and Cassava 3; among the three the name
    // decides.
    EXPECT_EQ(names(all["items"]),
              (std::vector<std::string>{"Old dish", "Akara", "Beer", "Grilled fish", "Jollof", "Cassava"}));
    EXPECT_EQ(by_id(all["items"], jollof)["modifierIds"], Json::array({extra_rice, gone, no_pepper}));
    EXPECT_EQ(by_id(all["stations"], old_oven)["active"], false);
    EXPECT_EQ(by_id(all["modifiers"], gone).dump(), Json({{"id", gone}, {"name", "Gone"}, {"priceDelta", 0.0},
                                                          {"active", false}}).dump());
}

// Every write of the catalogue, each as a request that goes through.
struct Write {
    std::string what;
    std::string method;
    std::string path;
    Json body;
};

TEST_F(MenuRead, TheMenuTagChangesWithEveryCatalogueWriteAndOnlyThen) {
    auto first = get("/api/menu", admin);
    ASSERT_EQ(first.status, 200);
    std::string tag = first.header("etag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(first.header("cache-control"), "no-cache");

    // Sends the given tag: 304 if it matches the current menu, otherwise the whole menu with its
    // new tag.
    const auto ask = [&](const std::string& if_none_match) {
        return http_get(server.url("/api/menu"), {admin, "If-None-Match: " + if_none_match});
    };
    // The plain tag, its weak form, a list that contains it, and the star that matches whatever is
    // current.
    for (const auto& form : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
        SCOPED_TRACE(form);
        auto same = ask(form);
        EXPECT_EQ(same.status, 304);
        EXPECT_EQ(same.body, "");
        EXPECT_EQ(same.header("etag"), tag);
    }

    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    const std::string jollof_path = "/api/menu/items/" + std::to_string(jollof);
    const Json jollof_body = {{"categoryId", drinks}, {"name", "Jollof"}, {"price", 45000},
                              {"modifierIds", Json::array({extra_rice})}};
    // The three bodies for Jollof are copies that differ from one to the next in one key, first
    // the photo, then the links. That proves each of these changes is enough by itself to move the
    // tag.
    auto with_photo = jollof_body;
    with_photo["photo"] = png;
    auto other_links = with_photo;
    other_links["modifierIds"] = Json::array({no_pepper});
    // The order matters for the last three: each replaces the whole item, so the photo-only and
    // links-only writes must directly follow the body they were copied from.
    const std::vector<Write> writes = {
        {"station added", "POST", "/api/menu/stations", {{"name", "Pizza"}, {"kind", "OTHER"}}},
        {"station changed", "PUT", "/api/menu/stations/3", {{"name", "Grill"}, {"kind", "GRILL"}, {"active", false}}},
        {"category added", "POST", "/api/menu/categories", {{"name", "Sides"}}},
        {"category changed", "PUT", "/api/menu/categories/" + std::to_string(drinks), {{"name", "Cold drinks"}}},
        {"modifier added", "POST", "/api/menu/modifiers", {{"name", "Spicy"}}},
        {"modifier changed", "PUT", "/api/menu/modifiers/" + std::to_string(gone), {{"name", "Gone"}}},
        {"item added", "POST", "/api/menu/items", {{"categoryId", drinks}, {"name", "Water"}, {"price", 5000}}},
        {"item changed", "PUT", jollof_path, jollof_body},
        {"photo only", "PUT", jollof_path, with_photo},
        {"links only", "PUT", jollof_path, other_links},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.what);
        auto res = send(w.method, w.path, w.body.dump(), admin);
        ASSERT_LT(res.status, 300) << res.body;
        // Asks with the tag from before this write; a 304 here would leave a phone with the old
        // menu. The fresh tag is then the one that the next write has to change.
        auto fresh = ask(tag);
        ASSERT_EQ(fresh.status, 200);
        EXPECT_NE(fresh.header("etag"), tag);
        // A request with a stale tag and one with no tag must get the same menu.
        EXPECT_EQ(fresh.json(), get("/api/menu", admin).json());
        tag = fresh.header("etag");
    }
    // The links-only write sent the photo along. Without that key the change would have cleared
    // it.
    EXPECT_EQ(by_id(get("/api/menu", admin).json()["items"], jollof)["photo"], png);

    // Refused writes and floor writes leave the catalogue, and so the tag, alone.
    EXPECT_EQ(post("/api/menu/categories", {{"name", "Sides"}}).status, 400);
    EXPECT_EQ(post("/api/menu/items", {{"categoryId", 999}, {"name", "Ghost"}, {"price", 1}}).status, 400);
    // This write does go through, but it touches the floor and not the menu.
    EXPECT_EQ(post("/api/floor/areas", {{"name", "Garden"}}).status, 201);
    EXPECT_EQ(ask(tag).status, 304);
}

TEST_F(MenuRead, EveryPhoneSeesAWriteInTheWholeMenuWhetherItSendsATagOrNot) {
    // Several phones fetch the whole menu; the answer they share goes stale with the next write.
    const auto before = get("/api/menu", admin);
    // Fetched twice before the write, so an answer kept for sharing is in place when the write
    // comes.
    EXPECT_EQ(get("/api/menu", admin).body, before.body);
    const Json renamed = {{"categoryId", drinks}, {"name", "Jollof rice"}, {"price", 45000}};
    ASSERT_LT(send("PUT", "/api/menu/items/" + std::to_string(jollof), renamed.dump(), admin).status, 300);
    // With no tag in the request, the new name can only appear if the server itself notices that
    // its shared answer is out of date.
    const auto untagged = get("/api/menu", admin);
    const auto tagged = http_get(server.url("/api/menu"), {admin, "If-None-Match: " + before.header("etag")});
    for (const auto* res : {&untagged, &tagged}) {
        ASSERT_EQ(res->status, 200);
        EXPECT_EQ(by_id(res->json()["items"], jollof)["name"], "Jollof rice");
        EXPECT_NE(res->header("etag"), before.header("etag"));
    }
}

TEST_F(MenuRead, ATagFromBeforeARestartIsNeverTakenForTheCurrentMenu) {
    // Taken before the category is added, so it stands for an outdated menu by the time the second
    // server starts.
    const std::string tag = get("/api/menu", admin).header("etag");
    ASSERT_EQ(post("/api/menu/categories", {{"name", "Sides"}}).status, 201);

    // The same database served again, as after a restart of the program.
    auto listener = server::bind_listener(0);
    ASSERT_TRUE(listener);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener->port) + "/api/menu";
    auto state = server::new_server_state(server.db.pool, listener->port, server.db.dir.path());
    // Declared before the server that uses it, so it is destroyed after it.
    server::Runtime runtime(2);
    server::LanServer again(runtime, state, std::move(*listener));

    auto first = http_get(url, {admin, "If-None-Match: " + tag});
    // The Owner's cookie from the first server is accepted here too, so the 200 is down to the tag
    // alone.
    ASSERT_EQ(first.status, 200);
    const std::string fresh = first.header("etag");
    EXPECT_NE(fresh, tag);
    EXPECT_EQ(http_get(url, {admin, "If-None-Match: " + fresh}).status, 304);
    // The count of catalogue changes lives in the database, so it never steps back.
    auto conn = server.db.pool.get();
    // One category went in through the routes, so the count is 1; the rows that SetUp wrote by SQL
    // don't move it.
    EXPECT_EQ(server::api::read_menu_version(**conn).value(), 1);
}

}  // namespace
