#pragma once
// The floor plan's request records, the rows of areas, tables, open bills and bookings
// read into records, and the status each table shows on the plan.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// ---- Request records (defaults equal the column defaults) ----

// The shape of a table whose body leaves it out.
std::string default_table_shape();

struct AreaInput {
    std::string name;
    std::int64_t sort = 0;
    std::optional<std::int64_t> bar_id;  // a BAR stock location
    bool active = true;                  // used only when changing an area
    static constexpr std::string_view record_name = "AreaInput";
    static constexpr auto fields = std::tuple{
        field("name", &AreaInput::name),
        field("sort", &AreaInput::sort, or_default),
        field("barId", &AreaInput::bar_id),
        field("active", &AreaInput::active, or_default),
    };
};

struct TableInput {
    std::int64_t area_id = 0;
    std::string name;
    std::int64_t seats = 4;
    std::string shape = default_table_shape();  // SQUARE, ROUND or LONG
    double x = 10.0;                            // percent of the plan's width
    double y = 10.0;                            // percent of the plan's height
    std::optional<std::int64_t> waiter_id;
    bool active = true;  // used only when changing a table
    static constexpr std::string_view record_name = "TableInput";
    static constexpr auto fields = std::tuple{
        field("areaId", &TableInput::area_id),
        field("name", &TableInput::name),
        field("seats", &TableInput::seats, or_default),
        field("shape", &TableInput::shape, or_default),
        field("x", &TableInput::x, or_default),
        field("y", &TableInput::y, or_default),
        field("waiterId", &TableInput::waiter_id),
        field("active", &TableInput::active, or_default),
    };
};

struct PositionInput {
    double x = 0;
    double y = 0;
    static constexpr std::string_view record_name = "PositionInput";
    static constexpr auto fields = std::tuple{field("x", &PositionInput::x), field("y", &PositionInput::y)};
};

struct MoveTableInput {
    std::int64_t to_table_id = 0;
    std::optional<std::string> client_ref;  // a resend moves nothing and answers the plan
    static constexpr std::string_view record_name = "MoveTableInput";
    static constexpr auto fields =
        std::tuple{field("toTableId", &MoveTableInput::to_table_id), field("clientRef", &MoveTableInput::client_ref)};
};

// The query of GET /api/floor; `all` (exactly true or false) lists inactive areas and tables
// as well.
struct FloorQuery {
    bool all = false;
    static constexpr bool in_query = true;
    static constexpr auto fields = std::tuple{field("all", &FloorQuery::all, or_default)};
};

// ---- Rows ----

enum class TableStatus { BILL, OCCUPIED, CLEANING, RESERVED, FREE };
std::string_view to_text(TableStatus s);

struct Area {
    std::int64_t id = 0;
    std::string name;
    std::int64_t sort = 0;
    bool active = true;
    std::optional<std::int64_t> bar_id;
    std::optional<std::string> bar_name;  // absent when the area has no bar
};

struct TableBill {
    std::int64_t id = 0;
    std::int64_t order_no = 0;
    std::int64_t covers = 0;
    std::optional<std::string> opened_by;
    std::string opened_at;
    bool bill_requested = false;
    double total = 0;    // filled from the bill arithmetic, not a column
    double balance = 0;  // likewise
};

struct TableBooking {
    std::int64_t id = 0;
    std::string name;
    std::string time;
    std::int64_t guests = 0;
    double min_spend = 0;
};

struct DiningTable {
    std::int64_t id = 0;
    std::int64_t area_id = 0;
    std::string name;
    std::int64_t seats = 0;
    std::string shape;
    double x = 0;
    double y = 0;
    std::optional<std::int64_t> waiter_id;
    std::optional<std::string> waiter_name;
    bool needs_cleaning = false;
    bool active = true;
    TableStatus status = TableStatus::FREE;
    std::vector<TableBill> bills;
    std::optional<TableBooking> booking;
};

struct IdName {
    std::int64_t id = 0;
    std::string name;
};

struct FloorPlan {
    std::vector<Area> areas;
    std::vector<DiningTable> tables;
    std::vector<IdName> staff;
};

Json to_json(const Area& a);
Json to_json(const TableBill& b);
Json to_json(const TableBooking& b);
Json to_json(const DiningTable& t);
Json to_json(const IdName& n);
Json to_json(const FloorPlan& p);

// Open bills on tables, grouped by table id, each group in bill id order.
using BillsByTable = std::map<std::int64_t, std::vector<TableBill>>;
// The first booking of each table.
using BookingByTable = std::map<std::int64_t, TableBooking>;

Result<std::vector<Area>> read_areas(db::Connection& conn, bool include_inactive);
Result<std::vector<DiningTable>> read_tables(db::Connection& conn, bool include_inactive);
Result<BillsByTable> read_open_table_bills(db::Connection& conn);
// The BOOKED reservations of `day` that name a table; each table keeps its first by time,
// then id (an empty time comes first).
Result<BookingByTable> read_table_bookings(db::Connection& conn, std::string_view day);
// Any two-column query of an id and a name, for example the floor's staff list.
Result<std::vector<IdName>> read_id_names(db::Connection& conn, std::string_view sql);
// Active staff who may look after a table: everyone but KITCHEN, by name.
inline constexpr std::string_view kFloorStaffSql =
    "SELECT id, name FROM users WHERE active = 1 AND role <> 'KITCHEN' ORDER BY name";

// Gives each table its bills, its booking and its status (BILL over OCCUPIED over CLEANING
// over RESERVED over FREE). Groups whose table is not in the list are dropped.
void apply_table_status(std::vector<DiningTable>& tables, BillsByTable bills, BookingByTable bookings);

// ---- Single-value lookups ----

// A table's name; none when no such table (or, for the active one, no such active table).
Result<std::optional<std::string>> table_name(db::Connection& conn, std::int64_t table_id);
Result<std::optional<std::string>> active_table_name(db::Connection& conn, std::int64_t table_id);
Result<bool> bar_location_exists(db::Connection& conn, std::int64_t id);
// A BAR stock location that is in use.
Result<bool> active_bar_exists(db::Connection& conn, std::int64_t id);
// The bar of the table's area, when the area has one and that stock location is active.
Result<std::optional<std::int64_t>> active_area_bar_of_table(db::Connection& conn, std::int64_t table_id);
Result<std::int64_t> open_bills_in_area(db::Connection& conn, std::int64_t area_id);
Result<std::int64_t> open_bills_at_table(db::Connection& conn, std::int64_t table_id);
Result<bool> area_exists(db::Connection& conn, std::int64_t area_id);
// An active user other than KITCHEN.
Result<bool> waiter_may_serve(db::Connection& conn, std::int64_t user_id);

// ---- The needs-cleaning flag ----

// Raised once the last open bill has left the table; a table with another open bill is left
// as it is. Run it after the bill's own change, in the same transaction.
Result<void> mark_table_for_cleaning_if_empty(db::Connection& conn, std::int64_t table_id);
// Cleared when a bill sits down at the table or the table is cleaned.
Result<void> mark_table_clean(db::Connection& conn, std::int64_t table_id);

}  // namespace tapfold::server::api
