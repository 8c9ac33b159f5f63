/*
 * Calls the row readers and lookups for the menu and the floor plan directly on a test database,
 * without HTTP. SetUp borrows one connection and loads a fixture of hand-numbered rows, and the
 * tests then compare ids, JSON text and table status read through that connection. Ids are grouped
 * by table, such as stations from 21 and items from 51, so a number in an expectation points to
 * its table. Table status takes two stages: tables, open bills and bookings are read separately,
 * then apply_table_status combines them. Several tests share the same rows, so a change to the
 * fixture can shift expectations in more than one of them.
 */
#include <gtest/gtest.h>

#include "menu/floor_records.hpp"
#include "menu/menu_records.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using server::Json;

namespace {

// Named apart from the tests' own Rows, a query's rows as text.
using WhichRows = server::api::Rows;

// A small venue: the seeded stations, locations and areas are replaced by known rows.
constexpr const char* kFixture = R"SQL(
DELETE FROM areas; DELETE FROM stations; DELETE FROM stock_locations;
INSERT INTO stock_locations (id, name, kind) VALUES (11, 'Main Bar', 'BAR'), (12, 'Store Room', 'STORE');
INSERT INTO stations (id, name, kind, active, printer, stock_location_id) VALUES
  (21, 'Kitchen', 'KITCHEN', 1, '192.168.1.60:9100', NULL),
  (22, 'Bar', 'BAR', 1, '', 11),
  (23, 'Shisha', 'OTHER', 0, '', NULL);
INSERT INTO menu_categories (id, name, station_id, sort, active) VALUES
  (31, 'Mains', 21, 2, 1), (32, 'Drinks', 22, 1, 1), (33, 'Retired', NULL, 0, 0);
INSERT INTO modifiers (id, name, price_delta, active) VALUES
  (41, 'Extra rice', 5000, 1), (42, 'No pepper', 0, 1), (43, 'Old sauce', 1000, 0);
INSERT INTO menu_items (id, category_id, name, price, station_id, description, photo, price_usd, sort, active) VALUES
  (51, 31, 'Jollof rice', 45000, NULL, 'with chicken', NULL, 2.5, 1, 1),
  (52, 32, 'Star beer', 25000, NULL, '', 'data:image/png;base64,AA', NULL, 0, 1),
  (53, 31, 'Old dish', 1000, 21, '', NULL, NULL, 0, 0),
  (54, 33, 'Retired drink', 1000, NULL, '', NULL, NULL, 0, 1);
INSERT INTO item_modifiers (item_id, modifier_id) VALUES (51, 42), (51, 41), (51, 43);

INSERT INTO areas (id, name, bar_id, sort, active) VALUES
  (61, 'Indoor', 11, 1, 1), (62, 'Terrace', NULL, 2, 1), (63, 'Closed wing', NULL, 3, 0);
INSERT INTO users (id, name, role, pin_hash) VALUES
  (71, 'Ama', 'WAITER', 'x'), (72, 'Chef', 'KITCHEN', 'x'), (73, 'Gone', 'WAITER', 'x');
UPDATE users SET active = 0 WHERE id = 73;
INSERT INTO dining_tables (id, area_id, name, seats, shape, x, y, waiter_id, needs_cleaning, active) VALUES
  (81, 61, 'T1', 4, 'SQUARE', 10, 10, 71, 1, 1),
  (82, 61, 'T2', 2, 'ROUND', 20, 15.5, NULL, 1, 1),
  (83, 61, 'T3', 6, 'LONG', 30, 10, NULL, 1, 1),
  (84, 62, 'T4', 4, 'SQUARE', 40, 10, NULL, 0, 1),
  (85, 62, 'T5', 4, 'SQUARE', 50, 10, NULL, 0, 1),
  (86, 63, 'T6', 4, 'SQUARE', 60, 10, NULL, 0, 0);
INSERT INTO orders (id, order_no, kind, label, covers, business_day, opened_by, opened_at, table_id,
                    bill_requested_at, status) VALUES
  (91, 1, 'TABLE', 'T1', 2, '2025-03-01', 71, '2025-03-01T20:00:00.000Z', 81, NULL, 'OPEN'),
  (92, 2, 'TABLE', 'T1', 3, '2025-03-01', NULL, '2025-03-01T20:30:00.000Z', 81, '2025-03-01T21:00:00.000Z', 'OPEN'),
  (93, 3, 'TABLE', 'T2', 1, '2025-03-01', 71, '2025-03-01T20:40:00.000Z', 82, NULL, 'OPEN'),
  (94, 4, 'TABLE', 'T5', 1, '2025-03-01', 71, '2025-03-01T19:00:00.000Z', 85, NULL, 'PAID'),
  (95, 5, 'TABLE', 'T6', 1, '2025-03-01', 71, '2025-03-01T19:30:00.000Z', 86, NULL, 'OPEN'),
  (96, 6, 'TAB', 'Sam', 1, '2025-03-01', 71, '2025-03-01T19:45:00.000Z', NULL, NULL, 'OPEN');
INSERT INTO reservations (id, name, res_date, res_time, guests, table_id, min_spend, status) VALUES
  (101, 'Kofi', '2025-03-01', '21:00', 4, 81, 0, 'BOOKED'),
  (102, 'Ada', '2025-03-01', '20:00', 2, 82, 0, 'BOOKED'),
  (103, 'Binta', '2025-03-01', '22:00', 6, 83, 100000, 'BOOKED'),
  (104, 'Late', '2025-03-01', '23:00', 4, 84, 0, 'BOOKED'),
  (105, 'Early', '2025-03-01', '', 4, 84, 50000, 'BOOKED'),
  (106, 'Cancelled', '2025-03-01', '19:00', 4, 85, 0, 'CANCELLED'),
  (107, 'Tomorrow', '2025-03-02', '19:00', 4, 85, 0, 'BOOKED');
)SQL";

