/*
 * Reads label, count and amount rows into takings lines and turns the finished day figures into
 * JSON. Both takings_lines overloads pass each row through read_takings_line, so amounts are
 * already in whole cents when total_of adds them. The to_json for DaySummary assembles the whole
 * object from the per-record converters; it copies totals as they were filled in and works none
 * out from the lists beside them.
 */
#include "close/day_summary_record.hpp"

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {
namespace {

// Nothing is checked or rounded here: subtotal, discount, service, tax and total go out exactly as
// given.
Json sales_json(const SalesTotals& s) {
    Json j;
    j["orders"] = s.orders;
    j["covers"] = s.covers;
    j["subtotal"] = s.subtotal;
    j["discount"] = s.discount;
    j["service"] = s.service;
    j["tax"] = s.tax;
    j["total"] = s.total;
    return j;
}

Json door_json(const DoorSummary& d) {
    Json j;
    j["people"] = d.people;
    j["paidPeople"] = d.paid_people;
    j["freePeople"] = d.free_people;
    j["takings"] = d.takings;
    j["byMethod"] = json_list(d.by_method);
    return j;
}

// No summary at all gives null for the whole object, while a summary without a rate still gives an
// object whose "rate" is null. A reader of the JSON has to handle both.
Json usd_json(const std::optional<UsdSummary>& u) {
    if (!u) return nullptr;
    Json j;
    j["rate"] = or_null(u->rate);
    j["usdCash"] = u->usd_cash;
    j["leValue"] = u->le_value;
    return j;
}

}  // namespace

// Columns are read by position, so a statement used with takings_lines must select label, count
// and amount in that order.
Result<TakingsLine> read_takings_line(const db::Statement& st) {
    TakingsLine l;
    TRY(db::RowReader(st).read(l.label).read(l.count).read(l.amount).finish());
    l.amount = round_cents(l.amount);
    return l;
}

Result<std::vector<TakingsLine>> takings_lines(db::Connection& c, std::string_view sql, std::string_view day) {
    return db::read_all<TakingsLine>(c, sql, read_takings_line, day);
}

Result<std::vector<TakingsLine>> takings_lines(db::Connection& c, std::string_view sql, std::string_view day,
                                               std::int64_t user_id) {
    return db::read_all<TakingsLine>(c, sql, read_takings_line, day, user_id);
}

double total_of(const std::vector<TakingsLine>& lines) {
    double sum = 0;
    for (const auto& l : lines) sum += l.amount;
    return round_cents(sum);
}

Json to_json(const TakingsLine& l) {
    Json j;
    j["label"] = l.label;
    j["count"] = l.count;
    j["amount"] = l.amount;
    return j;
}

Json to_json(const WaiterDay& w) {
    Json j;
    j["name"] = w.name;
    j["orders"] = w.orders;
    j["total"] = w.total;
    j["openBills"] = w.open_bills;
    j["openOwed"] = w.open_owed;
    j["taken"] = w.taken;
    return j;
}

Json to_json(const VoidLine& v) {
    Json j;
    j["orderId"] = v.order_id;
    j["orderNo"] = v.order_no;
    j["name"] = v.name;
    j["quantity"] = v.quantity;
    j["amount"] = v.amount;
    j["reason"] = v.reason;
    j["approvedBy"] = or_null(v.approved_by);
    j["by"] = or_null(v.by);
    j["at"] = v.at;
    return j;
}

Json to_json(const DiscountLine& d) {
    Json j;
    j["orderId"] = d.order_id;
    j["orderNo"] = d.order_no;
    j["amount"] = d.amount;
    j["reason"] = d.reason;
    j["approvedBy"] = or_null(d.approved_by);
    return j;
}

Json to_json(const VoidedPaymentLine& p) {
    Json j;
    j["orderId"] = p.order_id;
    j["orderNo"] = p.order_no;
    j["receiptNo"] = p.receipt_no;
    j["method"] = p.method;
    j["amount"] = p.amount;
    j["reason"] = p.reason;
    j["voidedBy"] = or_null(p.voided_by);
    return j;
}

Json to_json(const OpenTab& t) {
    Json j;
    j["id"] = t.id;
    j["orderNo"] = t.order_no;
    j["label"] = t.label;
    j["openedAt"] = t.opened_at;
    j["openedBy"] = or_null(t.opened_by);
    j["balance"] = t.balance;
    return j;
}

Json to_json(const BarDay& b) {
    Json j;
    j["bar"] = b.bar;
    j["orders"] = b.orders;
    j["sales"] = b.sales;
    j["takings"] = b.takings;
    j["stockVariance"] = b.stock_variance;
    return j;
}

// A new member of DaySummary needs its own line here, at the same place as in the struct, or it is
// missing from the report.
Json to_json(const DaySummary& s) {
    Json j;
    j["day"] = s.day;
    j["takings"] = json_list(s.takings);
    j["takingsTotal"] = s.takings_total;
    j["takingsByStaff"] = json_list(s.takings_by_staff);
    j["sales"] = sales_json(s.sales);
    j["byWaiter"] = json_list(s.by_waiter);
    j["byStation"] = json_list(s.by_station);
    j["topItems"] = json_list(s.top_items);
    j["stillOpen"] = s.still_open;
    j["stillOwed"] = s.still_owed;
    j["voids"] = json_list(s.voids);
    j["voidsTotal"] = s.voids_total;
    j["discounts"] = json_list(s.discounts);
    j["discountsTotal"] = s.discounts_total;
    j["voidedPayments"] = json_list(s.voided_payments);
    j["shifts"] = json_list(s.shifts);
    j["openTabs"] = json_list(s.open_tabs);
    j["openTabsOwed"] = s.open_tabs_owed;
    // Null when the summary carries no close record; the key itself is still written.
    j["closed"] = s.closed ? to_json(*s.closed) : Json(nullptr);
    j["byBar"] = json_list(s.by_bar);
    j["door"] = door_json(s.door);
    j["depositsTaken"] = json_list(s.deposits_taken);
    j["depositsTakenTotal"] = s.deposits_taken_total;
    j["depositsUsedTotal"] = s.deposits_used_total;
    j["usd"] = usd_json(s.usd);
    j["stockVariance"] = s.stock_variance;
    j["stockCounts"] = s.stock_counts;
    return j;
}

}  // namespace tapfold::server::api
