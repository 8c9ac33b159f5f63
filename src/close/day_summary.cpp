/*
 * Computes the figures of one business day from bills, order lines, drawer money, stock counts,
 * deposits and door entries. day_summary runs the queries in turn; those that concern a person or
 * a bar add to shared tallies keyed by name, which become the waiter and bar lists once their
 * sources are in. Sales go by the bill's business day, while money goes by the day on the money
 * row, so the two need not agree. Sums are kept unrounded while they grow and rounded when stored
 * in the summary.
 */
#include "close/day_summary.hpp"

#include <cmath>
#include <map>

#include "core/util.hpp"
#include "db/columns.hpp"
#include "orders/bill_totals.hpp"
#include "orders/money.hpp"

namespace tapfold::server::api {
namespace {

// A bill or money row whose bar is gone still counts, under this name (and one whose person is
// gone under kNoPerson).
constexpr std::string_view kNoBar = "No bar set";

// One person's running figures, filled in three steps: paid bills by add_sales, open ones by
// add_open_bills, and money taken by the drawer query in day_summary.
struct WaiterTally {
    std::int64_t orders = 0, open_bills = 0;
    double total = 0, open_owed = 0, taken = 0;
};
// One bar's running figures: orders and sales from add_sales, takings from the drawer query in
// day_summary, and the stock variance from add_bars.
struct BarTally {
    std::int64_t orders = 0;
    double sales = 0, takings = 0, stock_variance = 0;
};

// std::map keeps its names in byte order, as the lists are shown.
struct Tallies {
    // The key is the name, not the id, so two people or bars with the same name share one row.
    std::map<std::string, WaiterTally, std::less<>> waiters;
    std::map<std::string, BarTally, std::less<>> bars;
};

std::string name_or(const std::optional<std::string>& name, std::string_view fallback) {
    return name ? *name : std::string(fallback);
}

// An open bill's id and its opener's name, which may be missing.
struct OpenBillOpener {
    std::int64_t id = 0;
    std::optional<std::string> name;
};

// Counts only PAID bills of the day. Each bill's money comes from bill_totals and goes to three
// places: the day's sums, its opener's tally and its bar's tally. The LEFT JOINs keep bills whose
// user or bar row is gone.
Result<void> add_sales(db::Connection& c, std::string_view day, DaySummary& s, Tallies& t) {
    struct Row {
        std::int64_t id = 0, covers = 0;
        std::optional<std::string> waiter, bar;
    };
    const auto rows = TRY(db::read_all<Row>(
        c,
        "SELECT o.id, o.covers, u.name, l.name FROM orders o LEFT JOIN users u ON u.id = o.opened_by "
        "LEFT JOIN stock_locations l ON l.id = o.bar_id WHERE o.business_day = ?1 AND o.status = 'PAID'",
        [](const db::Statement& st) -> Result<Row> {
            Row r;
            return db::RowReader(st).read(r.id).read(r.covers).read(r.waiter).read(r.bar).finish(r);
        },
        day));
    SalesTotals sums;
    for (const auto& r : rows) {
        const auto b = TRY(bill_totals(c, r.id));
        sums.subtotal += b.subtotal;
        sums.discount += b.discount;
        sums.service += b.service;
        sums.tax += b.tax;
        sums.total += b.total;
        sums.orders += 1;
        sums.covers += r.covers;
        // Indexing the map adds a zeroed tally the first time a name turns up.
        auto& w = t.waiters[name_or(r.waiter, kNoPerson)];
        w.orders += 1;
        w.total += b.total;
        auto& bar = t.bars[name_or(r.bar, kNoBar)];
        bar.orders += 1;
        bar.sales += b.total;
    }
    // This copies the order and cover counts as they are; the lines below then replace the money
    // fields with rounded ones.
    s.sales = sums;
    s.sales.subtotal = round_cents(sums.subtotal);
    s.sales.discount = round_cents(sums.discount);
    s.sales.service = round_cents(sums.service);
    s.sales.tax = round_cents(sums.tax);
    s.sales.total = round_cents(sums.total);
    return {};
}

// Matches the exact day, so a bill still open from an earlier day isn't in this list.
Result<std::vector<OpenBillOpener>> open_bills_of_day(db::Connection& c, std::string_view day) {
    return db::read_all<OpenBillOpener>(
        c,
        "SELECT o.id, u.name FROM orders o LEFT JOIN users u ON u.id = o.opened_by "
        "WHERE o.business_day = ?1 AND o.status = 'OPEN'",
        [](const db::Statement& st) -> Result<OpenBillOpener> {
            OpenBillOpener r;
            return db::RowReader(st).read(r.id).read(r.name).finish(r);
        },
        day);
}

// Open bills of the day: per opener, and in all (every kind, TABs included).
Result<void> add_open_bills(db::Connection& c, std::string_view day, DaySummary& s, Tallies& t) {
    double owed = 0;
    // During a day close the open TABs have already been moved to the next day, so they are
    // missing here and show up only through add_open_tabs.
    const auto bills = TRY(open_bills_of_day(c, day));
    for (const auto& r : bills) {
        const auto balance = TRY(bill_totals(c, r.id)).balance;
        auto& w = t.waiters[name_or(r.name, kNoPerson)];
        w.open_bills += 1;
        w.open_owed += balance;
        owed += balance;
    }
    s.still_open = static_cast<std::int64_t>(bills.size());
    s.still_owed = round_cents(owed);
    return {};
}

// A name that may be missing and a sum: money per person or per bar.
struct NamedSum {
    std::optional<std::string> name;
    double sum = 0;
};

// The query must yield a name, which may be null, and then a sum, and take the day as ?1.
Result<std::vector<NamedSum>> named_sums(db::Connection& c, std::string_view sql, std::string_view day) {
    return db::read_all<NamedSum>(
        c, sql,
        [](const db::Statement& st) -> Result<NamedSum> {
            NamedSum r;
            return db::RowReader(st).read(r.name).read(r.sum).finish(r);
        },
        day);
}

// Void lines go by their own business day, not the bill's. The signs are flipped for display: a
// quantity of -2 at 15.00 is listed as 2 and 30.00.
Result<std::vector<VoidLine>> voids_of_day(db::Connection& c, std::string_view day) {
    return db::read_all<VoidLine>(
        c,
        "SELECT o.id, o.order_no, i.name, -i.quantity, -i.quantity * i.unit_price, i.void_reason, a.name, b.name, "
        "i.added_at FROM order_items i JOIN orders o ON o.id = i.order_id LEFT JOIN users a ON a.id = i.approved_by "
        "LEFT JOIN users b ON b.id = i.added_by WHERE i.kind = 'VOID' AND i.business_day = ?1 ORDER BY i.id",
        [](const db::Statement& st) -> Result<VoidLine> {
            VoidLine v;
            TRY(db::RowReader(st).read(v.order_id).read(v.order_no).read(v.name).read(v.quantity).read(v.amount)
                    .read(v.reason).read(v.approved_by).read(v.by).read(v.at).finish());
            // Rounded per line, so that the total in day_summary adds up the amounts as listed.
            v.amount = round_cents(v.amount);
            return v;
        },
        day);
}

// Goes by the bill's day and takes open bills as well as paid ones; only cancelled bills are left
// out.
Result<std::vector<DiscountLine>> discounts_of_day(db::Connection& c, std::string_view day) {
    return db::read_all<DiscountLine>(
        c,
        "SELECT o.id, o.order_no, o.discount_amount, o.discount_reason, u.name FROM orders o "
        "LEFT JOIN users u ON u.id = o.discount_by WHERE o.business_day = ?1 AND o.discount_amount > 0 "
        "AND o.status <> 'CANCELLED' ORDER BY o.id",
        [](const db::Statement& st) -> Result<DiscountLine> {
            DiscountLine d;
            return db::RowReader(st).read(d.order_id).read(d.order_no).read(d.amount).read(d.reason)
                .read(d.approved_by).finish(d);
        },
        day);
}

// The day is the one on the payment row, and only payments marked voided are listed.
Result<std::vector<VoidedPaymentLine>> voided_payments_of_day(db::Connection& c, std::string_view day) {
    return db::read_all<VoidedPaymentLine>(
        c,
        "SELECT o.id, o.order_no, p.receipt_no, p.method, p.amount, p.void_reason, u.name FROM payments p "
        "JOIN orders o ON o.id = p.order_id LEFT JOIN users u ON u.id = p.voided_by "
        "WHERE p.business_day = ?1 AND p.voided = 1 ORDER BY p.id",
        [](const db::Statement& st) -> Result<VoidedPaymentLine> {
            VoidedPaymentLine p;
            return db::RowReader(st).read(p.order_id).read(p.order_no).read(p.receipt_no).read(p.method)
                .read(p.amount).read(p.reason).read(p.voided_by).finish(p);
        },
        day);
}

// Every TAB open now, from any day, oldest first.
Result<void> add_open_tabs(db::Connection& c, DaySummary& s) {
    // The query takes no day, so the list holds whatever is open when the summary is computed,
    // even in a summary of a past day.
    s.open_tabs = TRY(db::read_all<OpenTab>(
        c,
        "SELECT o.id, o.order_no, o.label, o.opened_at, u.name FROM orders o LEFT JOIN users u ON u.id = o.opened_by "
        "WHERE o.status = 'OPEN' AND o.kind = 'TAB' ORDER BY o.opened_at",
        [](const db::Statement& st) -> Result<OpenTab> {
            OpenTab t;
            return db::RowReader(st).read(t.id).read(t.order_no).read(t.label).read(t.opened_at).read(t.opened_by)
                .finish(t);
        }));
    double owed = 0;
    for (auto& tab : s.open_tabs) {
        tab.balance = TRY(bill_totals(c, tab.id)).balance;
        owed += tab.balance;
    }
    s.open_tabs_owed = round_cents(owed);
    return {};
}

// The net value of the day's stock count differences, short and over together, all locations.
Result<double> count_variance_net(db::Connection& c, std::string_view day) {
    // Short and over offset each other: 2 short and 1 over at a cost of 5 give -10 + 5 = -5. A SUM
    // over no rows is null, which COALESCE turns into 0.
    auto st = TRY(db::first_row(c,
                                "SELECT COALESCE(SUM((x.counted - x.expected) * x.unit_cost), 0) FROM stock_counts k "
                                "JOIN stock_count_lines x ON x.count_id = k.id WHERE k.business_day = ?1",
                                day));
    return round_cents(TRY(db::read_real(st, 0)));
}

// Must run after sales and takings are tallied, because it looks at which bars already have a row.
// Variances are grouped by location but added by name.
Result<void> add_bars(db::Connection& c, std::string_view day, DaySummary& s, Tallies& t) {
    const auto variances = TRY(named_sums(
        c,
        "SELECT l.name, COALESCE(SUM((x.counted - x.expected) * x.unit_cost), 0) FROM stock_counts k "
        "JOIN stock_locations l ON l.id = k.location_id JOIN stock_count_lines x ON x.count_id = k.id "
        "WHERE k.business_day = ?1 AND l.kind = 'BAR' GROUP BY l.id",
        day));
    const auto active_bars = TRY(db::read_count(c, "SELECT count(*) FROM stock_locations WHERE kind = 'BAR' AND active = 1"));
    for (const auto& v : variances) {
        const auto name = name_or(v.name, kNoBar);
        // With one bar, a count only shows beside that bar's sales or takings.
        if (active_bars > 1 || t.bars.contains(name)) t.bars[name].stock_variance += v.sum;
    }
    // A bar that is no longer active can still have sales or takings on the day, so its name in
    // the tallies is enough to keep the list.
    bool names_a_bar = false;
    for (const auto& [name, tally] : t.bars)
        if (name != kNoBar) names_a_bar = true;
    // With at most one active bar and nothing under a bar's name, the split would say nothing
    // beyond the day's totals, so by_bar stays empty.
    if (active_bars <= 1 && !names_a_bar) return {};
    for (const auto& [name, tally] : t.bars)
        s.by_bar.push_back(BarDay{name, tally.orders, round_cents(tally.sales), round_cents(tally.takings),
                                  round_cents(tally.stock_variance)});
    return {};
}

Result<void> add_door(db::Connection& c, std::string_view day, DaySummary& s) {
    auto& d = s.door;
    d.by_method = TRY(door_takings_by_method(c, day));
    double takings = 0;
    for (const auto& l : d.by_method) {
        d.people += l.people;
        takings += l.amount;
    }
    d.free_people = door_free_people(d.by_method);
    // Paid people are whoever remains after the free ones: 120 people with 15 free leave 105.
    d.paid_people = d.people - d.free_people;
    d.takings = round_cents(takings);
    return {};
}

// Both sums come from the same unvoided USD rows: the dollars handed over and the amount booked
// for them.
Result<void> add_usd(db::Connection& c, std::string_view day, DaySummary& s) {
    auto st = TRY(db::first_row(c,
                                "SELECT COALESCE(SUM(usd_cash), 0), COALESCE(SUM(amount), 0) FROM drawer_money "
                                "WHERE business_day = ?1 AND voided = 0 AND currency = 'USD'",
                                day));
    double dollars = 0, leones = 0;
    TRY(db::RowReader(st).read(dollars).read(leones).finish());
    const auto rate = TRY(rate_for_day(c, day));
    // The section appears when dollars moved or the day has a rate. fabs lets a negative net count
    // as well, and the small margin ignores floating-point leftovers.
    if (std::fabs(dollars) > 0.004 || rate) s.usd = UsdSummary{rate, round_cents(dollars), round_cents(leones)};
    return {};
}

}  // namespace

// The order matters in two places: by_waiter is written after all three of its sources, and
// add_bars runs after sales and bar takings. A failing read ends the whole summary with its error.
Result<DaySummary> day_summary(db::Connection& c, std::string_view day) {
    DaySummary s;
    Tallies t;
    s.day = day;

    // Put together once, on the first call, and reused. GROUP BY 1 groups by the method label, the
    // first column.
    static const std::string takings_sql = std::string("SELECT ").append(kMethodLabelSql).append(
        ", count(*), SUM(amount) FROM drawer_money WHERE business_day = ?1 AND voided = 0 GROUP BY 1 ORDER BY 1");
    s.takings = TRY(takings_lines(c, takings_sql, day));
    s.takings_total = total_of(s.takings);
    // Grouping by the id as well as the label keeps two people with the same name on separate
    // lines here, unlike in by_waiter. Dollar cash gets its own label, whatever the method says.
    s.takings_by_staff = TRY(takings_lines(
        c,
        "SELECT COALESCE(u.name, '?') || ' · ' || CASE WHEN m.currency = 'USD' THEN 'CASH_USD' ELSE m.method END, "
        "count(*), SUM(m.amount) FROM drawer_money m LEFT JOIN users u ON u.id = m.taken_by "
        "WHERE m.business_day = ?1 AND m.voided = 0 GROUP BY m.taken_by, 1 ORDER BY u.name, 1",
        day));

    TRY(add_sales(c, day, s, t));
    TRY(add_open_bills(c, day, s, t));
    // Someone who took money but opened no bill gets a row too, with zero orders.
    for (const auto& r : TRY(named_sums(c,
                                        "SELECT u.name, SUM(m.amount) FROM drawer_money m LEFT JOIN users u "
                                        "ON u.id = m.taken_by WHERE m.business_day = ?1 AND m.voided = 0 "
                                        "GROUP BY m.taken_by",
                                        day)))
        t.waiters[name_or(r.name, kNoPerson)].taken += r.sum;
    for (const auto& [name, w] : t.waiters)
        s.by_waiter.push_back(WaiterDay{name, w.orders, round_cents(w.total), w.open_bills, round_cents(w.open_owed),
                                        round_cents(w.taken)});

    // Values are quantity times unit price, before the discount held on the bill, so they need not
    // add up to the sales total. Void lines have negative quantities and cancel what they take
    // back.
    s.by_station = TRY(takings_lines(
        c,
        "SELECT COALESCE(s.name, 'No station'), SUM(i.quantity), SUM(i.quantity * i.unit_price) FROM order_items i "
        "JOIN orders o ON o.id = i.order_id LEFT JOIN stations s ON s.id = i.station_id "
        "WHERE o.business_day = ?1 AND o.status = 'PAID' GROUP BY i.station_id ORDER BY 3 DESC",
        day));
    // HAVING drops an item whose voids cancel its sales, such as 3 sold and 3 voided. Ties in
    // quantity are settled by value.
    s.top_items = TRY(takings_lines(
        c,
        "SELECT i.name, SUM(i.quantity), SUM(i.quantity * i.unit_price) FROM order_items i "
        "JOIN orders o ON o.id = i.order_id WHERE o.business_day = ?1 AND o.status = 'PAID' GROUP BY i.name "
        "HAVING SUM(i.quantity) > 0 ORDER BY 2 DESC, 3 DESC LIMIT 15",
        day));

    s.voids = TRY(voids_of_day(c, day));
    double voided = 0;
    for (const auto& v : s.voids) voided += v.amount;
    s.voids_total = round_cents(voided);
    s.discounts = TRY(discounts_of_day(c, day));
    double discounted = 0;
    for (const auto& d : s.discounts) discounted += d.amount;
    s.discounts_total = round_cents(discounted);
    s.voided_payments = TRY(voided_payments_of_day(c, day));
    TRY(add_open_tabs(c, s));

    // Money without a bar goes under kNoBar. This has to come before add_bars, which copies the
    // tallies into by_bar.
    for (const auto& r : TRY(named_sums(c,
                                        "SELECT l.name, SUM(m.amount) FROM drawer_money m LEFT JOIN stock_locations l "
                                        "ON l.id = m.bar_id WHERE m.business_day = ?1 AND m.voided = 0 "
                                        "GROUP BY m.bar_id",
                                        day)))
        t.bars[name_or(r.name, kNoBar)].takings += r.sum;
    // Covers every location, not just bars, so it can differ from the sum of the variances in
    // by_bar.
    s.stock_variance = TRY(count_variance_net(c, day));
    s.stock_counts = TRY(db::read_count(c, "SELECT count(*) FROM stock_counts WHERE business_day = ?1", day));
    TRY(add_bars(c, day, s, t));
    TRY(add_door(c, day, s));

    static const std::string deposits_sql = std::string("SELECT ").append(kMethodLabelSql).append(
        ", count(*), SUM(amount) FROM deposits WHERE business_day = ?1 AND voided = 0 GROUP BY 1 ORDER BY 1");
    s.deposits_taken = TRY(takings_lines(c, deposits_sql, day));
    s.deposits_taken_total = total_of(s.deposits_taken);
    // Deposits count as used on the day of the payment that draws on them. One taken on Monday and
    // spent on Friday is in Monday's taken figure and Friday's used figure.
    auto used = TRY(db::first_row(c,
                                  "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE business_day = ?1 "
                                  "AND voided = 0 AND deposit_id IS NOT NULL",
                                  day));
    s.deposits_used_total = round_cents(TRY(db::read_real(used, 0)));
    TRY(add_usd(c, day, s));
    s.shifts = TRY(shifts_of_day(c, day));
    // Empty while post_day_close is running, since it inserts the close row after this summary; it
    // fills in the "closed" part of the report itself.
    s.closed = TRY(read_day_close(c, day));
    return s;
}

}  // namespace tapfold::server::api
