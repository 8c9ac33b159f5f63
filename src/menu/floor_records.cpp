/*
 * Reads areas, tables, open bills and bookings from the database into records, works out the
 * status of each table and turns the records into JSON. Bills and bookings are read apart from the
 * tables, keyed by table id, and apply_table_status joins them in memory. The remaining functions
 * are small lookups and the two updates of the needs-cleaning flag, which run on the caller's
 * connection and so inside its transaction, if it has one.
 */
#include "menu/floor_records.hpp"

#include <algorithm>

#include "bookings/booking_checks.hpp"
#include "core/json_null.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {
namespace {

// The reads follow the column order of the SELECT in read_areas; change the two together.
Result<Area> area_row(const db::Statement& st) {
    Area a;
    return db::RowReader(st).read(a.id).read(a.name).read(a.sort).read(a.active).read(a.bar_id).read(a.bar_name)
        .finish(a);
}

// The order here is that of the SELECT in read_tables. Status, bills and booking are not columns
// and keep their defaults until apply_table_status runs.
Result<DiningTable> table_row(const db::Statement& st) {
    DiningTable t;
    return db::RowReader(st).read(t.id).read(t.area_id).read(t.name).read(t.seats).read(t.shape).read(t.x).read(t.y)
        .read(t.waiter_id).read(t.waiter_name).read(t.needs_cleaning).read(t.active).finish(t);
}

Result<IdName> id_name_row(const db::Statement& st) {
    IdName n;
    return db::RowReader(st).read(n.id).read(n.name).finish(n);
}

// A row led by the id of the table it belongs to.
template <class T>
struct OnTable {
    // Kept beside the record because TableBill and TableBooking do not hold their table; it
    // becomes the map key when rows are grouped.
    std::int64_t table_id = 0;
    T value;
};

}  // namespace

std::string default_table_shape() { return "SQUARE"; }

