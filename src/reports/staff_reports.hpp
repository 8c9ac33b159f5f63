#pragma once
// The managers' reports on people and loose ends: each person's bills, guests, sales, voids,
// discounts and money taken over a range of days; every void and discount of the range; and
// the bills still open that owe money, with how many nights they have run. Read only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "reports/report_range.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct WaiterRow {
    std::string name;  // "?" for bills and rows that carry no person
    std::int64_t bills = 0;
    std::int64_t guests = 0;
    double sales = 0;
    double average_bill = 0;
    std::int64_t voids = 0;
    double voids_amount = 0;
    std::int64_t discounts = 0;
    double discounts_amount = 0;
    double taken = 0;
};

struct WaitersReport {
    std::string from, to;
    std::vector<WaiterRow> waiters;  // most sales first
};
Json to_json(const WaiterRow& r);
Json to_json(const WaitersReport& r);

struct VoidRow {
    std::string day, at;
    std::int64_t order_no = 0;
    std::string item;
    std::int64_t quantity = 0;
    double amount = 0;
    std::string reason;
    std::optional<std::string> asked_by, approved_by;
};

struct DiscountRow {
    std::string day;
    std::int64_t order_no = 0;
    double amount = 0;
    std::string reason;
    std::optional<std::string> approved_by, waiter;
};

struct VoidsReport {
    std::string from, to;
    std::vector<VoidRow> voids;
    double voids_total = 0;
    std::vector<DiscountRow> discounts;
    double discounts_total = 0;
};
Json to_json(const VoidRow& r);
Json to_json(const DiscountRow& r);
Json to_json(const VoidsReport& r);

struct OpenTabRow {
    std::int64_t id = 0, order_no = 0;
    std::string kind, label, opened_at;
    std::optional<std::string> opened_by;
    std::string business_day;
    std::int64_t nights = 0;
    double total = 0, paid = 0, balance = 0;
};

struct OpenTabsReport {
    std::vector<OpenTabRow> tabs;  // longest open first
    double owed = 0;
};
Json to_json(const OpenTabRow& r);
Json to_json(const OpenTabsReport& r);

Result<WaitersReport> waiters_report(db::Connection& c, const ReportDays& days);
Result<VoidsReport> voids_report(db::Connection& c, const ReportDays& days);
// Every OPEN bill of any kind and day that still owes more than nothing.
Result<OpenTabsReport> open_tabs_report(db::Connection& c);

// GET /api/reports/waiters, /api/reports/voids and /api/reports/open-tabs
Result<Json> get_reports_waiters(ServerState& state, const DateRange& range);
Result<Json> get_reports_voids(ServerState& state, const DateRange& range);
Result<Json> get_reports_open_tabs(ServerState& state);

}  // namespace tapfold::server::api
