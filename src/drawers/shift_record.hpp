#pragma once
// A cash drawer (a shift) as every screen and report shows it: its row, one line per payment
// method with what it took and what should be in it, its counts once cashed up, and the
// holder's bills of the day. Nothing here writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// One cash-up line: CASH, ORANGE_MONEY, AFRIMONEY, CARD in leones, CASH_USD in dollars.
struct MethodLine {
    std::string method;
    std::string currency;  // "LE" or "USD"
    double takings = 0;
    std::int64_t payments = 0;  // money rows (payments, deposits, gate entries) on this line
    double expected = 0;        // float plus takings; once counted, the value stored at the count
    std::optional<double> counted;
    std::optional<double> difference;  // counted less expected
};
Json to_json(const MethodLine& line);

struct Shift {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string user_name;  // "?" when the holder's account is gone
    std::string role;       // the holder's role text as stored
    std::string business_day;
    std::string status;  // "OPEN" or "CLOSED"
    double opening_float = 0;
    std::string opened_at;
    std::optional<std::string> opened_by;
    std::optional<std::string> closed_at;
    std::optional<std::string> closed_by;
    std::string note;
    std::optional<std::int64_t> bar_id;
    std::optional<std::string> bar_name;
    bool is_door = false;
    double opening_float_usd = 0;
    std::vector<MethodLine> methods;
    double takings_total = 0;
    double door_takings = 0;
    double deposit_takings = 0;
    std::optional<double> difference;      // leones, once CLOSED
    std::optional<double> difference_usd;  // dollars, once CLOSED and counted
    std::int64_t sold_bills = 0;
    double sold_total = 0;
    std::int64_t open_bills = 0;
    double open_owed = 0;
};
Json to_json(const Shift& s);

// The drawer with its lines, totals and the holder's bills of its day; NotFound for an
// unknown id. Inside a transaction it sees that transaction's writes.
Result<Shift> read_shift(db::Connection& conn, std::int64_t shift_id);

// Every drawer opened on the day and every drawer still OPEN from an earlier day, by id.
Result<std::vector<Shift>> shifts_of_day(db::Connection& conn, std::string_view day);

// The id of the user's OPEN drawer, if any.
Result<std::optional<std::int64_t>> open_shift_of_user(db::Connection& conn, std::int64_t user_id);

// What went into a drawer in leones, unrounded: everything, at the gate, as deposits.
struct ShiftMoneyTotals {
    double all = 0;
    double door = 0;
    double deposits = 0;
};
Result<ShiftMoneyTotals> shift_money_totals(db::Connection& conn, std::int64_t shift_id);

// The dollar rows of a drawer and their net dollars (handed over less given back), unrounded.
struct ShiftUsdCash {
    std::int64_t rows = 0;
    double dollars = 0;
};
Result<ShiftUsdCash> shift_usd_cash(db::Connection& conn, std::int64_t shift_id);

// The word for a line in "count the {} too": "cash", "dollars", "Afrimoney", "Orange Money",
// and "card slips" for CARD and any other code.
std::string_view method_display_name(std::string_view method);

}  // namespace tapfold::server::api
