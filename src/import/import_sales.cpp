// The import's past sales: bills rung up before the system was used, or demo nights. Every row
// is read and checked first; the bills are written after the last row, the way the till would
// have left them (served, paid, stock drawn, on their business day).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include <spdlog/fmt/fmt.h>

#include "core/util.hpp"
#include "db/columns.hpp"
#include "import/import_kinds.hpp"
#include "orders/bill_totals.hpp"
#include "settings/settings.hpp"
#include "stock/sale_draw.hpp"

namespace tapfold::server::api {
namespace {

using std::chrono::minutes;

// One item row of a bill. The defaults stand when the row leaves its cells empty: one unit, rung
// up at 20:00, held as 1200 minutes after midnight.
struct PastLine {
    std::int64_t menu_item_id = 0;
    std::int64_t quantity = 1;
    minutes time{20 * 60};
};

// The bill-level values come from the first row that names the bill; later rows with the same bill
// text add only to lines. That first row also supplies a line, so a stored bill never has an empty
// lines list, which SalesWriter::write relies on.
struct PastBill {
    std::string bill;
    Day day;
    std::int64_t waiter_id = 0;
    std::string kind;  // TABLE, COUNTER, TAKEAWAY or TAB
    std::optional<std::int64_t> table_id;
    std::string label;
    // None means the bill is left open, which read_new_bill accepts for tonight only.
    std::optional<std::string> method;
    std::int64_t guests = 0;
    std::vector<PastLine> lines;
};

struct PaidWord {
    std::string_view word;
    std::string_view method;
};

// Words are matched whole, after paid_method has lower-cased the cell and turned '_' and '-' into
// blanks. Entries must therefore be lower-case with blanks: "Orange-Money" is found as "orange
// money".
constexpr PaidWord kPaidWords[] = {
    {"cash", "CASH"},           {"card", "CARD"},           {"pos", "CARD"},
    {"om", "ORANGE_MONEY"},     {"orange", "ORANGE_MONEY"}, {"orange money", "ORANGE_MONEY"},
    {"afrimoney", "AFRIMONEY"}, {"afri money", "AFRIMONEY"}, {"africell", "AFRIMONEY"},
    {"afrimoney money", "AFRIMONEY"},
};

// Past days further back than this leave the calendar the dates are written in.
constexpr long long kMostDaysAgo = 1'000'000;

std::optional<minutes> parse_clock_time(std::string_view text) {
    const auto t = parse_cutoff(text);  // the same "%H:%M" reading as the day's cut-off
    if (!t) return std::nullopt;
    return minutes{t->hour * 60 + t->minute};
}

// A date wins over days_ago when both are given, but days_ago is parsed first, so an unreadable
// number there refuses the row even beside a good date.
Result<Day> row_day(const ImportRow& row, Day tonight) {
    const auto date = csv_column(row, {"date"});
    const auto days_ago = TRY(parse_number(row, {"days_ago"}));
    Day day;
    if (!date.empty()) {
        const auto parsed = parse_date(date);
        if (!parsed) return fail(row_error(row, "the date must look like 2026-11-08"));
        day = *parsed;
    } else {
        if (!days_ago || *days_ago < 0) return fail(row_error(row, "give days ago (0 = tonight) or a date"));
        // Rounded to whole days, so 1.6 means two days ago. The limit is checked before the
        // subtraction to keep the calendar arithmetic in range.
        const auto n = std::llround(*days_ago);
        if (n > kMostDaysAgo) return fail(row_error(row, "days ago goes back too far"));
        day = Day{std::chrono::sys_days{tonight} - std::chrono::days{n}};
    }
    // Only a written date can fail here, since days_ago is never negative by this point.
    if (day > tonight) return fail(row_error(row, "that night hasn't happened yet"));
    return day;
}

std::optional<std::string_view> paid_method(std::string_view cell) {
    auto word = lower_text(trim_unicode(cell));
    std::ranges::replace(word, '_', ' ');
    std::ranges::replace(word, '-', ' ');
    for (const auto& p : kPaidWords)
        if (word == p.word) return p.method;
    return std::nullopt;
}

// The table cell: the order's kind and label, and its table for TABLE.
Result<void> read_where(db::Connection& c, const ImportRow& row, PastBill& bill) {
    // The lower-cased copy serves only to recognise the fixed words; labels, lookups and messages
    // use the cell as written. The fixed words are tested first, so a dining table named "Bar"
    // can't be reached from this column.
    const auto cell = csv_column(row, {"table", "where"});
    const auto word = lower_text(cell);
    if (word.empty() || word == "bar" || word == "counter") {
        bill.kind = "COUNTER";
    } else if (word == "takeaway" || word == "take away") {
        bill.kind = "TAKEAWAY";
    } else if (word.starts_with("tab:")) {
        bill.kind = "TAB";
        // Cut from the original cell so the name keeps its capitals: "TAB: Musa" gives the label
        // "Musa".
        bill.label = std::string(trim_unicode(std::string_view(cell).substr(4)));
    } else {
        bill.table_id = TRY(find_id_by_name(c, NamedTable::dining_tables, cell));
        if (!bill.table_id)
            return fail(row_error(row, fmt::format("there is no table called {} (add it to tables.csv)", cell)));
        bill.kind = "TABLE";
        // The label is the table's stored name, not the cell, because the lookup ignores ASCII
        // case: "t4" finds "T4" and the bill shows "T4".
        bill.label = TRY(db::read_text(TRY(db::first_row(c, "SELECT name FROM dining_tables WHERE id = ?1", *bill.table_id)), 0));
    }
    return {};
}

// The bill columns of a bill's first row.
Result<PastBill> read_new_bill(db::Connection& c, const ImportRow& row, std::string bill_text, Day day, Day tonight) {
    // Filled by position, so a change to the order of PastBill's members must be repeated here.
    PastBill bill{std::move(bill_text), day, 0, "", std::nullopt, "", std::nullopt, 0, {}};
    const auto waiter = TRY(required_text(row, {"waiter", "staff", "served_by"}));
    const auto waiter_id = TRY(find_id_by_name(c, NamedTable::users, waiter));
    if (!waiter_id) return fail(row_error(row, fmt::format("there is no one called {} (add them to staff.csv)", waiter)));
    bill.waiter_id = *waiter_id;
    TRY(read_where(c, row, bill));
    if (const auto paid = csv_column(row, {"paid_by", "payment"}); !paid.empty()) {
        const auto method = paid_method(paid);
        if (!method)
            return fail(row_error(row, fmt::format("paid by \"{}\" should be cash, orange money, afrimoney or card", paid)));
        bill.method = std::string(*method);
    } else if (day != tonight) {
        // An empty payment cell means unpaid. An earlier night's bill can't stay open, so the row
        // is refused instead of a method being assumed.
        return fail(row_error(row, "only tonight's bills can be left unpaid (put days ago 0, or say how it was paid)"));
    }
    const auto guests = TRY(parse_number(row, {"guests", "covers"})).value_or(0);
    // Out-of-range guests are pulled to the nearest bound, not refused as a quantity is: 620
    // becomes 500, and an empty cell counts as 0.
    bill.guests = std::clamp<long long>(std::llround(guests), 0, 500);
    return bill;
}

struct MenuLine {
    std::string name;
    double price = 0;
    std::optional<std::int64_t> station_id;
};

// Running sums for the summary line. Only paid bills add to takings and nights; open ones are just
// counted.
struct ImportedSales {
    int paid = 0;
    int open = 0;
    double takings = 0;
    std::set<Day> nights;
};

// What the import's reading pass and writing pass share: the settings and the lookups.
class SalesWriter {
public:
    // Keeps references to the run and the settings, so both must outlive the writer.
    SalesWriter(ImportRun& run, const VenueSettings& settings, CutOff cutoff)
        : run_(run), c_(run.c), settings_(settings), cutoff_(cutoff) {}

