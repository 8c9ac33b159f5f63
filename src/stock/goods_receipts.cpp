/*
 * Books a delivery inside one write transaction and answers with its id, number and total. A
 * client reference that was kept before leads to the stored receipt; otherwise the receipt row is
 * inserted, its lines are worked through one at a time, and the total, the audit row and the
 * reference follow. For a line, the item's average cost is updated before the stock move is
 * recorded, and that order matters.
 */
#include "stock/goods_receipts.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/client_ref.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {
namespace {

constexpr double kHighestUnitCost = 1'000'000;

struct Received {
    std::int64_t id = 0;
    std::int64_t receipt_no = 0;
    double total_cost = 0;
};

Result<Received> receive(db::Connection& c, const Actor& actor, const ReceiveInput& in) {
    const auto location = TRY(require_active_location(c, in.location_id));
    std::optional<std::string> supplier;
    if (in.supplier_id) {
        supplier = TRY(db::read_first_text(c, "SELECT name FROM suppliers WHERE id = ?1", *in.supplier_id));
        if (!supplier) return fail(Error::bad_request("that supplier doesn't exist"));
    }
    const auto day = TRY(current_business_day(c));
    // The number is drawn on the transaction's own connection, so a delivery refused further down
    // does not use one up.
    Received r{.receipt_no = TRY(next_counter(c, "goods_receipt"))};
    // The row goes in before the lines because their stock moves carry its id; the total is filled
    // in after the loop.
    TRY(c.execute("INSERT INTO goods_receipts (receipt_no, supplier_id, location_id, invoice_ref, note, received_by, "
                  "business_day) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                  r.receipt_no, in.supplier_id, in.location_id, trim_unicode(in.invoice_ref), trim_unicode(in.note),
                  actor.id, day));
    // Has to be read before anything else is inserted on this connection, since SQLite keeps just
    // the latest id.
    r.id = c.last_insert_rowid();

    std::set<std::int64_t> seen;
    double total = 0;
    for (const auto& line : in.lines) {
        const auto item = TRY(stock_item_basics(c, line.stock_item_id));
        if (!seen.insert(line.stock_item_id).second) return fail(Error::bad_request(item.name + " is on the delivery twice"));
        const double q = TRY(check_stock_quantity(line.quantity, item.name));
        // Zero is accepted, so free goods pull the average down: 10 held at 2.00 plus 10 free
        // gives 1.00. NaN and infinity are refused.
        if (!(std::isfinite(line.unit_cost) && line.unit_cost >= 0 && line.unit_cost <= kHighestUnitCost))
            return fail(Error::bad_request("the cost of " + item.name + " doesn't look right"));
        // Read before this line's move is recorded, or the delivery would count as stock already
        // held. With 10 held at 2.00 and 10 arriving at 4.00 the cost becomes 3.00; read
        // afterwards, held would be 20 and the result 2.6667.
        const double held = TRY(on_hand_total(c, line.stock_item_id));
        TRY(c.execute("UPDATE stock_items SET cost = ?1 WHERE id = ?2",
                      weighted_average_cost(item.cost, held, q, line.unit_cost), line.stock_item_id));
        // The move keeps the price paid, not the new average; the deliveries report shows this
        // value.
        TRY(record_stock_move(c, actor,
                              {.stock_item_id = line.stock_item_id, .location_id = in.location_id,
                               .kind = StockMoveKind::RECEIVE, .quantity = q, .unit_cost = line.unit_cost,
                               .links = {.receipt_id = r.id}, .business_day = day}));
        total += q * line.unit_cost;
    }
    r.total_cost = round_cents(total);
    TRY(c.execute("UPDATE goods_receipts SET total_cost = ?1 WHERE id = ?2", r.total_cost, r.id));
    TRY(write_audit(c, actor, "stock", "receive",
                    "Goods received no. " + std::to_string(r.receipt_no) + " into " + location +
                        (supplier ? " from " + *supplier : "") + ": " + std::to_string(in.lines.size()) + " lines, " +
                        amount_text(r.total_cost),
                    r.id));
    // Kept in the same transaction as the delivery, so neither is stored without the other.
    TRY(keep_write(c, in.client_ref, kDeliveryWrite, r.id));
    return r;
}

Result<Received> load_received(db::Connection& c, std::int64_t id) {
    auto st = TRY(db::first_row(c, "SELECT receipt_no, total_cost FROM goods_receipts WHERE id = ?1", id));
    Received r{.id = id};
    TRY(db::RowReader(st).read(r.receipt_no).read(r.total_cost).finish());
    return r;
}

}  // namespace

// Quantities are signed, so their sum is the stock held; an item without moves gives 0.
Result<double> on_hand_total(db::Connection& c, std::int64_t stock_item_id) {
    auto st = TRY(db::first_row(c, "SELECT COALESCE(SUM(quantity), 0) FROM stock_moves WHERE stock_item_id = ?1",
                                stock_item_id));
    return db::read_real(st, 0);
}

double weighted_average_cost(double old_cost, double held, double q, double unit_cost) {
    // With -5 held at 2.00 and 10 arriving at 3.00 the cost is 3.00; without the floor it would
    // come out as 4.00.
    const double p = std::max(held, 0.0);
    const double cost = p + q > 0 ? (old_cost * p + q * unit_cost) / (p + q) : unit_cost;
    return round_places(cost, 4);
}

Result<HttpResponse> post_stock_receipts(ServerState& state, const Actor& actor, const ReceiveInput& in) {
    if (in.lines.empty()) return fail(Error::bad_request("add what was delivered"));
    const auto r = TRY(db::write_tx(state.pool, [&](db::Connection& c) -> Result<Received> {
        // On a resend the answer comes from the stored row, and the lines sent this time are not
        // compared with it.
        if (const auto earlier = TRY(find_kept_write(c, in.client_ref, kDeliveryWrite)))
            return load_received(c, *earlier);
        return receive(c, actor, in);
    }));
    return json_response(201, Json{{"id", r.id}, {"receiptNo", r.receipt_no}, {"totalCost", r.total_cost}});
}

}  // namespace tapfold::server::api
