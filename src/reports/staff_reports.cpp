/*
 * Builds three reports from the bills, their lines and the drawer money: a table per person, the
 * voids and discounts, and the open bills that still owe. Bill totals come from bill_totals,
 * called once per bill, while voids and money taken are summed per person in SQL. The table per
 * person is filled in three passes over one shared map, and its amounts are rounded only when all
 * three are done. The open bills take no range; their age in nights is counted back from today's
 * business day.
 */
#include "reports/staff_reports.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "clock.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "orders/bill_totals.hpp"

namespace tapfold::server::api {
namespace {

// A person's name that may be missing and a count and sum of theirs.
struct PersonSum {
    // Empty when the row carries no user or the user can't be found; entry then files it under
    // kNoPerson.
    std::optional<std::string> name;
    std::int64_t count = 0;
    double sum = 0;
};

using WaiterTable = std::map<std::string, WaiterRow, std::less<>>;

// Finds or makes a person's row. The key is the name, the one thing the three passes have in
// common, so groups that SQL keeps apart by user id add up here when their names are equal.
WaiterRow& entry(WaiterTable& table, const std::optional<std::string>& name) {
    const std::string key = name ? *name : std::string(kNoPerson);
    // The reference stays good while further names are added, because a map doesn't move its
    // entries.
    auto& row = table[key];
    row.name = key;
    return row;
}

// Credits a paid bill to the person who opened it, whoever took the money.
Result<void> add_paid_bills(db::Connection& c, const ReportDays& days, WaiterTable& table) {
    struct Bill {
        std::int64_t id = 0, covers = 0;
        std::optional<std::string> waiter;
        double discount_amount = 0;
    };
    // All bills are read into memory first, so bill_totals runs its own queries on the connection
    // after this one is done.
    const auto bills = TRY(db::read_all<Bill>(
        c,
        "SELECT o.id, o.covers, u.name, o.discount_amount FROM orders o LEFT JOIN users u ON u.id = o.opened_by "
        "WHERE o.status = 'PAID' AND o.business_day BETWEEN ?1 AND ?2",
        [](const db::Statement& st) -> Result<Bill> {
            Bill b;
            return db::RowReader(st).read(b.id).read(b.covers).read(b.waiter).read(b.discount_amount).finish(b);
        },
        days.from, days.to));
    for (const auto& b : bills) {
        const auto totals = TRY(bill_totals(c, b.id));
        auto& row = entry(table, b.waiter);
        row.bills += 1;
        row.guests += b.covers;
        row.sales += totals.total;
        // The discount as given, not as cut down to the subtotal.
        if (b.discount_amount > 0) {
            row.discounts += 1;
            row.discounts_amount += b.discount_amount;
        }
    }
    return {};
}

// The query must select name, count and sum in that order and take the range as ?1 and ?2.
Result<std::vector<PersonSum>> person_sums(db::Connection& c, std::string_view sql, const ReportDays& days) {
    return db::read_all<PersonSum>(
        c, sql,
        [](const db::Statement& st) -> Result<PersonSum> {
            PersonSum p;
            return db::RowReader(st).read(p.name).read(p.count).read(p.sum).finish(p);
        },
        days.from, days.to);
}

// The night a bill began: the business day of the local time it was opened, else its stored
// business day, else today.
Day start_night(const OpenTabRow& t, CutOff cutoff, Day today) {
    // The opening time wins over the stored business day whenever it can be parsed; the cut-off
    // settles which business day that local time falls in.
    if (const auto opened = clock::parse_rfc3339(t.opened_at)) return business_day_of(clock::to_local(*opened), cutoff);
    if (const auto stored = parse_date(trim_unicode(t.business_day))) return *stored;
    // With neither date readable, the bill counts as begun today, which gives it 0 nights.
    return today;
}

}  // namespace

Json to_json(const WaiterRow& w) {
    Json j;
    j["name"] = w.name;
    j["bills"] = w.bills;
    j["guests"] = w.guests;
    j["sales"] = w.sales;
    j["averageBill"] = w.average_bill;
    j["voids"] = w.voids;
    j["voidsAmount"] = w.voids_amount;
    j["discounts"] = w.discounts;
    j["discountsAmount"] = w.discounts_amount;
    j["taken"] = w.taken;
    return j;
}

Json to_json(const VoidRow& v) {
    Json j;
    j["day"] = v.day;
    j["at"] = v.at;
    j["orderNo"] = v.order_no;
    j["item"] = v.item;
    j["quantity"] = v.quantity;
    j["amount"] = v.amount;
    j["reason"] = v.reason;
    j["askedBy"] = or_null(v.asked_by);
    j["approvedBy"] = or_null(v.approved_by);
    return j;
}

Json to_json(const DiscountRow& d) {
    Json j;
    j["day"] = d.day;
    j["orderNo"] = d.order_no;
    j["amount"] = d.amount;
    j["reason"] = d.reason;
    j["approvedBy"] = or_null(d.approved_by);
    j["waiter"] = or_null(d.waiter);
    return j;
}

Json to_json(const OpenTabRow& t) {
    Json j;
    j["id"] = t.id;
    j["orderNo"] = t.order_no;
    j["kind"] = t.kind;
    j["label"] = t.label;
    j["openedAt"] = t.opened_at;
    j["openedBy"] = or_null(t.opened_by);
    j["businessDay"] = t.business_day;
    j["nights"] = t.nights;
    j["total"] = t.total;
    j["paid"] = t.paid;
    j["balance"] = t.balance;
    return j;
}

Json to_json(const WaitersReport& r) {
    Json j;
    j["from"] = r.from;
    j["to"] = r.to;
    j["waiters"] = json_list(r.waiters);
    return j;
}

Json to_json(const VoidsReport& r) {
    Json j;
    j["from"] = r.from;
    j["to"] = r.to;
    j["voids"] = json_list(r.voids);
    j["voidsTotal"] = r.voids_total;
    j["discounts"] = json_list(r.discounts);
    j["discountsTotal"] = r.discounts_total;
    return j;
}

Json to_json(const OpenTabsReport& r) {
    Json j;
    j["tabs"] = json_list(r.tabs);
    j["owed"] = r.owed;
    return j;
}

// A person gets a row as soon as one of the three passes finds them, so someone who took money but
// opened no bill is listed with 0 bills.
Result<WaitersReport> waiters_report(db::Connection& c, const ReportDays& days) {
    WaiterTable table;
    TRY(add_paid_bills(c, days, table));
    // Voids by who asked for them, on bills of any state.
    for (const auto& p : TRY(person_sums(c,
                                         "SELECT u.name, count(*), -SUM(i.quantity * i.unit_price) FROM order_items i "
                                         "LEFT JOIN users u ON u.id = i.added_by WHERE i.kind = 'VOID' "
                                         "AND i.business_day BETWEEN ?1 AND ?2 GROUP BY i.added_by",
                                         days))) {
        // The query has already flipped the sign: a void line of -2 at 4.50 adds 9.00 here.
        auto& row = entry(table, p.name);
        row.voids += p.count;
        row.voids_amount += p.sum;
    }
    // Goes by who took the money and by the money row's own business day, leaving out voided
    // takings. The bills it paid may have been opened by someone else.
    for (const auto& p : TRY(person_sums(c,
                                         "SELECT u.name, count(*), SUM(m.amount) FROM drawer_money m "
                                         "LEFT JOIN users u ON u.id = m.taken_by WHERE m.business_day BETWEEN ?1 AND ?2 "
                                         "AND m.voided = 0 GROUP BY m.taken_by",
                                         days)))
        entry(table, p.name).taken += p.sum;

    WaitersReport r{.from = days.from, .to = days.to};
    for (auto& [name, row] : table) {
        row.sales = round_cents(row.sales);
        // Divides the sales rounded just above: 100.00 over 3 bills gives 33.33. Someone without
        // bills gets 0 instead of a division by zero.
        row.average_bill = row.bills > 0 ? round_cents(row.sales / static_cast<double>(row.bills)) : 0;
        row.voids_amount = round_cents(row.voids_amount);
        row.discounts_amount = round_cents(row.discounts_amount);
        row.taken = round_cents(row.taken);
        // Moving the row out empties the map's entry, so the table must not be read after this
        // loop.
        r.waiters.push_back(std::move(row));
    }
    // People with equal sales stay in name order, as the map gave them.
    std::ranges::stable_sort(r.waiters, [](const WaiterRow& a, const WaiterRow& b) { return a.sales > b.sales; });
    return r;
}

Result<VoidsReport> voids_report(db::Connection& c, const ReportDays& days) {
    VoidsReport r{.from = days.from, .to = days.to};
    // Picks voids by the void line's own business day, on bills of any state. Void lines hold
    // negative quantities, so both signs are flipped: -2 at 4.50 is listed as 2 and 9.00.
    r.voids = TRY(db::read_all<VoidRow>(
        c,
        "SELECT i.business_day, i.added_at, o.order_no, i.name, -i.quantity, -(i.quantity * i.unit_price), "
        "i.void_reason, a.name, p.name FROM order_items i JOIN orders o ON o.id = i.order_id "
        "LEFT JOIN users a ON a.id = i.added_by LEFT JOIN users p ON p.id = i.approved_by "
        "WHERE i.kind = 'VOID' AND i.business_day BETWEEN ?1 AND ?2 ORDER BY i.id",
        [](const db::Statement& st) -> Result<VoidRow> {
            VoidRow v;
            // finish without an argument just checks the reads, which leaves room to round the
            // amount before the row is returned.
            TRY(db::RowReader(st).read(v.day).read(v.at).read(v.order_no).read(v.item).read(v.quantity).read(v.amount)
                    .read(v.reason).read(v.asked_by).read(v.approved_by).finish());
            v.amount = round_cents(v.amount);
            return v;
        },
        days.from, days.to));
    // Unlike the waiters' table, which counts PAID bills alone, this leaves out just the cancelled
    // ones, so a discount on an open bill is listed here before it shows there.
    r.discounts = TRY(db::read_all<DiscountRow>(
        c,
        "SELECT o.business_day, o.order_no, o.discount_amount, o.discount_reason, d.name, w.name FROM orders o "
        "LEFT JOIN users d ON d.id = o.discount_by LEFT JOIN users w ON w.id = o.opened_by "
        "WHERE o.discount_amount > 0 AND o.status <> 'CANCELLED' AND o.business_day BETWEEN ?1 AND ?2 ORDER BY o.id",
        [](const db::Statement& st) -> Result<DiscountRow> {
            DiscountRow d;
            return db::RowReader(st).read(d.day).read(d.order_no).read(d.amount).read(d.reason).read(d.approved_by)
                .read(d.waiter).finish(d);
        },
        days.from, days.to));
    // The voids are added from their rounded amounts, so the total matches the list; the last
    // rounding clears what adding doubles leaves behind.
    double voided = 0, discounted = 0;
    for (const auto& v : r.voids) voided += v.amount;
    for (const auto& d : r.discounts) discounted += d.amount;
    r.voids_total = round_cents(voided);
    r.discounts_total = round_cents(discounted);
    return r;
}

Result<OpenTabsReport> open_tabs_report(db::Connection& c) {
    // Today comes from the clock and the closed days; a text that is no date is a fault of ours.
    const auto today_text = TRY(current_business_day(c));
    const auto today = parse_date(trim_unicode(today_text));
    if (!today) return fail(Error::internal("today's business day is not a date: " + today_text));
    // A missing settings row fails the report, but a cut-off that can't be parsed falls back to
    // the default CutOff.
    const auto cutoff_text = TRY(db::read_first_text(c, "SELECT day_cutoff FROM app_settings WHERE id = 'singleton'"));
    if (!cutoff_text) return fail(Error::internal("the settings row is missing"));
    const auto cutoff = parse_cutoff(*cutoff_text).value_or(CutOff{});

    // No range applies: an open bill is considered however old it is. The order given here decides
    // between bills that tie in the sort below.
    const auto open = TRY(db::read_all<OpenTabRow>(
        c,
        "SELECT o.id, o.order_no, o.kind, o.label, o.opened_at, u.name, o.business_day FROM orders o "
        "LEFT JOIN users u ON u.id = o.opened_by WHERE o.status = 'OPEN' ORDER BY o.business_day, o.id",
        [](const db::Statement& st) -> Result<OpenTabRow> {
            OpenTabRow t;
            return db::RowReader(st).read(t.id).read(t.order_no).read(t.kind).read(t.label).read(t.opened_at)
                .read(t.opened_by).read(t.business_day).finish(t);
        }));
    OpenTabsReport r;
    double owed = 0;
    for (auto t : open) {
        const auto totals = TRY(bill_totals(c, t.id));
        // Up to 0.004 counts as settled, so a remainder from adding doubles doesn't list a paid
        // bill. Bills paid in excess are passed over as well and don't lower the amount owed.
        if (totals.balance <= 0.004) continue;
        // Counts calendar days between two business days: begun on the 3rd and read on the 5th
        // gives 2.
        const auto nights = (std::chrono::sys_days{*today} - std::chrono::sys_days{start_night(t, cutoff, *today)}).count();
        // A bill whose night lies after today would come out negative and is shown as 0.
        t.nights = std::max<std::int64_t>(nights, 0);
        t.total = totals.total;
        t.paid = totals.paid;
        t.balance = totals.balance;
        owed += t.balance;
        r.tabs.push_back(std::move(t));
    }
    std::ranges::stable_sort(r.tabs, [](const OpenTabRow& a, const OpenTabRow& b) {
        return a.nights != b.nights ? a.nights > b.nights : a.balance > b.balance;
    });
    r.owed = round_cents(owed);
    return r;
}

Result<Json> get_reports_waiters(ServerState& state, const DateRange& range) {
    return range_report(state, range, waiters_report);
}

Result<Json> get_reports_voids(ServerState& state, const DateRange& range) {
    return range_report(state, range, voids_report);
}

// There is no range to check, so this borrows its own connection instead of going through
// range_report.
Result<Json> get_reports_open_tabs(ServerState& state) {
    return db::with_conn(state.pool, [](db::Connection& c) -> Result<Json> { return to_json(TRY(open_tabs_report(c))); });
}

}  // namespace tapfold::server::api