    // Writes one bill: the refusals first, then the order, its lines with their stock draws, and
    // last the payment. A failure midway leaves rows behind on the connection, so the caller must
    // roll the transaction back.
    Result<void> write(const PastBill& bill, ImportedSales& totals) {
        const auto day = format_day(bill.day);
        if (TRY(closed(day)))
            return fail(Error::bad_request(fmt::format("sales file, bill {}: the night of {} is already closed", bill.bill, day)));
        // Only an unpaid bill needs its table free; a paid one may go on a table that has an open
        // order. Bills written earlier in this run count too, so two unpaid bills for one table in
        // the same file are refused at the second.
        if (!bill.method && bill.table_id &&
            TRY(c_.query_int("SELECT count(*) FROM orders WHERE table_id = ?1 AND status = 'OPEN'", *bill.table_id)) > 0)
            return fail(Error::bad_request(fmt::format(
                "sales file, bill {}: {} already has an open bill (has this pack been loaded already?)", bill.bill, bill.label)));
        std::optional<std::int64_t> bar_id;
        if (bill.table_id)
            bar_id = TRY(db::read_first_int(c_, "SELECT ifnull(a.bar_id, 0) FROM dining_tables t JOIN areas a ON a.id = t.area_id WHERE t.id = ?1",
                                            *bill.table_id));
        // The query turns a missing bar into 0, and here 0 becomes none again, so orders, payments
        // and stock draws never carry a bar id of 0. Bills without a table already hold none.
        if (bar_id == 0) bar_id.reset();

        // Runs parallel to bill.lines: placed[i] is the moment of lines[i], and the item loop
        // below depends on that.
        std::vector<clock::WallTime> placed;
        for (const auto& l : bill.lines) placed.push_back(import_moment(bill.day, l.time, cutoff_));
        // Compared as real moments, not clock times: with a 04:00 cut-off, lines at 23:50 and
        // 00:10 open the bill at 23:50, as 00:10 falls on the next date.
        const auto opened = *std::ranges::min_element(placed);
        // A paid bill closes 35 minutes after its last line: one last rung up at 21:30 closes at
        // 22:05.
        const auto closed_at = *std::ranges::max_element(placed) + minutes{35};

        const auto order_no = TRY(next_counter(c_, "order"));
        TRY(c_.execute_cached(
            "INSERT INTO orders (order_no, kind, label, covers, business_day, opened_by, opened_at, service_rate, tax_rate,\n"
            "  tax_inclusive, table_id, bar_id, status, closed_at)\n"
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
            order_no, bill.kind, bill.label, bill.guests, day, bill.waiter_id, clock::utc_stamp(opened),
            settings_.service_charge_enabled ? settings_.service_charge_rate : 0.0,
            settings_.tax_enabled ? settings_.tax_rate : 0.0, settings_.prices_include_tax, bill.table_id, bar_id,
            std::string_view(bill.method ? "PAID" : "OPEN"),
            bill.method ? std::optional(clock::utc_stamp(closed_at)) : std::nullopt));
        // Must be read before the item inserts below, which replace the connection's last row id.
        const auto order_id = c_.last_insert_rowid();

        for (std::size_t i = 0; i < bill.lines.size(); ++i) {
            const auto& l = bill.lines[i];
            const auto item = TRY(menu_line(l.menu_item_id));
            // Name and price come from the menu as it stands now, since the file gives no price.
            // Parameter 8 fills both added_at and started_at, and parameter 10 both ready_at and
            // served_at, 12 minutes later: 21:30 is served at 21:42.
            TRY(c_.execute_cached(
                "INSERT INTO order_items (order_id, menu_item_id, name, station_id, quantity, unit_price, status, added_by,\n"
                "  added_at, business_day, started_at, ready_at, served_at)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'SERVED', ?7, ?8, ?9, ?8, ?10, ?10)",
                order_id, l.menu_item_id, item.name, item.station_id, l.quantity, item.price, bill.waiter_id,
                clock::utc_stamp(placed[i]), day, clock::utc_stamp(placed[i] + minutes{12})));
            // The row id here is that of the order item just inserted, so no other insert may come
            // between the two calls.
            TRY(deduct_sale_stock(c_, run_.actor,
                                  SaleLine{c_.last_insert_rowid(), l.menu_item_id, l.quantity, item.station_id, bar_id}, day));
        }

        if (!bill.method) {
            ++totals.open;
            return {};
        }
        // The total is worked out from the stored order, so every line has to be inserted before
        // this call.
        const auto total = TRY(bill_totals(c_, order_id)).total;
        // A bill that comes to nothing gets no payment row and uses up no receipt number, yet
        // still counts as paid.
        if (total > 0) {
            const auto receipt_no = TRY(next_counter(c_, "receipt"));
            TRY(c_.execute_cached(
                "INSERT INTO payments (receipt_no, order_id, method, amount, tendered, reference, taken_by, taken_at,\n"
                "  business_day, bar_id)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                receipt_no, order_id, *bill.method, total, *bill.method == "CASH" ? std::optional(total) : std::nullopt,
                payment_reference(*bill.method, receipt_no), bill.waiter_id, clock::utc_stamp(closed_at), day, bar_id));
            totals.takings += total;
        }
        ++totals.paid;
        totals.nights.insert(bill.day);
        return {};
    }

private:
    // Remembers the answer by day, so many bills of one night cost a single query.
    Result<bool> closed(const std::string& day) {
        if (auto it = closed_days_.find(day); it != closed_days_.end()) return it->second;
        const bool is = TRY(is_day_closed(c_, day));
        closed_days_.emplace(day, is);
        return is;
    }

