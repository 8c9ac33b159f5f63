/*
 * Works out a bill's figures from its rows, its payments and the terms stored on it. bill_totals
 * gathers the inputs and work_out_totals does the arithmetic without touching the database.
 * Nothing is saved, so a caller inside a transaction sees the effect of what it has just written.
 */
#include "orders/bill_totals.hpp"

#include <algorithm>

#include "core/util.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {

Json to_json(const BillTotals& t) {
    Json j;
    j["subtotal"] = t.subtotal;
    j["discount"] = t.discount;
    j["serviceRate"] = t.service_rate;
    j["service"] = t.service;
    j["taxRate"] = t.tax_rate;
    j["taxInclusive"] = t.tax_inclusive;
    j["tax"] = t.tax;
    j["total"] = t.total;
    j["paid"] = t.paid;
    j["balance"] = t.balance;
    return j;
}

BillTotals work_out_totals(const BillSums& s) {
    BillTotals t;
    t.service_rate = s.service_rate;
    t.tax_rate = s.tax_rate;
    t.tax_inclusive = s.tax_inclusive;
    t.subtotal = round_cents(s.rows);
    // After voids the stored discount is cut down to what is left, so it never goes below zero.
    t.discount = round_cents(std::max(0.0, std::min(s.discount_amount, t.subtotal)));
    // With a subtotal of 200, a discount of 20 and a rate of 10, service is 18 and the base below
    // is 198.
    t.service = round_cents(t.service_rate * (t.subtotal - t.discount) / 100);
    const double base = t.subtotal - t.discount + t.service;
    if (t.tax_inclusive) {
        // Prices already hold the tax, so it is only shown, not added: 15 percent in a base of 198
        // is 25.83 and the total stays 198. In the other branch the tax is 29.70 and the total
        // 227.70.
        t.tax = round_cents(t.tax_rate * base / (t.tax_rate + 100));
        t.total = round_cents(base);
    } else {
        t.tax = round_cents(t.tax_rate * base / 100);
        t.total = round_cents(base + t.tax);
    }
    t.paid = round_cents(s.payments);
    t.balance = round_cents(t.total - t.paid);
    return t;
}

Result<BillTotals> bill_totals(db::Connection& conn, std::int64_t order_id) {
    BillSums s;
    {
        auto st = TRY(db::maybe_first_row(
            conn, "SELECT discount_amount, service_rate, tax_rate, tax_inclusive FROM orders WHERE id = ?1", order_id));
        if (!st) return fail(Error::not_found());
        TRY(db::RowReader(*st).read(s.discount_amount).read(s.service_rate).read(s.tax_rate).read(s.tax_inclusive).finish());
    }
    {
        // SQLite's total() gives 0.0 when there are no rows, where sum() would give null.
        auto st = TRY(db::first_row(conn, "SELECT total(quantity * unit_price) FROM order_items WHERE order_id = ?1",
                                    order_id));
        TRY(db::RowReader(st).read(s.rows).finish());
    }
    {
        auto st = TRY(db::first_row(conn, "SELECT total(amount) FROM payments WHERE order_id = ?1 AND voided = 0",
                                    order_id));
        TRY(db::RowReader(st).read(s.payments).finish());
    }
    return work_out_totals(s);
}

}  // namespace tapfold::server::api
