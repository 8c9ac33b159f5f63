#pragma once
// One whole bill as the client sees it: header, every row and payment, its money, the
// discount, the booking it belongs to and tonight's dollar rate. Every order write answers
// with it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "orders/bill_totals.hpp"

namespace tapfold::server::api {

// One order_items row; user and order columns are shown by name and number.
struct OrderLine {
    std::int64_t id = 0;
    std::string kind;  // ITEM, VOID or MOVE
    std::optional<std::int64_t> menu_item_id;
    std::string name;
    std::optional<std::int64_t> station_id;
    std::int64_t quantity = 0;  // negative on VOID and MOVE rows
    double unit_price = 0;
    double amount = 0;  // quantity x unit price, rounded row by row
    std::string modifiers;
    std::string note;
    std::string status;
    std::int64_t voided_quantity = 0;  // taken back by VOID rows pointing at this one
    std::int64_t moved_quantity = 0;   // taken away by MOVE rows pointing at this one
    std::optional<std::int64_t> voids_item_id;
    std::string void_reason;
    std::optional<std::string> approved_by;
    std::optional<std::string> added_by;
    std::string added_at;
    std::optional<std::int64_t> moved_to_order_id;
    std::optional<std::int64_t> moved_to_order_no;
    std::optional<std::int64_t> moved_from_order_no;
    // Why the station ticket that told the kitchen or bar of this line never printed; none
    // when it printed, is still to print, or its station has no printer.
    std::optional<std::string> ticket_print_error;
    // the device's reference a VOID row was sent under, so a device whose answer was lost finds
    // its void on the bill
    std::optional<std::string> client_ref;
};

struct PaymentLine {
    std::int64_t id = 0;
    std::int64_t receipt_no = 0;
    std::string method;
    double amount = 0;
    std::optional<double> tendered;
    double change_given = 0;
    std::string reference;
    std::string currency;
    std::optional<double> fx_tendered;
    double fx_change = 0;
    std::optional<double> rate;
    std::optional<std::int64_t> deposit_id;
    std::optional<std::string> taken_by;
    std::string taken_at;
    bool voided = false;
    std::string void_reason;
    std::optional<std::string> voided_by;
    // the reference the payment was taken under: the device that sent it sees it went through
    // in any reading of the bill, even when the payment's own answer was lost
    std::optional<std::string> client_ref;
};

// The bill's one discount as stored (not cut down to the subtotal).
struct DiscountInfo {
    double amount = 0;
    std::string reason;
    std::optional<std::string> approved_by;
    std::optional<std::string> at;
};

// The reservation or event behind a bill. The minimum spend is only reported.
struct BillBooking {
    std::int64_t id = 0;
    std::string kind;  // RESERVATION or EVENT
    std::string name;
    double min_spend = 0;     // 0 for an event
    double spent = 0;         // subtotal less discount
    double shortfall = 0;     // what is still short of the minimum spend, never below 0
    double deposit_left = 0;  // left on the booking's deposits
};

// A deposit with money still on it.
struct DepositLeft {
    std::int64_t id = 0;
    double left = 0;
    std::string method;
};

struct OrderDetail {
    std::int64_t id = 0;
    std::int64_t order_no = 0;
    std::string kind;
    std::string label;
    std::int64_t covers = 0;
    std::string note;
    std::string status;
    std::string business_day;
    std::optional<std::string> opened_by;
    std::optional<std::int64_t> opened_by_id;
    std::string opened_at;
    std::optional<std::string> closed_at;
    std::optional<std::int64_t> table_id;
    std::optional<std::string> bill_requested_at;
    std::optional<std::int64_t> merged_into_id;
    std::optional<std::int64_t> merged_into_order_no;
    std::optional<std::int64_t> bar_id;
    std::optional<std::string> bar_name;
    std::optional<BillBooking> booking;
    std::optional<double> usd_rate;  // today's rate, only while the venue takes dollars
    DiscountInfo discount;
    std::vector<OrderLine> lines;
    std::vector<PaymentLine> payments;
    // the references of the splits, merges and table moves that changed this bill, so a device
    // whose answer was lost finds its write on the bill
    std::vector<std::string> move_refs;
    BillTotals totals;
};

Json to_json(const OrderLine& l);
Json to_json(const PaymentLine& p);
Json to_json(const DiscountInfo& d);
Json to_json(const BillBooking& b);
Json to_json(const OrderDetail& d);

// The same few statements whatever the size of the bill: the per-row voided and moved
// quantities and order numbers come from lookups inside the one statement that reads the
// rows. NotFound when no bill has the id.
Result<OrderDetail> load_order_detail(db::Connection& conn, std::int64_t order_id);

// The booking block of a bill from its totals' subtotal and discount; none when the bill has
// neither a reservation nor an event.
Result<std::optional<BillBooking>> bill_booking(db::Connection& conn, std::int64_t order_id, double subtotal,
                                                double discount);

// The deposits of a reservation and of an event that are not voided and still hold more than
// half a cent, in deposit order.
Result<std::vector<DepositLeft>> deposits_left(db::Connection& conn, std::optional<std::int64_t> reservation_id,
                                               std::optional<std::int64_t> event_id);

}  // namespace tapfold::server::api