std::string_view to_text(TableStatus s) {
    switch (s) {
        case TableStatus::BILL: return "BILL";
        case TableStatus::OCCUPIED: return "OCCUPIED";
        case TableStatus::CLEANING: return "CLEANING";
        case TableStatus::RESERVED: return "RESERVED";
        case TableStatus::FREE: return "FREE";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler that
    // checks enum switches can point out a status left without a text.
    return "FREE";
}

Json to_json(const Area& a) {
    Json j;
    j["id"] = a.id;
    j["name"] = a.name;
    j["barId"] = or_null(a.bar_id);
    j["barName"] = or_null(a.bar_name);
    j["sort"] = a.sort;
    j["active"] = a.active;
    return j;
}

// Total and balance are 0 unless the caller has filled them in, as load_floor_plan does.
Json to_json(const TableBill& b) {
    Json j;
    j["id"] = b.id;
    j["orderNo"] = b.order_no;
    j["covers"] = b.covers;
    j["openedBy"] = or_null(b.opened_by);
    j["openedAt"] = b.opened_at;
    j["billRequested"] = b.bill_requested;
    j["total"] = b.total;
    j["balance"] = b.balance;
    return j;
}

Json to_json(const TableBooking& b) {
    Json j;
    j["id"] = b.id;
    j["name"] = b.name;
    j["time"] = b.time;
    j["guests"] = b.guests;
    j["minSpend"] = b.min_spend;
    return j;
}

Json to_json(const DiningTable& t) {
    Json j;
    j["id"] = t.id;
    j["areaId"] = t.area_id;
    j["name"] = t.name;
    j["seats"] = t.seats;
    j["shape"] = t.shape;
    j["x"] = t.x;
    j["y"] = t.y;
    j["waiterId"] = or_null(t.waiter_id);
    j["waiterName"] = or_null(t.waiter_name);
    j["needsCleaning"] = t.needs_cleaning;
    j["active"] = t.active;
    j["status"] = to_text(t.status);
    j["bills"] = json_list(t.bills);
    // The key is present even without a booking, with null as its value.
    j["booking"] = t.booking ? to_json(*t.booking) : Json(nullptr);
    return j;
}

Json to_json(const IdName& n) {
    Json j;
    j["id"] = n.id;
    j["name"] = n.name;
    return j;
}

Json to_json(const FloorPlan& p) {
    Json j;
    j["areas"] = json_list(p.areas);
    j["tables"] = json_list(p.tables);
    j["staff"] = json_list(p.staff);
    return j;
}

Result<std::vector<Area>> read_areas(db::Connection& conn, bool include_inactive) {
    // A true ?1 makes the WHERE hold for all rows; a false one leaves active areas. The LEFT JOIN
    // keeps areas without a bar, whose bar name is then absent.
    return db::read_all<Area>(conn,
                              "SELECT a.id, a.name, a.sort, a.active, a.bar_id, l.name FROM areas a "
                              "LEFT JOIN stock_locations l ON l.id = a.bar_id "
                              "WHERE (?1 OR a.active = 1) ORDER BY a.sort, a.name",
                              area_row, include_inactive);
}

Result<std::vector<DiningTable>> read_tables(db::Connection& conn, bool include_inactive) {
    // The filter looks at the table's own active flag, not at that of its area. The LEFT JOIN
    // keeps tables that have no waiter.
    return db::read_all<DiningTable>(
        conn,
        "SELECT t.id, t.area_id, t.name, t.seats, t.shape, t.x, t.y, t.waiter_id, u.name, t.needs_cleaning, t.active "
        "FROM dining_tables t LEFT JOIN users u ON u.id = t.waiter_id "
        "WHERE (?1 OR t.active = 1) ORDER BY t.name",
        table_row, include_inactive);
}

Result<BillsByTable> read_open_table_bills(db::Connection& conn) {
    // Orders without a table are left out, as they have no key to be grouped under. A bill counts
    // as requested as soon as bill_requested_at holds a value.
    auto rows = db::read_all<OnTable<TableBill>>(
        conn,
        "SELECT o.table_id, o.id, o.order_no, o.covers, u.name, o.opened_at, o.bill_requested_at IS NOT NULL "
        "FROM orders o LEFT JOIN users u ON u.id = o.opened_by "
        "WHERE o.status = 'OPEN' AND o.table_id IS NOT NULL ORDER BY o.id",
        [](const db::Statement& st) {
            OnTable<TableBill> r;
            // A reference into r, so the chain below fills the table id and the bill of the same
            // record.
            auto& b = r.value;
            return db::RowReader(st).read(r.table_id).read(b.id).read(b.order_no).read(b.covers).read(b.opened_by)
                .read(b.opened_at).read(b.bill_requested).finish(r);
        });
    if (!rows) return fail(rows.error());
    BillsByTable grouped;
    // Rows arrive by bill id and are appended in turn, which gives each group its order.
    for (auto& r : *rows) grouped[r.table_id].push_back(std::move(r.value));
    return grouped;
}

Result<BookingByTable> read_table_bookings(db::Connection& conn, std::string_view day) {
    // The earliest booking of each table comes first: by the time's value, never its text.
    static const std::string sql =
        "SELECT table_id, id, name, res_time, guests, min_spend FROM reservations "
        "WHERE res_date = ?1 AND status = 'BOOKED' AND table_id IS NOT NULL ORDER BY " +
        time_order_sql("res_time") + ", id";
    auto rows = db::read_all<OnTable<TableBooking>>(
        conn, sql,
        [](const db::Statement& st) {
            OnTable<TableBooking> r;
            auto& b = r.value;
            return db::RowReader(st).read(r.table_id).read(b.id).read(b.name).read(b.time).read(b.guests)
                .read(b.min_spend).finish(r);
        },
        day);
    if (!rows) return fail(rows.error());
    BookingByTable first;
    // try_emplace leaves an existing entry alone, so the first row of a table stays. With bookings
    // at "9:30" and "19:00" the first is kept, where sorting by text would have put "19:00" ahead.
    for (auto& r : *rows) first.try_emplace(r.table_id, std::move(r.value));
    return first;
}

Result<std::vector<IdName>> read_id_names(db::Connection& conn, std::string_view sql) {
    return db::read_all<IdName>(conn, sql, id_name_row);
}

// Takes both maps by value, so the groups can be moved into the tables; a caller that needs its
// maps afterwards must pass copies.
void apply_table_status(std::vector<DiningTable>& tables, BillsByTable bills, BookingByTable bookings) {
    for (auto& t : tables) {
        // Clears what an earlier call left behind, so a table without a group now does not keep
        // old bills or an old booking.
        t.bills.clear();
        t.booking.reset();
        if (auto it = bills.find(t.id); it != bills.end()) {
            t.bills = std::move(it->second);
            bills.erase(it);
        }
        if (auto it = bookings.find(t.id); it != bookings.end()) {
            t.booking = std::move(it->second);
            bookings.erase(it);
        }
        // One bill is enough: with two open bills and one of them requested, the table shows BILL.
        // The needs-cleaning flag and the booking stay in the record even when a higher status
        // hides them.
        const bool asked = std::any_of(t.bills.begin(), t.bills.end(), [](const TableBill& b) { return b.bill_requested; });
        if (asked) t.status = TableStatus::BILL;
        else if (!t.bills.empty()) t.status = TableStatus::OCCUPIED;
        else if (t.needs_cleaning) t.status = TableStatus::CLEANING;
        else if (t.booking) t.status = TableStatus::RESERVED;
        else t.status = TableStatus::FREE;
    }
}

// Finds inactive tables too, so they can still be cleaned or have their bills moved away; the
// target of a move goes through active_table_name instead.
Result<std::optional<std::string>> table_name(db::Connection& conn, std::int64_t table_id) {
    return db::read_first_text(conn, "SELECT name FROM dining_tables WHERE id = ?1", table_id);
}

Result<std::optional<std::string>> active_table_name(db::Connection& conn, std::int64_t table_id) {
    return db::read_first_text(conn, "SELECT name FROM dining_tables WHERE id = ?1 AND active = 1", table_id);
}

// Accepts a bar that is no longer active, unlike active_bar_exists.
Result<bool> bar_location_exists(db::Connection& conn, std::int64_t id) {
    return db::read_exists(conn, "SELECT EXISTS(SELECT 1 FROM stock_locations WHERE id = ?1 AND kind = 'BAR')", id);
}

Result<bool> active_bar_exists(db::Connection& conn, std::int64_t id) {
    return db::read_exists(
        conn, "SELECT EXISTS(SELECT 1 FROM stock_locations WHERE id = ?1 AND kind = 'BAR' AND active = 1)", id);
}

Result<std::optional<std::int64_t>> active_area_bar_of_table(db::Connection& conn, std::int64_t table_id) {
    // Inner joins give no row, and so no value, when the table is unknown or its area has no bar.
    return db::read_first_int(conn,
                              "SELECT l.id FROM dining_tables t JOIN areas a ON a.id = t.area_id "
                              "JOIN stock_locations l ON l.id = a.bar_id WHERE t.id = ?1 AND l.active = 1",
                              table_id);
}

Result<std::int64_t> open_bills_in_area(db::Connection& conn, std::int64_t area_id) {
    // Counts through the table's present area, including bills at inactive tables.
    return db::read_count(conn,
                          "SELECT count(*) FROM orders o JOIN dining_tables t ON t.id = o.table_id "
                          "WHERE t.area_id = ?1 AND o.status = 'OPEN'",
                          area_id);
}

Result<std::int64_t> open_bills_at_table(db::Connection& conn, std::int64_t table_id) {
    return db::read_count(conn, "SELECT count(*) FROM orders WHERE table_id = ?1 AND status = 'OPEN'", table_id);
}

Result<bool> area_exists(db::Connection& conn, std::int64_t area_id) {
    // count(*) returns a row even when nothing matches, so an unknown area shows up as 0, not as
    // an empty result.
    return db::read_exists(conn, "SELECT count(*) FROM areas WHERE id = ?1", area_id);
}

Result<bool> waiter_may_serve(db::Connection& conn, std::int64_t user_id) {
    // The same condition as kFloorStaffSql, so staff offered on the plan pass this check; keep the
    // two in step.
    return db::read_exists(conn, "SELECT count(*) FROM users WHERE id = ?1 AND active = 1 AND role <> 'KITCHEN'",
                           user_id);
}

Result<void> mark_table_for_cleaning_if_empty(db::Connection& conn, std::int64_t table_id) {
    // The check for open bills is part of the UPDATE itself. When one remains, no row changes and
    // the call still succeeds.
    TRY(conn.execute("UPDATE dining_tables SET needs_cleaning = 1 WHERE id = ?1 AND NOT EXISTS "
                     "(SELECT 1 FROM orders WHERE table_id = ?1 AND status = 'OPEN')",
                     table_id));
    return {};
}

Result<void> mark_table_clean(db::Connection& conn, std::int64_t table_id) {
    // An unknown id changes nothing and is not an error, so callers that must answer 404 look the
    // table up first.
    TRY(conn.execute("UPDATE dining_tables SET needs_cleaning = 0 WHERE id = ?1", table_id));
    return {};
}

}  // namespace tapfold::server::api