class MenuFloorRows : public ::testing::Test {
protected:
    void SetUp() override {
        auto borrowed = db.pool.get();
        ASSERT_TRUE(borrowed) << borrowed.error().debug();
        // The connection is held in an optional because it can only be borrowed here, once the
        // pool exists, and the borrowing may fail.
        conn.emplace(std::move(*borrowed));
        auto r = c().exec(kFixture);
        ASSERT_TRUE(r) << r.error().debug();
    }
    // Valid only after SetUp has filled conn; before that it would dereference an empty optional.
    db::Connection& c() { return conn->get(); }

    template <class T>
    static std::vector<std::int64_t> ids(const std::vector<T>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    }

    // The floor plan as the floor loader builds it, without the bill arithmetic.
    std::vector<DiningTable> tables_with_status(bool include_inactive) {
        // include_inactive reaches only the tables. Bills are read for inactive tables too, so
        // with false, bill 95 on the inactive T6 arrives with no table to join and has to be
        // dropped.
        auto tables = read_tables(c(), include_inactive);
        auto bills = read_open_table_bills(c());
        // The fixture's business day; booking 107, on the following day, must not be picked up.
        auto bookings = read_table_bookings(c(), "2025-03-01");
        EXPECT_TRUE(tables && bills && bookings);
        // ASSERT macros can't be used in a function that returns a value, so a failed read is
        // recorded by the EXPECT above and an empty list is returned. Callers must check the size
        // before they index it.
        if (!tables || !bills || !bookings) return {};
        // Fills in the tables in place and takes over the bills and bookings, which must not be
        // used afterwards.
        apply_table_status(*tables, std::move(*bills), std::move(*bookings));
        return std::move(*tables);
    }

    // Declared before conn so that it is destroyed after it: the connection goes back while the
    // pool still exists.
    test::TestDb db;
    std::optional<db::PooledConnection> conn;
};

