#pragma once
// One bill's money: subtotal, discount, service charge, tax, total, paid and balance. The one
// place where a bill's figures are worked out; everything that shows or tests a bill's money
// calls it.
#include <cstdint>

#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

struct BillTotals {
    double subtotal = 0;
    double discount = 0;
    double service_rate = 0;  // percent, as stored on the bill
    double service = 0;
    double tax_rate = 0;  // percent, as stored on the bill
    bool tax_inclusive = true;
    double tax = 0;
    double total = 0;
    double paid = 0;
    double balance = 0;  // negative when more was paid than the total
};
Json to_json(const BillTotals& t);

// What the arithmetic starts from: the bill's own terms and the two sums the database makes.
struct BillSums {
    double rows = 0;             // quantity x unit price over every row, voids and moves included
    double payments = 0;         // amounts of the payments that are not voided
    double discount_amount = 0;  // as stored, before it is cut down to the subtotal
    double service_rate = 0;
    double tax_rate = 0;
    bool tax_inclusive = true;
};

// The bill arithmetic. Each figure is rounded to cents on its own: the discount is taken off
// before the service charge, and tax is worked out on the discounted subtotal plus service.
BillTotals work_out_totals(const BillSums& sums);

// Three reads on the caller's connection (inside its transaction, if any): the bill's rates
// and discount, the sum of its rows and the sum of its payments that are not voided; then
// work_out_totals. NotFound when no bill has the id.
Result<BillTotals> bill_totals(db::Connection& conn, std::int64_t order_id);

}  // namespace tapfold::server::api
