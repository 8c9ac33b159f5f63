#pragma once
// Every figure of one business day, as the day report shows it and the Z report freezes it.
// Written only as JSON, every member always present, in the order declared here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "close/day_status.hpp"
#include "close/door.hpp"
#include "core/http.hpp"
#include "db/connection.hpp"
#include "drawers/shift_record.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// Money per method, per person and method, per station or per item: a count and leones.
struct TakingsLine {
    std::string label;
    std::int64_t count = 0;
    double amount = 0;
};

// Money taken is grouped under this label: dollars form one CASH_USD line (valued in leones),
// everything else keeps its method.
inline constexpr std::string_view kMethodLabelSql = "CASE WHEN currency = 'USD' THEN 'CASH_USD' ELSE method END";

// Runs a SELECT of (label, count, amount) with the business day as ?1 and, when given, a user
// id as ?2; the lines in the statement's order, each amount rounded to cents.
Result<std::vector<TakingsLine>> takings_lines(db::Connection& c, std::string_view sql, std::string_view day);
Result<std::vector<TakingsLine>> takings_lines(db::Connection& c, std::string_view sql, std::string_view day,
                                               std::int64_t user_id);
// One such row, read the same way.
Result<TakingsLine> read_takings_line(const db::Statement& st);
// The sum of the lines' amounts, rounded to cents.
double total_of(const std::vector<TakingsLine>& lines);

struct SalesTotals {
    std::int64_t orders = 0;
    std::int64_t covers = 0;
    double subtotal = 0, discount = 0, service = 0, tax = 0, total = 0;
};

struct WaiterDay {
    std::string name;
    std::int64_t orders = 0;
    double total = 0;
    std::int64_t open_bills = 0;
    double open_owed = 0;
    double taken = 0;
};

struct VoidLine {
    std::int64_t order_id = 0, order_no = 0;
    std::string name;
    std::int64_t quantity = 0;
    double amount = 0;
    std::string reason;
    std::optional<std::string> approved_by, by;
    std::string at;
};

struct DiscountLine {
    std::int64_t order_id = 0, order_no = 0;
    double amount = 0;
    std::string reason;
    std::optional<std::string> approved_by;
};

struct VoidedPaymentLine {
    std::int64_t order_id = 0, order_no = 0, receipt_no = 0;
    std::string method;
    double amount = 0;
    std::string reason;
    std::optional<std::string> voided_by;
};

struct OpenTab {
    std::int64_t id = 0, order_no = 0;
    std::string label;
    std::string opened_at;
    std::optional<std::string> opened_by;
    double balance = 0;
};

struct BarDay {
    std::string bar;
    std::int64_t orders = 0;
    double sales = 0, takings = 0, stock_variance = 0;
};

struct DoorSummary {
    std::int64_t people = 0, paid_people = 0, free_people = 0;
    double takings = 0;
    std::vector<DoorTakingsLine> by_method;
};

struct UsdSummary {
    std::optional<double> rate;
    double usd_cash = 0;
    double le_value = 0;
};

struct DaySummary {
    std::string day;
    std::vector<TakingsLine> takings;
    double takings_total = 0;
    std::vector<TakingsLine> takings_by_staff;
    SalesTotals sales;
    std::vector<WaiterDay> by_waiter;
    std::vector<TakingsLine> by_station;
    std::vector<TakingsLine> top_items;
    std::int64_t still_open = 0;
    double still_owed = 0;
    std::vector<VoidLine> voids;
    double voids_total = 0;
    std::vector<DiscountLine> discounts;
    double discounts_total = 0;
    std::vector<VoidedPaymentLine> voided_payments;
    std::vector<Shift> shifts;
    std::vector<OpenTab> open_tabs;
    double open_tabs_owed = 0;
    std::optional<DayClose> closed;
    std::vector<BarDay> by_bar;
    DoorSummary door;
    std::vector<TakingsLine> deposits_taken;
    double deposits_taken_total = 0;
    double deposits_used_total = 0;
    std::optional<UsdSummary> usd;
    double stock_variance = 0;
    std::int64_t stock_counts = 0;
};

Json to_json(const TakingsLine& l);
Json to_json(const WaiterDay& w);
Json to_json(const VoidLine& v);
Json to_json(const DiscountLine& d);
Json to_json(const VoidedPaymentLine& p);
Json to_json(const OpenTab& t);
Json to_json(const BarDay& b);
Json to_json(const DaySummary& s);

}  // namespace tapfold::server::api