TEST_F(MenuFloorRows, MenuRowsReadInTheirOrderWithTheirKeyOrder) {
    struct Case {
        WhichRows rows;
        std::vector<std::int64_t> stations, categories, modifiers, items;
        // The fixture links item 51 to 42, 41 and 43 in that order, so an ascending list shows
        // that the reader sorts rather than keeping insertion order.
        std::vector<std::int64_t> jollof_modifiers;
    };
    // Categories and items come by their sort value. Items 53, 54 and 52 share sort 0 and follow
    // in name order (Old dish, Retired drink, Star beer), then 51 with sort 1. Item 54 is active
    // itself but is missing from the active rows because its category, 33, is not.
    const std::vector<Case> cases = {
        {WhichRows::ActiveOnly, {21, 22}, {32, 31}, {41, 42}, {52, 51}, {41, 42}},
        {WhichRows::All, {21, 22, 23}, {33, 32, 31}, {41, 42, 43}, {53, 54, 52, 51}, {41, 42, 43}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rows == WhichRows::All ? "all rows" : "active rows");
        auto stations = read_stations(c(), k.rows);
        auto categories = read_categories(c(), k.rows);
        auto modifiers = read_modifiers(c(), k.rows);
        auto links = read_modifier_links(c(), k.rows);
        ASSERT_TRUE(stations && categories && modifiers && links);
        // The modifier ids come from the links passed in, so the links have to be read with the
        // same row choice as the items.
        auto items = read_items(c(), k.rows, *links);
        ASSERT_TRUE(items) << items.error().debug();
        EXPECT_EQ(ids(*stations), k.stations);
        EXPECT_EQ(ids(*categories), k.categories);
        EXPECT_EQ(ids(*modifiers), k.modifiers);
        EXPECT_EQ(ids(*items), k.items);
        for (const auto& item : *items) {
            // Item 51 is the only one the fixture links to modifiers; the others must get an empty
            // list.
            if (item.id == 51) EXPECT_EQ(item.modifier_ids, k.jollof_modifiers);
            else EXPECT_TRUE(item.modifier_ids.empty());
        }
    }

    auto stations = read_stations(c(), WhichRows::All);
    auto categories = read_categories(c(), WhichRows::All);
    auto modifiers = read_modifiers(c(), WhichRows::All);
    // Links and items are read as active rows only, so the JSON of item 51 below lists 41 and 42
    // but not the inactive 43.
    auto links = read_modifier_links(c(), WhichRows::ActiveOnly);
    ASSERT_TRUE(stations && categories && modifiers && links);
    auto items = read_items(c(), WhichRows::ActiveOnly, *links);
    ASSERT_TRUE(items);
    // Comparing the dumped text pins the key order and the number format as well as the values.
    EXPECT_EQ(to_json((*stations)[0]).dump(),
              R"({"id":21,"name":"Kitchen","kind":"KITCHEN","active":true,"printer":"192.168.1.60:9100","stockLocationId":null})");
    EXPECT_EQ(to_json((*stations)[1]).dump(),
              R"({"id":22,"name":"Bar","kind":"BAR","active":true,"printer":"","stockLocationId":11})");
    // Index 0 is the inactive category 33, since its sort of 0 puts it ahead of the active ones.
    EXPECT_EQ(to_json((*categories)[0]).dump(), R"({"id":33,"name":"Retired","stationId":null,"sort":0,"active":false})");
    // Money is written as a floating-point number, 5000.0, while ids and sort values stay whole.
    EXPECT_EQ(to_json((*modifiers)[0]).dump(), R"({"id":41,"name":"Extra rice","priceDelta":5000.0,"active":true})");
    // A missing dollar price is written as null, while an empty description stays an empty string.
    EXPECT_EQ(to_json((*items)[0]).dump(),
              R"({"id":52,"categoryId":32,"name":"Star beer","price":25000.0,"priceUsd":null,)"
              R"("stationId":null,"description":"","photo":"data:image/png;base64,AA","sort":0,"active":true,"modifierIds":[]})");
    EXPECT_EQ(to_json((*items)[1]).dump(),
              R"({"id":51,"categoryId":31,"name":"Jollof rice","price":45000.0,"priceUsd":2.5,)"
              R"("stationId":null,"description":"with chicken","photo":null,"sort":1,"active":true,"modifierIds":[41,42]})");
}

