/*
 * Fills a test server's database with a venue's data for the benchmarks and sends it HTTP requests
 * as the signed-in Owner. A venue starts its server and signs in when it is built, so requests
 * need no further setup. The seeding methods go round the API: each takes a database connection
 * and writes its rows in one transaction, using recursive queries where there are many rows. Most
 * of them read the last order, receipt or ticket number first, number their rows on from it and
 * move the server's counter up before the commit, so server writes made later carry on from the
 * seeded rows.
 */
#include "venue.hpp"

#include <optional>
#include <stdexcept>
#include <vector>

#include "db/db_test_util.hpp"

namespace tapfold::bench {
namespace {

// Runs one statement on the seeding connection; the last inserted row id.
template <class... A>
std::int64_t run(db::Connection& conn, std::string_view sql, const A&... args) {
    // After an insert of several rows this is the id of the last one, from which callers count
    // back to the first.
    return test::run_sql(conn, std::string(sql), args...);
}

// The last number of a numbered column so far: the highest in the table, or the counter the
// server numbers it by when that is ahead (0 on a new database). Seeded rows are numbered on
// from it, so a venue can be seeded more than once and its rows never clash with the server's.
std::int64_t last_number(db::Connection& conn, std::string_view counter, std::string_view table,
                         std::string_view column) {
    // The two-argument max of SQLite is NULL when either argument is, so each side gets its own
    // ifnull: one for an empty table, one for a counter with no row yet. With 40 as the highest
    // number in the table and 57 in the counter, the result is 57. Table and column names cannot
    // be bound as parameters, so they are joined into the text.
    const std::string sql = "SELECT max(ifnull((SELECT max(" + std::string(column) + ") FROM " + std::string(table) +
                            "), 0), ifnull((SELECT value FROM counters WHERE name = ?1), 0))";
    auto n = conn.query_int(sql, std::string(counter));
    if (!n) throw std::runtime_error(n.error().debug() + " in " + sql);
    return *n;
}

// Puts the counter at the last seeded number, as the till's own writes keep it, so the numbers
// the server hands out next follow the seeded ones.
void keep_counter(db::Connection& conn, std::string_view counter, std::string_view table, std::string_view column) {
    // The new value is worked out before the statement runs and takes in the counter's present
    // value, so this can raise the counter but not lower it.
    run(conn, "INSERT INTO counters (name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value",
        std::string(counter), last_number(conn, counter, table, column));
}

}  // namespace

// Signing in comes first because every later request through get and send carries the cookie taken
// here. Only the name=value part before the first semicolon is kept, as the attributes after it
// are not sent back by a client; with no semicolon the whole header is kept.
Venue::Venue() : server({}, 10) {
    const auto res = sign_in_owner();
    if (res.status != 200) throw std::runtime_error("the Owner could not sign in");
    const std::string set = res.header("set-cookie");
    owner_cookie = "Cookie: " + set.substr(0, set.find(';'));
}

// The headers are taken by value, so adding the cookie leaves the caller's list as it was and a
// benchmark can pass the same list on each request.
test::ClientResponse Venue::get(const std::string& path, std::vector<std::string> headers) const {
    headers.push_back(owner_cookie);
    return test::http_get(server.url(path), std::move(headers));
}

test::ClientResponse Venue::send(const std::string& method, const std::string& path, const std::string& json) const {
    return test::http_json(method, server.url(path), json, {owner_cookie});
}

// Sends no cookie, which lets the constructor call it before owner_cookie is set. It returns the
// response unchecked, so the caller must look at the status.
test::ClientResponse Venue::sign_in_owner() const {
    return test::http_json("POST", server.url("/auth/login"),
                           nlohmann::json{{"userId", 1}, {"pin", TAPFOLD_TEST_OWNER_PIN}}.dump());
}

// Runs once per venue; later calls return at once, so a benchmark can call it each time it asks
// for its venue.
void Venue::seed_menu_and_floor() {
    if (seeded_) return;
    seeded_ = true;
    auto conn = server.db.conn();
    auto sql = [&](std::string_view text, const auto&... args) { return run(*conn, text, args...); };
    // About 20 KB of picture per item, as the client's image preparer leaves a phone photo.
    const std::string photo = "data:image/jpeg;base64," + std::string(20'000, 'A');
    // Takes the write lock at the start, so no other connection can write an order between reading
    // the last number and storing the new ones.
    sql("BEGIN IMMEDIATE");
    const auto first_order_no = last_number(*conn, "order", "orders", "order_no") + 1;
    // Ten categories of fifteen items give the names Item 0 to Item 149 at prices from 25 to 39.
    // seed_paid_night looks its items up by these names and works out the same prices, so the two
    // must change together.
    for (int c = 0; c < 10; ++c) {
        const auto category = sql("INSERT INTO menu_categories (name, station_id, sort) VALUES (?1, 1, ?2)",
                                  "Category " + std::to_string(c), c);
        for (int i = 0; i < 15; ++i)
            sql("INSERT INTO menu_items (category_id, name, price, description, photo, sort) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                category, "Item " + std::to_string(c * 15 + i), 25.0 + i, "House favourite", photo, i);
    }
    // Sixty tables in a grid of ten columns and six rows, shared among area ids 1 to 3. Table t =
    // 37 stands at x = 5 + 7 * 9 = 68 and y = 5 + 3 * 15 = 50.
    for (int t = 0; t < 60; ++t) {
        const auto table = sql("INSERT INTO dining_tables (area_id, name, x, y) VALUES (?1, ?2, ?3, ?4)", 1 + t % 3,
                               "T" + std::to_string(t + 1), 5.0 + (t % 10) * 9, 5.0 + (t / 10) * 15);
        // The first 40 tables get an open bill of three lines; the other 20 stay free, so the
        // floor shows both kinds.
        if (t >= 40) continue;
        const auto order = sql("INSERT INTO orders (order_no, kind, label, covers, business_day, opened_by, table_id) "
                               "VALUES (?1, 'TABLE', ?2, 2, date('now'), 1, ?3)",
                               first_order_no + t, "T" + std::to_string(t + 1), table);
        for (int l = 0; l < 3; ++l)
            sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day) "
                "VALUES (?1, 'ITEM', 'Beer', 2, 30, date('now'))",
                order);
    }
    // Done inside the transaction, so the new orders and the counter that covers them become
    // visible together.
    keep_counter(*conn, "order", "orders", "order_no");
    sql("COMMIT");
}

// Splits the lines into nine tenths sold, at 36 to a bill, and one tenth voids and moves. For
// 1,000,000 that is 900,000 sold lines on 25,000 bills, then 90,000 voids and 10,000 moves. At
// least 40 lines are needed for one whole bill; the recursive query gives its first row whatever
// the limit, so a bill count of 0 would still insert one.
void Venue::seed_order_history(int lines) {
    auto conn = server.db.conn();
    const int sold = lines / 10 * 9;
    const int bills = sold / 36;
    run(*conn, "BEGIN IMMEDIATE");
    const auto last_bill = run(*conn,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO orders (order_no, kind, label, status, business_day, opened_by, closed_at) "
        "SELECT ?2 + i, 'TAB', 'Tab ' || i, 'PAID', '2024-06-01', 1, '2024-06-02T01:00:00.000Z' FROM n",
        bills, last_number(*conn, "order", "orders", "order_no") + 1);
    // The bills go in by a single statement and get consecutive ids, so the first follows from the
    // last: ids ending at 25,000 after 25,000 bills start at 1.
    const auto first_bill = last_bill - bills + 1;
    // Integer division puts 36 lines on each bill: i = 0 to 35 go to the first, i = 36 starts the
    // second.
    run(*conn,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO order_items (order_id, name, quantity, unit_price, business_day, added_by, status) "
        "SELECT ?2 + i / 36, 'Item ' || (i % 150), 1 + i % 3, 25.0 + i % 15, '2024-06-01', 1, 'SERVED' FROM n",
        bills * 36, first_bill);
    // The rest: voids of one sold line in ten, and moves of others to the next bill.
    const int rest = lines - bills * 36;
    const int voids = rest * 9 / 10;
    // Each void takes one unit from a sold line, which has a quantity of at least 1, and points to
    // it through voids_item_id. Voids take ids ending in 3 and moves ids ending in 7, so no line
    // is both voided and moved.
    run(*conn,
        "INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
        "void_reason, approved_by, added_by) SELECT order_id, 'VOID', name, -1, unit_price, business_day, id, "
        "'spilt', 1, 1 FROM order_items WHERE kind = 'ITEM' AND id % 10 = 3 LIMIT ?1",
        voids);
    // The last bill is left out because a move names the bill with the next id as its target, and
    // the last one has no next.
    run(*conn,
        "INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
        "moved_to_order_id, added_by) SELECT order_id, 'MOVE', name, -1, unit_price, business_day, id, order_id + 1, "
        "1 FROM order_items WHERE kind = 'ITEM' AND id % 10 = 7 AND order_id < ?2 LIMIT ?1",
        rest - voids, last_bill);
    keep_counter(*conn, "order", "orders", "order_no");
    run(*conn, "COMMIT");
}

// Writes one closed day of paid counter bills, each with the same number of lines and one cash
// payment. Numbers continue from the last ones used, so it can be called for one day after another
// on the same venue. Both counts must be at least 1.
void Venue::seed_paid_night(const std::string& day, int bills, int lines_per_bill) {
    auto conn = server.db.conn();
    run(*conn, "BEGIN IMMEDIATE");
    const auto last_bill = run(*conn,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO orders (order_no, kind, label, covers, status, business_day, opened_by, closed_at) "
        "SELECT ?3 + i, 'COUNTER', '', 2, 'PAID', ?2, 1, ?2 || 'T23:00:00.000Z' FROM n",
        bills, day, last_number(*conn, "order", "orders", "order_no") + 1);
    // Lines and payments are tied to this night's bills by the id range from here to last_bill,
    // which keeps earlier nights out of it.
    const auto first_bill = last_bill - bills + 1;
    // Lines of the menu's items where the menu has them, at the three stations in turn.
    run(*conn,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO order_items (order_id, menu_item_id, name, station_id, quantity, unit_price, business_day, "
        "added_by, status) SELECT ?2 + i / ?3, (SELECT id FROM menu_items WHERE name = 'Item ' || (i % 150)), "
        "'Item ' || (i % 150), 1 + i % 3, 1 + i % 3, 25.0 + i % 15, ?4, 1, 'SERVED' FROM n",
        bills * lines_per_bill, first_bill, lines_per_bill, day);
    // Each payment is the sum of its bill's lines, so the bills are paid in full. The distance of
    // a bill's id from first_bill is added to the next free receipt number, which gives
    // consecutive receipts in the order of the bills.
    run(*conn,
        "INSERT INTO payments (receipt_no, order_id, method, amount, tendered, taken_by, business_day) "
        "SELECT ?4 + o.id - ?2, o.id, 'CASH', sum(i.quantity * i.unit_price), sum(i.quantity * i.unit_price), 1, ?1 "
        "FROM orders o JOIN order_items i ON i.order_id = o.id WHERE o.id BETWEEN ?2 AND ?3 GROUP BY o.id",
        day, first_bill, last_bill, last_number(*conn, "receipt", "payments", "receipt_no") + 1);
    keep_counter(*conn, "order", "orders", "order_no");
    keep_counter(*conn, "receipt", "payments", "receipt_no");
    run(*conn, "COMMIT");
}

// Builds a ledger of the given number of moves: 60 receipts of 10 lines make 600 deliveries, and
// sales fill the rest. A ledger of 1,000 thus has 400 sales. The count must be above 600, and the
// venue new, since items, suppliers and locations are referred to by fixed ids counted from 1.
void Venue::seed_stock_ledger(int moves) {
    auto conn = server.db.conn();
    constexpr int kItems = 200, kDays = 60, kLinesPerReceipt = 10;
    run(*conn, "BEGIN IMMEDIATE");
    run(*conn, "INSERT INTO stock_locations (name, kind) VALUES ('Terrace', 'BAR')");
    run(*conn, "INSERT INTO suppliers (name) VALUES ('Brewery'), ('Distiller'), ('Market')");
    run(*conn,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO stock_items (name, category, base_unit, cost, reorder_level, par_level) "
        "SELECT 'Stock ' || i, 'Group ' || (i % 8), 'bottle', 1 + i % 20, 10, 40 FROM n",
        kItems);
    // One receipt a day, from today back to 59 days ago, so a report over a shorter period reads
    // only part of them.
    run(*conn,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO goods_receipts (receipt_no, supplier_id, location_id, total_cost, received_by, business_day) "
        "SELECT ?2 + i, 1 + i % 3, 1, 500, 1, date('now', '-' || i || ' days') FROM n",
        kDays, last_number(*conn, "goods_receipt", "goods_receipts", "receipt_no") + 1);
    // Pairs every receipt with ten line numbers. The multiplier spreads the receipts over the
    // items, and the remainder by 190 leaves room for ten neighbouring ids within the 200: receipt
    // id 30 gives 210 % 190 = 20, so items 21 to 30.
    run(*conn,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, unit_cost, receipt_id, user_id, business_day) "
        "SELECT g.id * 7 % ?2 + (n.i % ?3) + 1, 1, 'RECEIVE', 24, 2, g.id, 1, g.business_day "
        "FROM goods_receipts g, n",
        kLinesPerReceipt, kItems - kLinesPerReceipt, kLinesPerReceipt);
    // Sales go round the items, the location ids 1 to 4 and the last 60 days by remainder, so
    // every item gets an almost equal share of the ledger.
    run(*conn,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
        "INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, unit_cost, user_id, business_day) "
        "SELECT 1 + i % ?2, 1 + i % 4, 'SALE', -1, 2, 1, date('now', '-' || (i % ?3) || ' days') FROM n",
        moves - kDays * kLinesPerReceipt, kItems, kDays);
    keep_counter(*conn, "goods_receipt", "goods_receipts", "receipt_no");
    run(*conn, "COMMIT");
}

// Returns the id of an open bill with 30 sold lines and 10 voids and moves, 40 in all. A second
// bill is made first because the moves need an existing order to point to.
std::int64_t Venue::seed_forty_line_bill() {
    auto conn = server.db.conn();
    run(*conn, "BEGIN IMMEDIATE");
    const auto other = run(*conn,
        "INSERT INTO orders (order_no, kind, label, business_day, opened_by) "
        "VALUES (?1, 'TAB', 'Friends', date('now'), 1)",
        last_number(*conn, "order", "orders", "order_no") + 1);
    // The counter has not moved yet, but last_number also looks at the table, where the row just
    // inserted is now the highest, so this bill gets the number after it.
    const auto bill = run(*conn,
        "INSERT INTO orders (order_no, kind, label, covers, business_day, opened_by, service_rate, tax_rate) "
        "VALUES (?1, 'TABLE', 'T1', 6, date('now'), 1, 10, 15)",
        last_number(*conn, "order", "orders", "order_no") + 1);
    // Keeps the ids of the sold lines, as the first ten are the ones the voids and moves take
    // from.
    std::vector<std::int64_t> sold;
    for (int i = 0; i < 30; ++i)
        sold.push_back(run(*conn,
            "INSERT INTO order_items (order_id, name, station_id, quantity, unit_price, modifiers, business_day, "
            "added_by) VALUES (?1, ?2, 1, 2, ?3, 'Extra ice', date('now'), 1)",
            bill, "Item " + std::to_string(i), 25.0 + i));
    // Six voids and four moves, each repeating the row it takes from.
    for (int i = 0; i < 10; ++i)
        run(*conn,
            "INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, business_day, "
            "voids_item_id, void_reason, approved_by, moved_to_order_id, added_by) SELECT order_id, ?2, name, "
            "station_id, -1, unit_price, business_day, id, ?3, ?4, ?5, 1 FROM order_items WHERE id = ?1",
            sold[i], i < 6 ? "VOID" : "MOVE", i < 6 ? "spilt" : "", i < 6 ? std::optional<std::int64_t>(1) : std::nullopt,
            i < 6 ? std::nullopt : std::optional(other));
    // Two payments make the bill partly paid. The receipt number is read again for each: after a
    // last receipt of 12 they become 13 and 14.
    for (double amount : {500.0, 250.0})
        run(*conn,
            "INSERT INTO payments (receipt_no, order_id, method, amount, business_day, taken_by) "
            "VALUES (?1, ?2, 'CASH', ?3, date('now'), 1)",
            last_number(*conn, "receipt", "payments", "receipt_no") + 1, bill, amount);
    keep_counter(*conn, "order", "orders", "order_no");
    keep_counter(*conn, "receipt", "payments", "receipt_no");
    run(*conn, "COMMIT");
    return bill;
}

// Writes the given number of open tickets over 150 orders, with three new lines each. Order and
// ticket numbers start at fixed values and the counters are left alone, so unlike the other
// seeding methods this one expects a venue with no orders above 20,000 and no tickets above
// 200,000. The count must be at least 1.
void Venue::seed_unbumped_tickets(int count) {
    auto conn = server.db.conn();
    const auto run = [&](const std::string& sql, const auto&... args) { return test::run_sql(*conn, sql, args...); };
    run("BEGIN IMMEDIATE");
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
        "INSERT INTO orders (order_no, kind, label, covers, business_day, opened_by) "
        "SELECT 20000 + i, 'TABLE', 'Table ' || (i % 60 + 1), 2, date('now'), 1 FROM n");
    // The tickets go round the 150 orders by id, counted from the lowest one just made. Their ages
    // are spread evenly over 36,000 seconds, oldest first: with a count of 50, ticket 1 is 49 *
    // 36000 / 50 = 35,280 seconds old and ticket 50 is made now.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO tickets (ticket_no, order_id, station_id, created_by, business_day, created_at) "
        "SELECT 200000 + i, (SELECT min(id) FROM orders WHERE order_no > 20000) + i % 150, 1 + i % 3, 1, date('now'), "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((?1 - i) * 36000 / ?1) || ' seconds') FROM n",
        count);
    // The cross join with k = 0 to 2 gives three lines to each ticket, so 7,000 tickets get 21,000
    // lines. The lines take the order and station of their ticket, so the three agree.
    run("WITH RECURSIVE l(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM l WHERE k < 2) "
        "INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, modifiers, status, "
        "business_day, added_by, ticket_id) "
        "SELECT t.order_id, 'ITEM', 'Item ' || l.k, t.station_id, 2, 30, 'cold', 'NEW', date('now'), 1, t.id "
        "FROM tickets t CROSS JOIN l WHERE t.ticket_no > 200000");
    run("COMMIT");
}

