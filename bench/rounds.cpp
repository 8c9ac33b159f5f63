/*
 * Seeds a menu and open bills, builds the request for a round, and times the same round written
 * straight to the database as a baseline. The menu comes first, since its ids go into both the
 * request body and the raw rows. The body and the raw round must keep the same items and
 * quantities, or their speeds no longer compare. Seeding goes through the venue's own database
 * connections, while the raw rounds open one of their own.
 */
#include "rounds.hpp"

#include <chrono>
#include <stdexcept>

#include "db/pool.hpp"

namespace tapfold::bench {
namespace {

// Throws on a failed statement, with the SQL in the message. The returned id means something only
// after a plain INSERT; after BEGIN, COMMIT or an UPDATE it is left over from an earlier insert,
// and callers ignore it.
template <class... A>
std::int64_t run(db::Connection& conn, std::string_view sql, const A&... args) {
    auto r = conn.execute_cached(sql, args...);
    if (!r) throw std::runtime_error(r.error().debug() + " in " + std::string(sql));
    return conn.last_insert_rowid();
}

// Row ids written in rather than looked up. The bar's station and its stock location are separate
// ids that are both 2.
constexpr std::int64_t kKitchenStation = 1, kBarStation = 2, kBarLocation = 2;

// The counter is raised before the insert reads it back, both inside the caller's transaction, so
// no other writer can take the same number. A counter at 7 gives ticket 8; a missing one starts at
// 1.
std::int64_t ticket(db::Connection& c, std::int64_t order, std::int64_t station) {
    run(c, "INSERT INTO counters (name, value) VALUES ('ticket', 1) ON CONFLICT(name) DO UPDATE SET value = value + 1");
    return run(c,
               "INSERT INTO tickets (ticket_no, order_id, station_id, kind, created_by, business_day) "
               "VALUES ((SELECT value FROM counters WHERE name = 'ticket'), ?1, ?2, 'NEW', 1, date('now'))",
               order, station);
}

std::int64_t line(db::Connection& c, std::int64_t order, std::int64_t item, const char* name, std::int64_t station,
                  std::int64_t quantity, double price) {
    return run(c,
               "INSERT INTO order_items (order_id, kind, menu_item_id, name, station_id, quantity, unit_price, "
               "modifiers, note, added_by, business_day) VALUES (?1, 'ITEM', ?2, ?3, ?4, ?5, ?6, '', '', 1, date('now'))",
               order, item, name, station, quantity, price);
}

void raw_round(db::Connection& c, const RoundMenu& m, std::int64_t order) {
    run(c, "BEGIN IMMEDIATE");
    const auto gt = line(c, order, m.gin_and_tonic, "Gin and tonic", kBarStation, 2, 40);
    // Two drinks at one unit per recipe line take 2 from each stock item, tied to the drink's line
    // by its id.
    for (const auto stock : {m.gin, m.tonic})
        run(c,
            "INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, unit_cost, order_item_id, note, "
            "user_id, business_day) VALUES (?1, ?2, 'SALE', -2, 5, ?3, '', 1, date('now'))",
            stock, kBarLocation, gt);
    const auto wings = line(c, order, m.wings, "Wings", kKitchenStation, 1, 60);
    const auto soda = line(c, order, m.soda, "Club soda", kBarStation, 1, 15);
    // The reference is built from the bill's id, so it differs between rounds only while each bill
    // appears once in the list.
    run(c, "INSERT INTO client_requests (ref, kind, order_id) VALUES (?1, 'items', ?2)", "raw-" + std::to_string(order), order);
    // The lines went in without a ticket; each station's ticket is made now and its id written
    // back to that station's lines.
    const auto kitchen = ticket(c, order, kKitchenStation);
    run(c, "UPDATE order_items SET ticket_id = ?1 WHERE id = ?2", kitchen, wings);
    const auto bar = ticket(c, order, kBarStation);
    for (const auto id : {gt, soda}) run(c, "UPDATE order_items SET ticket_id = ?1 WHERE id = ?2", bar, id);
    run(c,
        "INSERT INTO audit_log (area, action, summary, entity_id, user_id, user_name) VALUES ('orders', 'items.send', ?1, "
        "?2, 1, 'Owner')",
        "Sent to order #" + std::to_string(order) + ": 2 x Gin and tonic, 1 x Wings, 1 x Club soda", order);
    run(c, "COMMIT");
}

}  // namespace

RoundMenu seed_round_menu(Venue& v) {
    RoundMenu menu;
    auto conn = v.server.db.conn();
    auto& c = *conn;
    run(c, "BEGIN IMMEDIATE");
    const auto drinks = run(c, "INSERT INTO menu_categories (name, station_id) VALUES ('Round drinks', ?1)", kBarStation);
    const auto food = run(c, "INSERT INTO menu_categories (name, station_id) VALUES ('Round food', ?1)", kKitchenStation);
    menu.gin_and_tonic = run(c, "INSERT INTO menu_items (category_id, name, price) VALUES (?1, 'Gin and tonic', 40)", drinks);
    menu.soda = run(c, "INSERT INTO menu_items (category_id, name, price) VALUES (?1, 'Club soda', 15)", drinks);
    menu.wings = run(c, "INSERT INTO menu_items (category_id, name, price) VALUES (?1, 'Wings', 60)", food);
    menu.gin = run(c, "INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'tot', 5)");
    menu.tonic = run(c, "INSERT INTO stock_items (name, base_unit, cost) VALUES ('Tonic', 'bottle', 5)");
    // One unit of each per drink; the raw round's stock quantity of -2 depends on this.
    for (const auto stock : {menu.gin, menu.tonic})
        run(c, "INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 1)", menu.gin_and_tonic,
            stock);
    run(c, "COMMIT");
    return menu;
}

// Each number is one above the highest so far, and the subquery sees the rows already added in
// this transaction: with 300 as the highest, 2000 bills get 301 to 2300 and the counter ends at
// 2300. An empty table starts at 1. The ids come back in the order the bills were made.
std::vector<std::int64_t> seed_open_bills(Venue& v, int count) {
    auto conn = v.server.db.conn();
    auto& c = *conn;
    std::vector<std::int64_t> bills;
    run(c, "BEGIN IMMEDIATE");
    for (int i = 0; i < count; ++i)
        bills.push_back(run(c,
                            "INSERT INTO orders (order_no, kind, label, business_day, opened_by, bar_id) "
                            "VALUES ((SELECT ifnull(max(order_no), 0) + 1 FROM orders), 'TAB', 'Round', date('now'), 1, ?1)",
                            kBarLocation));
    // The order counter keeps in step, as the till's own bills keep it.
    run(c, "INSERT INTO counters (name, value) VALUES ('order', (SELECT max(order_no) FROM orders)) "
           "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
    run(c, "COMMIT");
    return bills;
}

// The inner lists of name and value pairs become JSON objects, and the list of three such objects
// becomes the items array.
std::string round_body(const RoundMenu& m, const std::string& client_ref) {
    return nlohmann::json{{"items",
                           {{{"menuItemId", m.gin_and_tonic}, {"quantity", 2}},
                            {{"menuItemId", m.wings}, {"quantity", 1}, {"note", "extra hot"}},
                            {{"menuItemId", m.soda}, {"quantity", 1}}}},
                          {"clientRef", client_ref}}
        .dump();
}

double raw_rounds_per_second(Venue& v, const RoundMenu& menu, const std::vector<std::int64_t>& bills) {
    // Opened before the clock starts, so the cost of opening the keyed file is not counted.
    // Preparing each statement for the first time is.
    auto conn = db::open_keyed((v.server.db.dir / "bar.db").string(), v.server.db.key);
    if (!conn) throw std::runtime_error(conn.error().debug());
    const auto start = std::chrono::steady_clock::now();
    for (const auto bill : bills) raw_round(**conn, menu, bill);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 2000 bills in 4 seconds give 500 rounds per second.
    return static_cast<double>(bills.size()) / seconds;
}

}  // namespace tapfold::bench