TEST_F(MenuFloorRows, AStoredValueOfTheWrongKindFailsTheLoad) {
    // Text in a price, a byte that is not valid UTF-8 in a name, and a fraction in a whole-number
    // field. The database accepts all three edits, so the mismatch can only be caught on reading.
    const std::vector<std::string> edits = {
        "UPDATE menu_items SET price = 'cheap' WHERE id = 52",
        "UPDATE menu_items SET name = CAST(X'FF' AS TEXT) WHERE id = 52",
        "UPDATE menu_items SET sort = 1.5 WHERE id = 52",
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit);
        // Each edit gets its own transaction, which is never committed, to keep it apart from the
        // next one.
        auto tx = db::Transaction::begin(c());
        ASSERT_TRUE(tx);
        ASSERT_TRUE(c().exec(edit));
        auto items = read_items(c(), WhichRows::All, {});
        // One bad row fails the whole load instead of being skipped or converted.
        ASSERT_FALSE(items);
        EXPECT_EQ(items.error().kind, Error::Kind::Db);
    }
}

TEST_F(MenuFloorRows, FloorRowsReadWithTheirKeyOrder) {
    auto areas = read_areas(c(), false);
    ASSERT_TRUE(areas) << areas.error().debug();
    EXPECT_EQ(ids(*areas), (std::vector<std::int64_t>{61, 62}));
    EXPECT_EQ(to_json((*areas)[0]).dump(),
              R"({"id":61,"name":"Indoor","barId":11,"barName":"Main Bar","sort":1,"active":true})");
    // An area without a bar keeps both keys, with null for the id and for the name.
    EXPECT_EQ(to_json((*areas)[1]).dump(),
              R"({"id":62,"name":"Terrace","barId":null,"barName":null,"sort":2,"active":true})");
    auto all_areas = read_areas(c(), true);
    ASSERT_TRUE(all_areas);
    EXPECT_EQ(ids(*all_areas), (std::vector<std::int64_t>{61, 62, 63}));

    auto staff = read_id_names(c(), kFloorStaffSql);
    ASSERT_TRUE(staff);
    ASSERT_EQ(staff->size(), 2u);  // Ama and the Owner; neither the cook nor the one who left
    EXPECT_EQ(to_json((*staff)[0]).dump(), R"({"id":71,"name":"Ama"})");
    // The Owner is not inserted by the fixture but is already in the test database, so only the
    // name is checked and not the id.
    EXPECT_EQ((*staff)[1].name, "Owner");

    auto tables = tables_with_status(false);
    ASSERT_EQ(tables.size(), 5u);
    // Two open bills sit at T1, and the request on bill 92 alone is enough for status BILL. Bill
    // 92 has no opener, so openedBy is null. The totals are 0.0 because no amounts are worked out
    // on this path.
    EXPECT_EQ(to_json(tables[0]).dump(),
              R"({"id":81,"areaId":61,"name":"T1","seats":4,"shape":"SQUARE","x":10.0,"y":10.0,"waiterId":71,)"
              R"("waiterName":"Ama","needsCleaning":true,"active":true,"status":"BILL","bills":[)"
              R"({"id":91,"orderNo":1,"covers":2,"openedBy":"Ama","openedAt":"2025-03-01T20:00:00.000Z",)"
              R"("billRequested":false,"total":0.0,"balance":0.0},)"
              R"({"id":92,"orderNo":2,"covers":3,"openedBy":null,"openedAt":"2025-03-01T20:30:00.000Z",)"
              R"("billRequested":true,"total":0.0,"balance":0.0}],)"
              R"("booking":{"id":101,"name":"Kofi","time":"21:00","guests":4,"minSpend":0.0}})");
    // T5 is free although rows point at it: its bill is paid, one booking is cancelled and the
    // other is for the next day.
    EXPECT_EQ(to_json(tables[4]).dump(),
              R"({"id":85,"areaId":62,"name":"T5","seats":4,"shape":"SQUARE","x":50.0,"y":10.0,"waiterId":null,)"
              R"("waiterName":null,"needsCleaning":false,"active":true,"status":"FREE","bills":[],"booking":null})");

    // Moves the areas, tables and staff away, so the checks on them have to come before this line.
    FloorPlan plan{std::move(*areas), std::move(tables), std::move(*staff)};
    auto j = to_json(plan);
    std::vector<std::string> keys;
    // Only the top-level keys are compared here; the objects inside them are covered above.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"areas", "tables", "staff"}));
}