    // Looks an item up once per run. The station is the item's own, else its category's, and may
    // be none if neither has one.
    Result<MenuLine> menu_line(std::int64_t id) {
        if (auto it = items_.find(id); it != items_.end()) return it->second;
        auto st = TRY(db::first_row(c_,
                                    "SELECT i.name, i.price, COALESCE(i.station_id, c.station_id) FROM menu_items i\n"
                                    "JOIN menu_categories c ON c.id = i.category_id WHERE i.id = ?1",
                                    id));
        MenuLine line;
        TRY(db::RowReader(st).read(line.name).read(line.price).read(line.station_id).finish());
        return items_.emplace(id, std::move(line)).first->second;
    }

    // Mobile-money payments carry a made-up transaction reference, as the till would have had.
    static std::string payment_reference(std::string_view method, std::int64_t receipt_no) {
        // The reference is derived from the receipt number and padded to nine digits: receipt 12
        // gives 12 × 7919113 = 95029356, so "OM095029356". The multiplier shares no factor with
        // 10^9, so receipt numbers below 10^9 can't collide.
        if (method == "ORANGE_MONEY") return fmt::format("OM{:09}", (receipt_no * 7919113) % 1000000000);
        if (method == "AFRIMONEY") return fmt::format("AM{:09}", (receipt_no * 6700417) % 1000000000);
        return "";
    }

