#pragma once
// Drawers and the money that went into them, put straight into the real schema: payments,
// deposits and gate entries in either currency, each with what the tender check would store.
#include <cstdint>
#include <optional>
#include <string>

#include "orders/bill_rows.hpp"

namespace tapfold::test {

// One money row. For dollars `amount` is still the leones it was worth.
struct Money {
    std::string method = "CASH";
    double amount = 0;
    std::string currency = "LE";
    double change_given = 0;              // leones handed back
    std::optional<double> fx_tendered;    // dollars handed over
    double fx_change = 0;                 // dollars handed back
    bool voided = false;
    std::optional<std::int64_t> deposit;  // a payment out of this deposit
};

class DrawerRows : public BillRows {
public:
    using BillRows::BillRows;

    std::int64_t drawer(std::int64_t user_id, const std::string& day = kTonight, double opening_float = 0,
                        double opening_float_usd = 0) {
        return sql("INSERT INTO shifts (user_id, business_day, opening_float, opening_float_usd, opened_by) "
                   "VALUES (?1, ?2, ?3, ?4, 1)",
                   user_id, day, opening_float, opening_float_usd);
    }
    std::int64_t person(const std::string& name, const std::string& role = "CASHIER") {
        return sql("INSERT INTO users (name, pin_hash, role) VALUES (?1, 'x', ?2)", name, role);
    }

    std::int64_t payment_into(std::int64_t shift, std::int64_t order, const Money& m) {
        return sql("INSERT INTO payments (receipt_no, order_id, method, amount, currency, change_given, fx_tendered, "
                   "fx_change, voided, deposit_id, shift_id, business_day, taken_by) "
                   "VALUES ((SELECT ifnull(max(receipt_no), 0) + 1 FROM payments), ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                   "?10, ?11, 1)",
                   order, m.method, m.amount, m.currency, m.change_given, m.fx_tendered, m.fx_change, m.voided,
                   m.deposit, shift, kTonight);
    }
    std::int64_t deposit_into(std::int64_t shift, const Money& m) {
        const auto booking = sql("INSERT INTO reservations (name, res_date) VALUES ('Kofi', ?1)", kTonight);
        return sql("INSERT INTO deposits (receipt_no, reservation_id, method, currency, amount, change_given, "
                   "fx_tendered, fx_change, voided, shift_id, business_day, taken_by) "
                   "VALUES ((SELECT ifnull(max(receipt_no), 0) + 1 FROM deposits), ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                   "?10, 1)",
                   booking, m.method, m.currency, m.amount, m.change_given, m.fx_tendered, m.fx_change, m.voided, shift,
                   kTonight);
    }
    std::int64_t entry_into(std::int64_t shift, const Money& m) {
        return sql("INSERT INTO door_entries (business_day, people, fee, method, currency, amount, change_given, "
                   "fx_tendered, fx_change, voided, shift_id, taken_by) "
                   "VALUES (?1, 1, ?2, ?3, ?4, ?2, ?5, ?6, ?7, ?8, ?9, 1)",
                   kTonight, m.amount, m.method, m.currency, m.change_given, m.fx_tendered, m.fx_change, m.voided, shift);
    }
};

}  // namespace tapfold::test