// The first that applies wins, in the order BILL, OCCUPIED, CLEANING, RESERVED, FREE. Status hides
// nothing else: T2 is OCCUPIED by bill 93 and still carries booking 102.
TEST_F(MenuFloorRows, TableStatusFollowsItsPrecedence) {
    struct Expect {
        std::string table;
        std::string status;
        std::vector<std::int64_t> bills;
        std::optional<std::int64_t> booking;
    };
    const auto check = [](const std::vector<DiningTable>& tables, const std::vector<Expect>& expected) {
        // Has to come first, because the loop uses one index for both lists. In a lambda, a failed
        // ASSERT leaves only the lambda, so the test itself goes on.
        ASSERT_EQ(tables.size(), expected.size());
        for (std::size_t i = 0; i < tables.size(); ++i) {
            SCOPED_TRACE(expected[i].table);
            EXPECT_EQ(tables[i].name, expected[i].table);
            EXPECT_EQ(to_text(tables[i].status), expected[i].status);
            EXPECT_EQ(ids(tables[i].bills), expected[i].bills);
            // Reduces the booking to its id, so a table without a booking compares equal to
            // nullopt.
            EXPECT_EQ(tables[i].booking ? std::optional(tables[i].booking->id) : std::nullopt, expected[i].booking);
        }
    };
    // T1: a bill was asked for, beside another open bill, needs cleaning and is booked.
    // T2: one open bill, needs cleaning and is booked. T3: needs cleaning and is booked.
    // T4: booked twice; the booking without a time comes first. T5: a paid bill, a cancelled
    // booking and tomorrow's booking only. T6: inactive, with an open bill.
    check(tables_with_status(false), {
                                         {"T1", "BILL", {91, 92}, 101},
                                         {"T2", "OCCUPIED", {93}, 102},
                                         {"T3", "CLEANING", {}, 103},
                                         {"T4", "RESERVED", {}, 105},
                                         {"T5", "FREE", {}, std::nullopt},
                                     });
    // With the cleaning flag cleared, T3's booking 103 decides its status: CLEANING turns into
    // RESERVED.
    ASSERT_TRUE(c().exec("UPDATE dining_tables SET needs_cleaning = 0 WHERE id = 83"));
    // Asking for inactive tables adds T6, whose open bill 95 makes it OCCUPIED like any active
    // table.
    check(tables_with_status(true), {
                                        {"T1", "BILL", {91, 92}, 101},
                                        {"T2", "OCCUPIED", {93}, 102},
                                        {"T3", "RESERVED", {}, 103},
                                        {"T4", "RESERVED", {}, 105},
                                        {"T5", "FREE", {}, std::nullopt},
                                        {"T6", "OCCUPIED", {95}, std::nullopt},
                                    });
}