    ImportRun& run_;
    db::Connection& c_;
    const VenueSettings& settings_;
    CutOff cutoff_;
    std::map<std::string, bool> closed_days_;
    std::unordered_map<std::int64_t, MenuLine> items_;
};

}  // namespace

// Works in two passes: rows are first gathered into bills, then the bills are written. A bill's
// rows needn't be adjacent, and its opening time, closing time and total depend on having all of
// them.
Result<std::string> import_sales(ImportRun& run, const ImportRows& rows) {
    auto& c = run.c;
    const auto tonight = parse_date(run.business_day);
    if (!tonight) return fail(Error::internal("the business day is not a date"));
    const auto settings = TRY(read_settings(c));
    const auto cutoff = parse_cutoff(settings.day_cutoff).value_or(CutOff{});

    std::vector<PastBill> bills;
    // Holds positions in bills, not pointers, because the vector moves its elements as it grows.
    // Bill texts are compared exactly, so "A1" and "a1" are two bills.
    std::unordered_map<std::string, std::size_t> by_text;
    std::unordered_map<std::string, std::int64_t> item_ids;  // by the cell as written
    for (const auto& row : rows) {
        auto bill_text = TRY(required_text(row, {"bill", "bill_no"}));
        const auto day = TRY(row_day(row, *tonight));
        PastLine line;
        if (const auto time = csv_column(row, {"time"}); !time.empty()) {
            const auto t = parse_clock_time(time);
            if (!t) return fail(row_error(row, "the time must look like 21:30"));
            line.time = *t;
        }
        const auto item = TRY(required_text(row, {"item", "menu_item"}));
        auto known = item_ids.find(item);
        if (known == item_ids.end()) {
            const auto id = TRY(find_id_by_name(c, NamedTable::menu_items, item));
            if (!id) return fail(row_error(row, fmt::format("there is no menu item called {}", item)));
            known = item_ids.emplace(item, *id).first;
        }
        line.menu_item_id = known->second;
        if (const auto qty = TRY(parse_number(row, {"qty", "quantity"}))) {
            // Rounded before the range check: 2.5 becomes 3, while 0.4 becomes 0 and is refused.
            line.quantity = std::llround(*qty);
            if (line.quantity < 1 || line.quantity > 500) return fail(row_error(row, "the quantity must be between 1 and 500"));
        }
        if (auto it = by_text.find(bill_text); it != by_text.end()) {
            auto& bill = bills[it->second];
            // Compares the resolved days, so one row may give a date and another days_ago as long
            // as both mean the same night.
            if (bill.day != day) return fail(row_error(row, fmt::format("bill {} is on two different nights", bill_text)));
            bill.lines.push_back(line);
            // The waiter, table, payment and guests of this row are not read, so differing values
            // there pass unnoticed.
            continue;
        }
        auto bill = TRY(read_new_bill(c, row, bill_text, day, *tonight));
        bill.lines.push_back(line);
        // The index is taken before the push_back, when size() is still the position the new bill
        // will get.
        by_text.emplace(std::move(bill_text), bills.size());
        bills.push_back(std::move(bill));
    }

    SalesWriter writer(run, settings, cutoff);
    ImportedSales totals;
    // Bills are written in the order they first appear in the file, so order and receipt numbers
    // are drawn in that order.
    for (const auto& bill : bills) TRY(writer.write(bill, totals));
    return fmt::format("Sales: {} paid bills ({} {}) over {} nights{}", totals.paid, settings.currency,
                       amount_text(round_cents(totals.takings)), totals.nights.size(),
                       totals.open ? fmt::format(", {} still open tonight", totals.open) : "");
}

}  // namespace tapfold::server::api
