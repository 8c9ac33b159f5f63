#pragma once
// What is still open on a business day or before it (drawers, bills, tabs), and whether the
// day is closed. The day close refuses on it; the update installer asks it for every day.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "db/connection.hpp"
#include "drawers/shift_record.hpp"
#include "drawers/shifts.hpp"
#include "error.hpp"
#include "orders/bill_totals.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct OpenBill {
    std::int64_t id = 0;
    std::int64_t order_no = 0;
    std::string kind;
    std::string label;
    std::string business_day;
    std::optional<std::string> opened_by;
    double balance = 0;
    // What closes it, so the checklist offers only what the server will take: PAY (it owes
    // money), SETTLE (its lines come to nothing: closed as paid without a payment), CANCEL
    // (nothing on it, nothing paid) or VOID_PAYMENT (money was paid on a bill that holds
    // nothing: a manager voids the payment first).
    std::string action;
};
Json to_json(const OpenBill& b);

// The OpenBill action of a bill from its totals and whether anything is live on it.
std::string_view open_bill_action(const BillTotals& totals, bool live_lines);

struct DayClose {
    std::int64_t z_no = 0;
    std::string closed_at;
    std::optional<std::string> closed_by;
};
Json to_json(const DayClose& d);

struct DayStatus {
    std::string day;
    std::string current_day;
    // Set when the clock's business day and the current one differ (a clock that ran ahead
    // and closed a night early, or one that is behind): the manager is asked to check it.
    std::optional<std::string> clock_hint;
    std::optional<DayClose> closed;
    std::vector<Shift> open_shifts;
    std::vector<OpenBill> open_bills;  // not TABs
    std::vector<OpenBill> open_tabs;
};
Json to_json(const DayStatus& s);

// Reads only, on whatever transaction the caller holds; the day text is used as given.
Result<DayStatus> day_status(db::Connection& conn, std::string_view day);
// The OPEN bills of the day or earlier, by id: only TABs when `tabs`, else every other kind.
Result<std::vector<OpenBill>> open_bills_until(db::Connection& conn, std::string_view day, bool tabs);
Result<std::optional<DayClose>> read_day_close(db::Connection& conn, std::string_view day);
// Whether anything was done on the day: a bill other than a TAB, an order line, a payment, a
// drawer or a gate entry. A TAB only carried onto the day doesn't count.
Result<bool> day_has_begun(db::Connection& conn, std::string_view day);

// Everything open on any day: the labels of the open bills that are not TABs ("#41 Table 4")
// and the holders of the open drawers.
struct OpenAnywhere {
    std::vector<std::string> bills;
    std::vector<std::string> drawer_holders;
};
Result<OpenAnywhere> open_bills_and_drawers(db::Connection& conn);

// GET /api/day: the checklist before a day is closed.
Result<Json> get_day(ServerState& state, const DayQuery& query);

}  // namespace tapfold::server::api
