/*
 * Builds a drawer's full picture from its row, its money rows that are not voided, its stored
 * counts and its holder's bills of the day. read_shift drives the work: the row comes first, so an
 * unknown id ends there, then the sums, then one line per method, then the differences, which need
 * the finished lines, and last the bills. Sums stay unrounded until they are put on a line or a
 * total. shifts_of_day runs read_shift for each id it finds, and the to_json overloads give the
 * result its answer keys. A failure in any step goes up through TRY, so no half-built drawer is
 * returned.
 */
#include "drawers/shift_record.hpp"

#include <map>

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "orders/bill_totals.hpp"
#include "settings/settings.hpp"

namespace tapfold::server::api {
namespace {

// A holder whose account row is gone still shows, under "?".
constexpr std::string_view kShiftRow =
    "SELECT s.id, s.user_id, COALESCE(u.name, '?'), COALESCE(u.role, ''), s.business_day, s.status, s.opening_float, "
    "s.opened_at, ob.name, s.closed_at, cb.name, s.note, s.bar_id, l.name, s.is_door, s.opening_float_usd "
    "FROM shifts s LEFT JOIN users u ON u.id = s.user_id LEFT JOIN users ob ON ob.id = s.opened_by "
    "LEFT JOIN users cb ON cb.id = s.closed_by LEFT JOIN stock_locations l ON l.id = s.bar_id WHERE s.id = ?1";

// The zeros stand for a method without rows, which GROUP BY leaves out of its result altogether.
struct MethodTakings {
    std::int64_t rows = 0;
    double sum = 0;
};

// The stored count of a line: what was expected then, and what was counted.
struct StoredCount {
    double expected = 0;
    double counted = 0;
};

// Columns are read by position, so this chain must keep the order of the SELECT in kShiftRow: a
// column added to one needs the same place in the other. The LEFT JOINs keep the drawer when its
// bar, opener or closer has no row, leaving that name null.
Result<Shift> read_shift_row(db::Connection& conn, std::int64_t id) {
    auto st = TRY(db::maybe_first_row(conn, kShiftRow, id));
    if (!st) return fail(Error::not_found());
    Shift s;
    return db::RowReader(*st).read(s.id).read(s.user_id).read(s.user_name).read(s.role).read(s.business_day)
        .read(s.status).read(s.opening_float).read(s.opened_at).read(s.opened_by).read(s.closed_at).read(s.closed_by)
        .read(s.note).read(s.bar_id).read(s.bar_name).read(s.is_door).read(s.opening_float_usd).finish(s);
}

// Leone rows and takings by method, voided rows left out.
Result<std::map<std::string, MethodTakings>> leone_takings(db::Connection& conn, std::int64_t id) {
    using Row = std::pair<std::string, MethodTakings>;
    const auto rows = TRY(db::read_all<Row>(
        conn,
        "SELECT method, count(*), SUM(amount) FROM drawer_money WHERE shift_id = ?1 AND voided = 0 AND currency = 'LE' "
        "GROUP BY method",
        [](const db::Statement& st) -> Result<Row> {
            Row r;
            return db::RowReader(st).read(r.first).read(r.second.rows).read(r.second.sum).finish(r);
        },
        id));
    // GROUP BY yields one row per method, so no two rows compete for a key.
    return std::map<std::string, MethodTakings>(rows.begin(), rows.end());
}

// What the rows did to the leone cash: leone cash taken, less leone change on dollar rows.
Result<double> leone_cash(db::Connection& conn, std::int64_t id) {
    // No currency filter, unlike leone_takings: change given in leones on a dollar row has to
    // lower the cash. With 500 taken on a leone row and -40 on a dollar row the result is 460.
    // COALESCE covers a drawer without rows, where SUM alone is NULL.
    auto st = TRY(db::first_row(conn, "SELECT COALESCE(SUM(le_cash), 0) FROM drawer_money WHERE shift_id = ?1 AND voided = 0",
                                id));
    return db::read_real(st, 0);
}

// Leone and dollar counts sit in separate tables. The dollar row gets the key CASH_USD here, which
// must match the method read_shift gives the dollar line, or make_line would not find its count. A
// drawer not yet counted gives an empty map.
Result<std::map<std::string, StoredCount>> stored_counts(db::Connection& conn, std::int64_t id) {
    using Row = std::pair<std::string, StoredCount>;
    const auto rows = TRY(db::read_all<Row>(
        conn,
        "SELECT method, expected, counted FROM cash_counts WHERE shift_id = ?1 "
        "UNION ALL SELECT 'CASH_USD', expected, counted FROM cash_counts_usd WHERE shift_id = ?1",
        [](const db::Statement& st) -> Result<Row> {
            Row r;
            return db::RowReader(st).read(r.first).read(r.second.expected).read(r.second.counted).finish(r);
        },
        id));
    return std::map<std::string, StoredCount>(rows.begin(), rows.end());
}

// A line before its count is applied: what it took and what it starts from.
struct LineSource {
    std::string_view method;
    std::string_view currency;
    std::int64_t rows = 0;
    // Unrounded, so that float and takings are added first and rounded once.
    double raw_takings = 0;
    double opening = 0;
};

// With a float of 100 and takings of 250.50, an uncounted line expects 350.50. If 350.50 was
// stored at the count and 340 was counted, the difference is -10.50: negative means money is
// short, positive means there is too much.
MethodLine make_line(const LineSource& src, const std::map<std::string, StoredCount>& counts) {
    // Takings and payments come from the present rows even on a counted line, so float plus
    // takings can differ from the stored expected value if rows changed after the count.
    MethodLine line{std::string(src.method), std::string(src.currency), round_cents(src.raw_takings), src.rows};
    if (auto it = counts.find(line.method); it != counts.end()) {
        // A counted line keeps what was expected at the count, whatever the rows say now.
        line.expected = it->second.expected;
        line.counted = it->second.counted;
        line.difference = round_cents(it->second.counted - it->second.expected);
    } else {
        // counted and difference stay empty here, which tells an uncounted line from one counted
        // at 0.
        line.expected = round_cents(src.opening + src.raw_takings);
    }
    return line;
}

// The leone difference of a closed drawer over its counted leone lines, and the dollar line's.
void settle_differences(Shift& s) {
    // An open drawer keeps both differences empty, even if it has stored counts.
    if (s.status != "CLOSED") return;
    double leones = 0;
    // The test on line.difference asks whether there is a value, not whether it is non-zero;
    // uncounted lines are skipped.
    for (const auto& line : s.methods)
        if (line.currency == "LE" && line.difference) leones += *line.difference;
    // A closed drawer without a counted leone line gets 0 here, not an empty value.
    s.difference = round_cents(leones);
    for (const auto& line : s.methods) {
        if (line.currency != "USD") continue;
        // Copied as an optional, so an uncounted dollar line leaves this empty. Dollars are never
        // added to the leone difference.
        s.difference_usd = line.difference;
        break;
    }
}

// The holder's PAID and OPEN bills of the drawer's day.
Result<void> add_holder_bills(db::Connection& conn, Shift& s) {
    // Bills are matched by who opened them and the business day, not by drawer: two drawers of one
    // holder on the same day show the same bills.
    struct Bill {
        std::int64_t id = 0;
        std::string status;
    };
    const auto bills = TRY(db::read_all<Bill>(
        conn, "SELECT id, status FROM orders WHERE opened_by = ?1 AND business_day = ?2 AND status IN ('OPEN', 'PAID')",
        [](const db::Statement& st) -> Result<Bill> {
            Bill b;
            return db::RowReader(st).read(b.id).read(b.status).finish(b);
        },
        s.user_id, s.business_day));
    for (const auto& bill : bills) {
        const auto totals = TRY(bill_totals(conn, bill.id));
        if (bill.status == "PAID") {
            ++s.sold_bills;
            // A paid bill adds its full total, an open one only the balance still owed. The query
            // lets in just these two statuses, so the else branch means OPEN.
            s.sold_total += totals.total;
        } else {
            ++s.open_bills;
            s.open_owed += totals.balance;
        }
    }
    s.sold_total = round_cents(s.sold_total);
    s.open_owed = round_cents(s.open_owed);
    return {};
}

}  // namespace

Json to_json(const MethodLine& line) {
    Json j;
    j["method"] = line.method;
    j["currency"] = line.currency;
    j["takings"] = line.takings;
    j["payments"] = line.payments;
    j["expected"] = line.expected;
    j["counted"] = or_null(line.counted);
    j["difference"] = or_null(line.difference);
    return j;
}

Json to_json(const Shift& s) {
    Json j;
    j["id"] = s.id;
    j["userId"] = s.user_id;
    j["userName"] = s.user_name;
    j["role"] = s.role;
    j["businessDay"] = s.business_day;
    j["status"] = s.status;
    j["openingFloat"] = s.opening_float;
    j["openedAt"] = s.opened_at;
    j["openedBy"] = or_null(s.opened_by);
    j["closedAt"] = or_null(s.closed_at);
    j["closedBy"] = or_null(s.closed_by);
    j["note"] = s.note;
    j["barId"] = or_null(s.bar_id);
    j["barName"] = or_null(s.bar_name);
    j["isDoor"] = s.is_door;
    j["openingFloatUsd"] = s.opening_float_usd;
    j["methods"] = json_list(s.methods);
    j["takingsTotal"] = s.takings_total;
    j["doorTakings"] = s.door_takings;
    j["depositTakings"] = s.deposit_takings;
    j["difference"] = or_null(s.difference);
    j["differenceUsd"] = or_null(s.difference_usd);
    j["soldBills"] = s.sold_bills;
    j["soldTotal"] = s.sold_total;
    j["openBills"] = s.open_bills;
    j["openOwed"] = s.open_owed;
    return j;
}

// A CASE without ELSE gives NULL for other sources, which SUM skips. Door and deposits are parts
// of all, not additions to it: rows of 50 DOOR, 30 DEPOSIT and 20 from elsewhere give 100, 50 and
// 30. Dollar rows count too, through their amount.
Result<ShiftMoneyTotals> shift_money_totals(db::Connection& conn, std::int64_t shift_id) {
    auto st = TRY(db::first_row(conn,
                                "SELECT COALESCE(SUM(amount), 0), "
                                "COALESCE(SUM(CASE WHEN source = 'DOOR' THEN amount END), 0), "
                                "COALESCE(SUM(CASE WHEN source = 'DEPOSIT' THEN amount END), 0) "
                                "FROM drawer_money WHERE shift_id = ?1 AND voided = 0",
                                shift_id));
    ShiftMoneyTotals t;
    return db::RowReader(st).read(t.all).read(t.door).read(t.deposits).finish(t);
}

Result<ShiftUsdCash> shift_usd_cash(db::Connection& conn, std::int64_t shift_id) {
    auto st = TRY(db::first_row(conn,
                                "SELECT count(*), COALESCE(SUM(usd_cash), 0) FROM drawer_money "
                                "WHERE shift_id = ?1 AND voided = 0 AND currency = 'USD'",
                                shift_id));
    ShiftUsdCash c;
    return db::RowReader(st).read(c.rows).read(c.dollars).finish(c);
}

Result<Shift> read_shift(db::Connection& conn, std::int64_t shift_id) {
    Shift s = TRY(read_shift_row(conn, shift_id));
    const auto takings = TRY(leone_takings(conn, shift_id));
    const double cash = TRY(leone_cash(conn, shift_id));
    const auto usd = TRY(shift_usd_cash(conn, shift_id));
    const auto totals = TRY(shift_money_totals(conn, shift_id));
    const auto counts = TRY(stored_counts(conn, shift_id));
    const bool usd_enabled = TRY(read_settings(conn)).usd_enabled;

    const auto taken = [&](std::string_view method) {
        auto it = takings.find(std::string(method));
        return it == takings.end() ? MethodTakings{} : it->second;
    };
    // The payments are the leone CASH rows, but the money is leone_cash, so change on dollar rows
    // lowers the takings without adding to the payments.
    s.methods.push_back(make_line({"CASH", "LE", taken("CASH").rows, cash, s.opening_float}, counts));
    // A fixed list, so these lines appear even with no rows. A method outside it would get no
    // line, though its amount would still be in takings_total. Only cash lines start from a float.
    for (std::string_view method : {"ORANGE_MONEY", "AFRIMONEY", "CARD"}) {
        const auto t = taken(method);
        s.methods.push_back(make_line({method, "LE", t.rows, t.sum, 0}, counts));
    }
    // The dollar line shows wherever dollars are taken, were handed over or were counted.
    if (usd.rows > 0 || usd_enabled || s.opening_float_usd > 0 || counts.contains("CASH_USD"))
        s.methods.push_back(make_line({"CASH_USD", "USD", usd.rows, usd.dollars, s.opening_float_usd}, counts));

    s.takings_total = round_cents(totals.all);
    s.door_takings = round_cents(totals.door);
    s.deposit_takings = round_cents(totals.deposits);
    // Must follow the last push_back, as it reads the finished lines.
    settle_differences(s);
    TRY(add_holder_bills(conn, s));
    return s;
}

// Days are compared as text, which follows the calendar only because they are written year first
// with fixed widths. A drawer that meets both conditions is still listed once.
Result<std::vector<Shift>> shifts_of_day(db::Connection& conn, std::string_view day) {
    const auto ids = TRY(db::read_all<std::int64_t>(
        conn, "SELECT id FROM shifts WHERE business_day = ?1 OR (status = 'OPEN' AND business_day <= ?1) ORDER BY id",
        [](const db::Statement& st) { return db::read_int(st, 0); }, day));
    std::vector<Shift> out;
    out.reserve(ids.size());
    // One failed read fails the whole list.
    for (const auto id : ids) out.push_back(TRY(read_shift(conn, id)));
    return out;
}

// Takes the first row found, so the answer is unambiguous only while a user has at most one OPEN
// drawer.
Result<std::optional<std::int64_t>> open_shift_of_user(db::Connection& conn, std::int64_t user_id) {
    return db::read_first_int(conn, "SELECT id FROM shifts WHERE user_id = ?1 AND status = 'OPEN'", user_id);
}

std::string_view method_display_name(std::string_view method) {
    if (method == "CASH") return "cash";
    if (method == "CASH_USD") return "dollars";
    if (method == "AFRIMONEY") return "Afrimoney";
    if (method == "ORANGE_MONEY") return "Orange Money";
    return "card slips";
}

}  // namespace tapfold::server::api