// Runs once per venue. Besides tonight's 500 tickets it writes 3,000 older, fully served ones, so
// a poll for tonight has to pick its tickets out of a larger table.
void Venue::seed_night_of_tickets() {
    if (tickets_seeded_) return;
    tickets_seeded_ = true;
    auto conn = server.db.conn();
    const auto run = [&](const std::string& sql, const auto&... args) { return test::run_sql(*conn, sql, args...); };
    constexpr int kEarlier = 3000, kTonight = 500;
    const char* statuses[] = {"SERVED", "SERVED", "SERVED", "SERVED", "READY", "PREPARING", "NEW"};
    run("BEGIN IMMEDIATE");
    const auto first_order_no = last_number(*conn, "order", "orders", "order_no") + 1;
    // Holds the last number used, not the next free one: tickets and void slips both raise it
    // before use and so share one run of numbers.
    auto ticket_no = last_number(*conn, "ticket", "tickets", "ticket_no");
    std::vector<std::int64_t> bills;
    for (int b = 0; b < 150; ++b)
        bills.push_back(run("INSERT INTO orders (order_no, kind, label, covers, business_day, opened_by) "
                            "VALUES (?1, 'TABLE', ?2, 2, date('now'), 1)",
                            first_order_no + b, "Table " + std::to_string(b % 60 + 1)));
    for (int t = 0; t < kEarlier + kTonight; ++t) {
        // Tonight's ages fall from 500 * 360 / 500 = 360 minutes for the first ticket to 0 for the
        // last, so later numbers are newer. The earlier ones go round two to nine days.
        const bool tonight = t >= kEarlier;
        // Earlier nights: two to nine days back; tonight: spread over the last six hours.
        const std::string age = tonight ? "-" + std::to_string((kEarlier + kTonight - t) * 360 / kTonight) + " minutes"
                                        : "-" + std::to_string(2 + t % 8) + " days";
        const auto order = bills[static_cast<std::size_t>(t) % bills.size()];
        const auto station = 1 + t % 3;
        const auto ticket = run("INSERT INTO tickets (ticket_no, order_id, station_id, created_by, business_day, "
                                "created_at) VALUES (?1, ?2, ?3, 1, date('now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?4))",
                                ++ticket_no, order, station, age);
        // In every seven of tonight's tickets four are served and one each is ready, being
        // prepared and new. All three lines of a ticket share its status.
        const std::string status = tonight ? statuses[t % 7] : "SERVED";
        for (int l = 0; l < 3; ++l) {
            const auto item = run(
                "INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, modifiers, status, "
                "business_day, added_by, ticket_id, started_at, ready_at, served_at) "
                "VALUES (?1, 'ITEM', ?2, ?3, 2, 30, 'cold', ?4, date('now'), 1, ?5, "
                "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?6), "
                "CASE WHEN ?4 IN ('READY', 'SERVED') THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?6) END, "
                "CASE WHEN ?4 = 'SERVED' THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?6) END)",
                order, "Item " + std::to_string(l), station, status, ticket, age);
            // Only the first line of every 25th ticket goes on to the void, which makes 140 slips,
            // 20 of them tonight. Slips of even t are acknowledged, so half of tonight's are still
            // waiting.
            if (t % 25 != 0 || l != 0) continue;
            // Now and then a line is partly voided, and the station gets a void slip.
            const auto slip = run("INSERT INTO tickets (ticket_no, order_id, station_id, kind, created_by, business_day, "
                                  "created_at, acknowledged_at) VALUES (?1, ?2, ?3, 'VOID', 1, date('now'), "
                                  "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?4), "
                                  "CASE WHEN ?5 % 2 = 0 THEN strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?4) END)",
                                  ++ticket_no, order, station, age, t);
            // Takes one of the two units sold, so the line stays on its ticket with one left. The
            // void is tied to the slip's ticket and points to the sold line by id.
            run("INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, voids_item_id, "
                "void_reason, approved_by, business_day, added_by, ticket_id) "
                "VALUES (?1, 'VOID', 'Item 0', ?2, -1, 30, ?3, 'spilt', 1, date('now'), 1, ?4)",
                order, station, item, slip);
        }
    }
    keep_counter(*conn, "order", "orders", "order_no");
    keep_counter(*conn, "ticket", "tickets", "ticket_no");
    run("COMMIT");
}

// The venue shared by the cases that need no seeded rows. It is built, with its server started and
// the Owner signed in, on the first call, and changes made by one case stay for the next.
Venue& venue() {
    static Venue v;
    return v;
}

}  // namespace tapfold::bench
