/*
 * Collects what is still open up to a given day and whether that day is closed. day_status fills
 * one DayStatus by a series of reads; get_day turns it into JSON, and open_bills_and_drawers boils
 * it down to short texts. Days are compared as text, which follows the calendar because they are
 * written YYYY-MM-DD.
 */
#include "close/day_status.hpp"

#include <cstdio>

#include "clock.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/bill_totals.hpp"
#include "orders/order_lines.hpp"

namespace tapfold::server::api {
namespace {

// Later than any business day: every open drawer and bill is on it or before it.
constexpr std::string_view kEveryDay = "9999-12-31";

// Takes drawers left open on earlier days too. The ids are listed first, then each shift is read
// in full by its id.
Result<std::vector<Shift>> open_shifts_until(db::Connection& conn, std::string_view day) {
    const auto ids = TRY(db::read_all<std::int64_t>(
        conn, "SELECT id FROM shifts WHERE status = 'OPEN' AND business_day <= ?1 ORDER BY id",
        [](const db::Statement& st) { return db::read_int(st, 0); }, day));
    std::vector<Shift> out;
    for (auto id : ids) out.push_back(TRY(read_shift(conn, id)));
    return out;
}

// "this PC's clock says 2026-12-15 21:07; check the date" when the clock's business day is not
// the current one; nothing when they agree.
Result<std::optional<std::string>> clock_hint(db::Connection& conn, std::string_view current_day) {
    if (format_day(TRY(clock_business_day(conn))) == current_day) return std::optional<std::string>{};
    const auto now = clock::local_now();
    char text[64];
    // The text takes 53 characters with a four-digit year, so it fits the buffer with its end
    // mark; snprintf would cut a longer one short.
    std::snprintf(text, sizeof text, "this PC's clock says %04d-%02d-%02d %02d:%02d; check the date", now.year,
                  now.month, now.day, now.hour, now.minute);
    return std::optional<std::string>{text};
}

}  // namespace

Json to_json(const OpenBill& b) {
    Json j;
    j["id"] = b.id;
    j["orderNo"] = b.order_no;
    j["kind"] = b.kind;
    j["label"] = b.label;
    j["businessDay"] = b.business_day;
    j["openedBy"] = or_null(b.opened_by);
    j["balance"] = b.balance;
    j["action"] = b.action;
    return j;
}

// The first match wins. A total of 0 with 20 paid gives VOID_PAYMENT; with nothing paid, live
// lines decide between SETTLE and CANCEL. The half-cent margin keeps tiny floating-point leftovers
// from counting as money.
std::string_view open_bill_action(const BillTotals& totals, bool live_lines) {
    if (totals.total > 0.005) return "PAY";
    if (totals.paid > 0.005) return "VOID_PAYMENT";
    return live_lines ? "SETTLE" : "CANCEL";
}

Json to_json(const DayClose& d) {
    Json j;
    j["zNo"] = d.z_no;
    j["closedAt"] = d.closed_at;
    j["closedBy"] = or_null(d.closed_by);
    return j;
}

Json to_json(const DayStatus& s) {
    Json j;
    j["day"] = s.day;
    j["currentDay"] = s.current_day;
    j["clockHint"] = or_null(s.clock_hint);
    // The key is present for an open day too, with null as its value.
    j["closed"] = s.closed ? to_json(*s.closed) : Json(nullptr);
    j["openShifts"] = json_list(s.open_shifts);
    j["openBills"] = json_list(s.open_bills);
    j["openTabs"] = json_list(s.open_tabs);
    return j;
}

// The comparison with 'TAB' yields 0 or 1 in SQL and is matched against `tabs`, so one query
// serves both lists. The LEFT JOIN keeps a bill whose opener has no user row.
Result<std::vector<OpenBill>> open_bills_until(db::Connection& conn, std::string_view day, bool tabs) {
    auto bills = TRY(db::read_all<OpenBill>(
        conn,
        "SELECT o.id, o.order_no, o.kind, o.label, o.business_day, u.name FROM orders o "
        "LEFT JOIN users u ON u.id = o.opened_by "
        "WHERE o.status = 'OPEN' AND o.business_day <= ?1 AND ((o.kind = 'TAB') = ?2) ORDER BY o.id",
        [](const db::Statement& st) -> Result<OpenBill> {
            OpenBill b;
            return db::RowReader(st).read(b.id).read(b.order_no).read(b.kind).read(b.label).read(b.business_day)
                .read(b.opened_by).finish(b);
        },
        day, tabs));
    // Balance and action aren't columns of the query; they are worked out bill by bill from its
    // totals and live lines.
    for (auto& b : bills) {
        const auto totals = TRY(bill_totals(conn, b.id));
        b.balance = totals.balance;
        b.action = open_bill_action(totals, TRY(has_live_lines(conn, b.id)));
    }
    return bills;
}

// None means the day has no close on record. A close whose user row is gone is still returned,
// with closed_by empty.
Result<std::optional<DayClose>> read_day_close(db::Connection& conn, std::string_view day) {
    auto st = TRY(db::maybe_first_row(conn,
                                      "SELECT d.z_no, d.closed_at, u.name FROM day_closes d "
                                      "LEFT JOIN users u ON u.id = d.closed_by WHERE d.business_day = ?1",
                                      day));
    if (!st) return std::optional<DayClose>{};
    DayClose d;
    TRY(db::RowReader(*st).read(d.z_no).read(d.closed_at).read(d.closed_by).finish());
    return std::optional<DayClose>{std::move(d)};
}

// Closing a day moves its open TABs to the next one, so a TAB's own row proves nothing. Lines and
// payments carry a business day of their own, and through those a TAB does count.
Result<bool> day_has_begun(db::Connection& conn, std::string_view day) {
    return db::read_exists(conn,
                            "SELECT EXISTS (SELECT 1 FROM orders WHERE business_day = ?1 AND kind <> 'TAB') "
                            "OR EXISTS (SELECT 1 FROM order_items WHERE business_day = ?1) "
                            "OR EXISTS (SELECT 1 FROM payments WHERE business_day = ?1) "
                            "OR EXISTS (SELECT 1 FROM shifts WHERE business_day = ?1) "
                            "OR EXISTS (SELECT 1 FROM door_entries WHERE business_day = ?1)",
                            day);
}

Result<DayStatus> day_status(db::Connection& conn, std::string_view day) {
    DayStatus s;
    s.day = day;
    s.open_shifts = TRY(open_shifts_until(conn, day));
    s.current_day = TRY(current_business_day(conn));
    s.clock_hint = TRY(clock_hint(conn, s.current_day));
    s.closed = TRY(read_day_close(conn, day));
    s.open_bills = TRY(open_bills_until(conn, day, false));
    s.open_tabs = TRY(open_bills_until(conn, day, true));
    return s;
}

Result<OpenAnywhere> open_bills_and_drawers(db::Connection& conn) {
    // The far-off day makes the "on or before" queries match every open drawer and bill.
    const auto status = TRY(day_status(conn, kEveryDay));
    OpenAnywhere out;
    for (const auto& b : status.open_bills) {
        std::string text = "#" + std::to_string(b.order_no);
        // A label that is blank once trimmed adds nothing, leaving just "#41".
        if (const auto label = trim_unicode(b.label); !label.empty()) text += " " + std::string(label);
        out.bills.push_back(std::move(text));
    }
    for (const auto& s : status.open_shifts) out.drawer_holders.push_back(s.user_name);
    return out;
}

Result<Json> get_day(ServerState& state, const DayQuery& query) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto day = query.day ? format_day(TRY(parse_day(*query.day, "the day"))) : TRY(current_business_day(c));
        return to_json(TRY(day_status(c, day)));
    });
}

}  // namespace tapfold::server::api