TEST_F(MenuFloorRows, LookupsAnswerFromTheirFirstRow) {
    struct Case {
        std::string name;
        // The lookups run while the case list is being built, so a failed one is kept here and
        // reported later under its case name.
        Result<std::int64_t> got;
        std::int64_t want;
    };
    // Turns yes or no into 1 or 0 and passes errors on, so that existence checks and counts fit in
    // one table.
    const auto flag = [](Result<bool> r) -> Result<std::int64_t> {
        if (!r) return fail(r.error());
        return *r ? 1 : 0;
    };
    // Indoor has three open bills, 91 and 92 at T1 and 93 at T2, while Terrace's only bill, 94, is
    // paid. The id 999 belongs to no fixture row. Existence checks accept inactive rows, such as
    // station 23 and area 63, but waiter_may_serve turns down the inactive user 73.
    const std::vector<Case> cases = {
        {"category exists", flag(category_exists(c(), 31)), 1},
        {"category missing", flag(category_exists(c(), 999)), 0},
        {"station exists, inactive too", flag(station_exists(c(), 23)), 1},
        {"station missing", flag(station_exists(c(), 999)), 0},
        {"stock location exists", flag(stock_location_exists(c(), 12)), 1},
        {"stock location missing", flag(stock_location_exists(c(), 999)), 0},
        {"a bar location", flag(bar_location_exists(c(), 11)), 1},
        {"a store is no bar", flag(bar_location_exists(c(), 12)), 0},
        {"open bills in Indoor", open_bills_in_area(c(), 61), 3},
        {"open bills in Terrace", open_bills_in_area(c(), 62), 0},
        {"open bills at T1", open_bills_at_table(c(), 81), 2},
        {"open bills at T5", open_bills_at_table(c(), 85), 0},
        {"area exists", flag(area_exists(c(), 63)), 1},
        {"area missing", flag(area_exists(c(), 999)), 0},
        {"a waiter may serve", flag(waiter_may_serve(c(), 71)), 1},
        {"the kitchen may not", flag(waiter_may_serve(c(), 72)), 0},
        {"nor one who left", flag(waiter_may_serve(c(), 73)), 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(k.got) << k.got.error().debug();
        EXPECT_EQ(*k.got, k.want);
    }

    // T6 is inactive: table_name still finds it, while active_table_name below does not.
    EXPECT_EQ(table_name(c(), 86).value(), std::optional<std::string>("T6"));
    // An unknown id is a successful result holding no value, not an error.
    EXPECT_EQ(table_name(c(), 999).value(), std::nullopt);
    EXPECT_EQ(active_table_name(c(), 81).value(), std::optional<std::string>("T1"));
    EXPECT_EQ(active_table_name(c(), 86).value(), std::nullopt);

    auto jollof = item_prices(c(), 51);
    // Two layers are checked: the query succeeded, and it found a row.
    ASSERT_TRUE(jollof && *jollof);
    EXPECT_EQ((*jollof)->price, 45000.0);
    EXPECT_EQ((*jollof)->price_usd, std::optional(2.5));
    auto beer = item_prices(c(), 52);
    ASSERT_TRUE(beer && *beer);
    EXPECT_EQ((*beer)->price_usd, std::nullopt);
    EXPECT_EQ(item_prices(c(), 999).value(), std::nullopt);
}

// An absent key gives given = false, null gives given = true with no id, and a number gives given
// = true with that id, provided the location exists.
TEST_F(MenuFloorRows, StationStockLocationKeepsItsThreeStates) {
    struct Case {
        std::optional<std::string> raw;  // JSON text; none: the key was absent
        // On refused cases this and id are only placeholders; the loop reads them only when there
        // is no refusal.
        bool given;
        std::optional<std::int64_t> id;
        std::optional<std::string> refusal;
    };
    const std::string choose = "choose a stock location";
    const std::string missing = "that stock location doesn't exist";
    // Whole numbers that match no row, 999 and -1, get the "doesn't exist" message; everything
    // else gets "choose". 11.0 and 1e1 have whole values but parse as floating point, so they are
    // refused. The last number is 2^64 - 1, which doesn't fit a signed 64-bit id.
    const std::vector<Case> cases = {
        {std::nullopt, false, std::nullopt, std::nullopt},
        {"null", true, std::nullopt, std::nullopt},
        {"11", true, 11, std::nullopt},
        {"999", false, std::nullopt, missing},
        {"-1", false, std::nullopt, missing},
        {"11.0", false, std::nullopt, choose},
        {"1e1", false, std::nullopt, choose},
        {"\"11\"", false, std::nullopt, choose},
        {"true", false, std::nullopt, choose},
        {"[11]", false, std::nullopt, choose},
        {"{}", false, std::nullopt, choose},
        {"18446744073709551615", false, std::nullopt, choose},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.raw.value_or("absent"));
        server::RawJson raw;
        // For an absent key, sent is left untouched, which has to stay distinct from a parsed
        // null.
        if (k.raw) raw.sent = Json::parse(*k.raw);
        auto r = check_station_stock_location(c(), raw);
        if (k.refusal) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, *k.refusal);
            EXPECT_EQ(r.error().status(), 400u);
        } else {
            ASSERT_TRUE(r) << r.error().debug();
            EXPECT_EQ(r->given, k.given);
            EXPECT_EQ(r->id, k.id);
        }
    }
}

}  // namespace
