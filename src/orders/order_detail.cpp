/*
 * Builds one bill from the database and turns it into JSON. load_order_detail reads the header and
 * stops there if the id has no row; then come lines, payments, references, totals, booking and
 * dollar rate, the booking being worked out from the totals. The row functions read columns by
 * position, so a query's column list and its row function must change together. The to_json
 * functions work from the loaded structs without touching the database, and write an absent
 * optional as null so its key stays in the answer. No transaction is opened here; the reads share
 * one view of the bill when the caller holds one.
 */
#include "orders/order_detail.hpp"

#include <algorithm>

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "orders/money.hpp"
#include "settings/settings.hpp"

namespace tapfold::server::api {
namespace {

// The joins are LEFT JOINs because the opener, discount approver, merge target and bar can each be
// absent. An inner join would drop the bill's only row, and load_order_detail would answer not
// found for a bill that exists.
constexpr std::string_view kSelectHeader =
    "SELECT o.id, o.order_no, o.kind, o.label, o.covers, o.note, o.status, o.business_day, opener.name, o.opened_by, "
    "o.opened_at, o.closed_at, o.table_id, o.bill_requested_at, o.merged_into_id, merged.order_no, o.bar_id, bar.name, "
    "o.discount_amount, o.discount_reason, approver.name, o.discount_at "
    "FROM orders o "
    "LEFT JOIN users opener ON opener.id = o.opened_by "
    "LEFT JOIN users approver ON approver.id = o.discount_by "
    "LEFT JOIN orders merged ON merged.id = o.merged_into_id "
    "LEFT JOIN stock_locations bar ON bar.id = o.bar_id "
    "WHERE o.id = ?1";

// The voided and moved quantities look rows up by voids_item_id, which has its own index, so
// a bill reads as fast in a year's database as in a new one.
constexpr std::string_view kSelectLines =
    "SELECT i.id, i.kind, i.menu_item_id, i.name, i.station_id, i.quantity, i.unit_price, i.modifiers, i.note, "
    "i.status, "
    "(SELECT -ifnull(sum(v.quantity), 0) FROM order_items v WHERE v.voids_item_id = i.id AND v.kind = 'VOID'), "
    "(SELECT -ifnull(sum(m.quantity), 0) FROM order_items m WHERE m.voids_item_id = i.id AND m.kind = 'MOVE'), "
    "i.voids_item_id, i.void_reason, approver.name, adder.name, i.added_at, i.moved_to_order_id, "
    "(SELECT o.order_no FROM orders o WHERE o.id = i.moved_to_order_id), "
    "(SELECT o.order_no FROM order_items f JOIN orders o ON o.id = f.order_id WHERE f.id = i.moved_from_item_id), "
    "(SELECT t.print_error FROM tickets t WHERE t.id = i.ticket_id AND t.printed_at IS NULL AND t.print_error <> ''), "
    "CASE WHEN i.kind = 'VOID' THEN (SELECT r.ref FROM client_requests r WHERE r.result_id = i.id AND r.kind = 'void') END "
    "FROM order_items i "
    "LEFT JOIN users approver ON approver.id = i.approved_by "
    "LEFT JOIN users adder ON adder.id = i.added_by "
    "WHERE i.order_id = ?1 ORDER BY i.id";

// The test on ref.kind belongs in the join: moved to WHERE, it would drop the payments taken
// without a reference. It is needed because result_id holds ids of different tables depending on
// the kind, so a void's line id could equal a payment's id. The join relies on a payment having at
// most one such reference, as a second would list the payment twice. Voided payments are listed
// too, marked by their flag.
constexpr std::string_view kSelectPayments =
    "SELECT p.id, p.receipt_no, p.method, p.amount, p.tendered, p.change_given, p.reference, p.currency, "
    "p.fx_tendered, p.fx_change, p.rate, p.deposit_id, taker.name, p.taken_at, p.voided, p.void_reason, voider.name, "
    "ref.ref "
    "FROM payments p "
    "LEFT JOIN client_requests ref ON ref.result_id = p.id AND ref.kind = 'payment' "
    "LEFT JOIN users taker ON taker.id = p.taken_by "
    "LEFT JOIN users voider ON voider.id = p.voided_by "
    "WHERE p.order_id = ?1 ORDER BY p.id";

// A split or merge names the bill it came from and the one it went to, a table move its first bill.
constexpr std::string_view kSelectMoveRefs =
    "SELECT r.ref FROM client_requests r WHERE r.order_id = ?1 AND r.kind IN ('split', 'merge', 'table.move') "
    "UNION SELECT r.ref FROM client_requests r WHERE r.result_id = ?1 AND r.kind IN ('split', 'merge')";

// Fills only what the orders row and its joins give, the last four columns going into the nested
// discount. Lines, payments, references, totals, booking and rate are left for load_order_detail.
Result<OrderDetail> header_row(const db::Statement& st) {
    OrderDetail d;
    auto& disc = d.discount;
    return db::RowReader(st).read(d.id).read(d.order_no).read(d.kind).read(d.label).read(d.covers).read(d.note)
        .read(d.status).read(d.business_day).read(d.opened_by).read(d.opened_by_id).read(d.opened_at).read(d.closed_at)
        .read(d.table_id).read(d.bill_requested_at).read(d.merged_into_id).read(d.merged_into_order_no).read(d.bar_id)
        .read(d.bar_name).read(disc.amount).read(disc.reason).read(disc.approved_by).read(disc.at).finish(d);
}

// VOID and MOVE rows store negative quantities, and the query negates their sums. A line of 5 with
// two VOID rows of -1 and a MOVE row of -2 reads as voided 2 and moved 2, while its own quantity
// stays 5; what remains on the bill is 5 - 2 - 2 = 1.
Result<OrderLine> order_line_row(const db::Statement& st) {
    OrderLine l;
    TRY(db::RowReader(st).read(l.id).read(l.kind).read(l.menu_item_id).read(l.name).read(l.station_id).read(l.quantity)
            .read(l.unit_price).read(l.modifiers).read(l.note).read(l.status).read(l.voided_quantity)
            .read(l.moved_quantity).read(l.voids_item_id).read(l.void_reason).read(l.approved_by).read(l.added_by)
            .read(l.added_at).read(l.moved_to_order_id).read(l.moved_to_order_no).read(l.moved_from_order_no).read(l.ticket_print_error).read(l.client_ref).finish());
    // The sign follows the quantity, so taking something back offsets the line it came from: 3 at
    // 4.50 gives 13.50, and a VOID row of -1 at the same price gives -4.50.
    l.amount = round_cents(static_cast<double>(l.quantity) * l.unit_price);
    return l;
}

Result<PaymentLine> payment_row(const db::Statement& st) {
    PaymentLine p;
    return db::RowReader(st).read(p.id).read(p.receipt_no).read(p.method).read(p.amount).read(p.tendered)
        .read(p.change_given).read(p.reference).read(p.currency).read(p.fx_tendered).read(p.fx_change).read(p.rate)
        .read(p.deposit_id).read(p.taken_by).read(p.taken_at).read(p.voided).read(p.void_reason).read(p.voided_by)
        .read(p.client_ref).finish(p);
}

Result<DepositLeft> deposit_left_row(const db::Statement& st) {
    DepositLeft d;
    TRY(db::RowReader(st).read(d.id).read(d.left).read(d.method).finish());
    // Subtracting doubles leaves noise, as 50 - 49.9 comes out a hair above 0.1. It is rounded off
    // before deposits_left compares the value with half a cent.
    d.left = round_cents(d.left);
    return d;
}

// None has two meanings here: dollars are off, or no rate is set for today. With dollars off,
// neither the day nor the rate is read.
Result<std::optional<double>> rate_while_dollars_on(db::Connection& conn) {
    if (!TRY(read_settings(conn)).usd_enabled) return std::optional<double>{};
    const auto today = TRY(current_business_day(conn));
    return rate_for_day(conn, today);
}

}  // namespace

Json to_json(const OrderLine& l) {
    Json j;
    j["id"] = l.id;
    j["kind"] = l.kind;
    j["menuItemId"] = or_null(l.menu_item_id);
    j["name"] = l.name;
    j["stationId"] = or_null(l.station_id);
    j["quantity"] = l.quantity;
    j["unitPrice"] = l.unit_price;
    j["amount"] = l.amount;
    j["modifiers"] = l.modifiers;
    j["note"] = l.note;
    j["status"] = l.status;
    j["voidedQuantity"] = l.voided_quantity;
    j["movedQuantity"] = l.moved_quantity;
    j["voidsItemId"] = or_null(l.voids_item_id);
    j["voidReason"] = l.void_reason;
    j["approvedBy"] = or_null(l.approved_by);
    j["addedBy"] = or_null(l.added_by);
    j["addedAt"] = l.added_at;
    j["movedToOrderId"] = or_null(l.moved_to_order_id);
    j["movedToOrderNo"] = or_null(l.moved_to_order_no);
    j["movedFromOrderNo"] = or_null(l.moved_from_order_no);
    j["ticketPrintError"] = or_null(l.ticket_print_error);
    j["clientRef"] = or_null(l.client_ref);
    return j;
}

Json to_json(const PaymentLine& p) {
    Json j;
    j["id"] = p.id;
    j["receiptNo"] = p.receipt_no;
    j["method"] = p.method;
    j["amount"] = p.amount;
    j["tendered"] = or_null(p.tendered);
    j["changeGiven"] = p.change_given;
    j["reference"] = p.reference;
    j["currency"] = p.currency;
    j["fxTendered"] = or_null(p.fx_tendered);
    j["fxChange"] = p.fx_change;
    j["rate"] = or_null(p.rate);
    j["depositId"] = or_null(p.deposit_id);
    j["takenBy"] = or_null(p.taken_by);
    j["takenAt"] = p.taken_at;
    j["voided"] = p.voided;
    j["voidReason"] = p.void_reason;
    j["voidedBy"] = or_null(p.voided_by);
    j["clientRef"] = or_null(p.client_ref);
    return j;
}

Json to_json(const DiscountInfo& d) {
    Json j;
    j["amount"] = d.amount;
    j["reason"] = d.reason;
    j["approvedBy"] = or_null(d.approved_by);
    j["at"] = or_null(d.at);
    return j;
}

Json to_json(const BillBooking& b) {
    Json j;
    j["id"] = b.id;
    j["kind"] = b.kind;
    j["name"] = b.name;
    j["minSpend"] = b.min_spend;
    j["spent"] = b.spent;
    j["shortfall"] = b.shortfall;
    j["depositLeft"] = b.deposit_left;
    return j;
}

Json to_json(const OrderDetail& d) {
    Json j;
    j["id"] = d.id;
    j["orderNo"] = d.order_no;
    j["kind"] = d.kind;
    j["label"] = d.label;
    j["covers"] = d.covers;
    j["note"] = d.note;
    j["status"] = d.status;
    j["businessDay"] = d.business_day;
    j["openedBy"] = or_null(d.opened_by);
    j["openedById"] = or_null(d.opened_by_id);
    j["openedAt"] = d.opened_at;
    j["closedAt"] = or_null(d.closed_at);
    j["tableId"] = or_null(d.table_id);
    j["billRequestedAt"] = or_null(d.bill_requested_at);
    j["mergedIntoId"] = or_null(d.merged_into_id);
    j["mergedIntoOrderNo"] = or_null(d.merged_into_order_no);
    j["barId"] = or_null(d.bar_id);
    j["barName"] = or_null(d.bar_name);
    // A bill without a booking still carries the key, as null. The optional must be tested before
    // it is dereferenced.
    j["booking"] = d.booking ? to_json(*d.booking) : Json(nullptr);
    j["usdRate"] = or_null(d.usd_rate);
    j["discount"] = to_json(d.discount);
    j["lines"] = json_list(d.lines);
    j["payments"] = json_list(d.payments);
    j["moveRefs"] = d.move_refs;
    j["totals"] = to_json(d.totals);
    return j;
}

Result<OrderDetail> load_order_detail(db::Connection& conn, std::int64_t order_id) {
    auto header = TRY(db::maybe_first_row(conn, kSelectHeader, order_id));
    if (!header) return fail(Error::not_found());
    auto d = TRY(header_row(*header));
    d.lines = TRY(db::read_all<OrderLine>(conn, kSelectLines, order_line_row, order_id));
    d.payments = TRY(db::read_all<PaymentLine>(conn, kSelectPayments, payment_row, order_id));
    // The query's UNION drops duplicates, so a reference matched both as source and as destination
    // appears once. It has no ORDER BY, so the order of the references means nothing.
    d.move_refs = TRY(db::read_all<std::string>(conn, kSelectMoveRefs, [](const db::Statement& st) { return db::read_text(st, 0); }, order_id));
    // Must come before the booking, which takes its subtotal and discount from these totals.
    d.totals = TRY(bill_totals(conn, order_id));
    d.booking = TRY(bill_booking(conn, order_id, d.totals.subtotal, d.totals.discount));
    // This is the rate of the current business day, not of the bill's own, so an older bill opened
    // today shows today's rate. The rates its payments were taken at are on the payment lines.
    d.usd_rate = TRY(rate_while_dollars_on(conn));
    return d;
}

Result<std::optional<BillBooking>> bill_booking(db::Connection& conn, std::int64_t order_id, double subtotal,
                                                double discount) {
    std::optional<std::int64_t> reservation_id, event_id;
    {
        auto st = TRY(db::maybe_first_row(conn, "SELECT reservation_id, event_id FROM orders WHERE id = ?1", order_id));
        // A missing bill gives no booking here and not an error. load_order_detail has already
        // refused an unknown id by this point, so this matters to a caller that comes here
        // directly.
        if (!st) return std::optional<BillBooking>{};
        TRY(db::RowReader(*st).read(reservation_id).read(event_id).finish());
    }
    BillBooking b;
    // The reservation wins when a bill has both links: it gives the id, kind, name and minimum
    // spend. The deposits of both are still counted below.
    if (reservation_id) {
        auto st = TRY(db::first_row(conn, "SELECT name, min_spend FROM reservations WHERE id = ?1", *reservation_id));
        TRY(db::RowReader(st).read(b.name).read(b.min_spend).finish());
        b.id = *reservation_id;
        b.kind = "RESERVATION";
    } else if (event_id) {
        auto st = TRY(db::first_row(conn, "SELECT name FROM events WHERE id = ?1", *event_id));
        TRY(db::RowReader(st).read(b.name).finish());
        b.id = *event_id;
        b.kind = "EVENT";
    } else {
        return std::optional<BillBooking>{};
    }
    b.spent = round_cents(subtotal - discount);
    double left = 0;
    // Both ids are passed on, and one that is absent adds no deposits. The sum is rounded again
    // because adding rounded doubles can bring noise back, as with 0.1 + 0.2.
    for (const auto& d : TRY(deposits_left(conn, reservation_id, event_id))) left += d.left;
    b.deposit_left = round_cents(left);
    // With a minimum of 500, a subtotal of 420 and a discount of 20, spent is 400 and the
    // shortfall 100; at a subtotal of 620 spent is 600 and the shortfall stops at 0. An event
    // keeps the default minimum of 0, so it has no shortfall. Deposits don't lower the figure.
    b.shortfall = round_cents(std::max(0.0, b.min_spend - b.spent));
    return std::optional<BillBooking>{b};
}

Result<std::vector<DepositLeft>> deposits_left(db::Connection& conn, std::optional<std::int64_t> reservation_id,
                                               std::optional<std::int64_t> event_id) {
    // In SQL a comparison with NULL is not true, so an absent id matches no deposit, not even
    // those with no booking. total() gives 0 where sum() would give NULL, which keeps an unused
    // deposit at its full amount. Voided payments are left out, so voiding one puts its money
    // back: a deposit of 100 with a payment of 60 and a voided one of 40 has 40 left.
    auto all = TRY(db::read_all<DepositLeft>(
        conn,
        "SELECT d.id, d.amount - (SELECT total(p.amount) FROM payments p WHERE p.deposit_id = d.id AND p.voided = 0), "
        "d.method FROM deposits d WHERE d.voided = 0 AND (d.reservation_id = ?1 OR d.event_id = ?2) ORDER BY d.id",
        deposit_left_row, reservation_id, event_id));
    // Removes used-up deposits and also negative remainders, which would otherwise lower the sum
    // bill_booking makes. The comparison is with half a cent instead of 0 because these are
    // doubles; one whole cent is kept.
    std::erase_if(all, [](const DepositLeft& d) { return d.left <= 0.005; });
    return all;
}

}  // namespace tapfold::server::api
