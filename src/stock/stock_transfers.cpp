/*
 * Carries out two kinds of stock change, a transfer between locations and a write-off, as ledger
 * moves with an audit entry. Each handler does its work in one write transaction, where it first
 * looks for a write kept under the caller's reference. If one is found, a transfer is answered
 * from its stored row and a write-off is compared with the stored move; otherwise the change is
 * made and its id is kept under the reference as the last step. The helpers write as they go and
 * stop at the first error, so they have to run inside that transaction.
 */
#include "stock/stock_transfers.hpp"

#include <algorithm>
#include <set>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/client_ref.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {
namespace {

// A quantity equal to what is on hand always passes, whatever the rounding.
constexpr double kShortageSlack = 0.0005;

// What the answer to a transfer is built from. A new transfer and a resend both end in this type,
// so they give the same response.
struct Transferred {
    std::int64_t id = 0;
    std::int64_t transfer_no = 0;
};

// Writes the header row first, because the ledger moves carry its id, then checks and records the
// lines one by one. A refusal at the third line comes after the moves of the first two were
// written, so the caller must not commit when this returns an error.
Result<Transferred> transfer(db::Connection& c, const Actor& actor, const TransferInput& in) {
    const auto from = TRY(require_active_location(c, in.from_location_id));
    const auto to = TRY(require_active_location(c, in.to_location_id));
    const auto day = TRY(current_business_day(c));
    Transferred t{.transfer_no = TRY(next_counter(c, "stock_transfer"))};
    TRY(c.execute("INSERT INTO stock_transfers (transfer_no, from_location_id, to_location_id, note, moved_by, "
                  "business_day) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  t.transfer_no, in.from_location_id, in.to_location_id, trim_unicode(in.note), actor.id, day));
    // Has to be read before the next insert on this connection, which would replace the value.
    t.id = c.last_insert_rowid();

    std::set<std::int64_t> seen;
    std::string moved;
    for (const auto& line : in.lines) {
        const auto item = TRY(stock_item_basics(c, line.stock_item_id));
        // The insert reports false when the id is already in the set. The item is looked up before
        // this so that the message can name it.
        if (!seen.insert(line.stock_item_id).second) return fail(Error::bad_request(item.name + " is on the list twice"));
        const double q = TRY(check_stock_quantity(line.quantity, item.name));
        const double available = TRY(on_hand_at(c, line.stock_item_id, in.from_location_id));
        // With 2 on hand a request for 2 passes and one for 2.001 is refused. The comparison uses
        // the real figure even when it is negative; only the message raises it to 0.
        if (q > available + kShortageSlack)
            return fail(Error::bad_request("the " + from + " only has " + amount_text(std::max(available, 0.0)) + " " +
                                           item.base_unit + " of " + item.name + " — count it first if that's wrong"));
        // The outgoing leg, negative at the source: moving 4 records -4 here and +4 below.
        StockMove move{.stock_item_id = line.stock_item_id, .location_id = in.from_location_id,
                       .kind = StockMoveKind::TRANSFER, .quantity = -q, .unit_cost = item.cost,
                       .links = {.transfer_id = t.id}, .business_day = day};
        TRY(record_stock_move(c, actor, move));
        // Reusing the move keeps item, unit cost, transfer id and day equal on both legs, so the
        // transfer changes neither the total quantity nor its value.
        move.location_id = in.to_location_id;
        move.quantity = q;
        TRY(record_stock_move(c, actor, move));
        moved += (moved.empty() ? "" : ", ") + amount_text(q) + " " + item.base_unit + " " + item.name;
    }
    TRY(write_audit(c, actor, "stock", "transfer",
                    "Transfer no. " + std::to_string(t.transfer_no) + " " + from + " → " + to + ": " + moved, t.id));
    // The id kept here is the one load_transferred is given on a resend.
    TRY(keep_write(c, in.client_ref, kTransferWrite, t.id));
    return t;
}

Result<Transferred> load_transferred(db::Connection& c, std::int64_t id) {
    auto st = TRY(db::first_row(c, "SELECT transfer_no FROM stock_transfers WHERE id = ?1", id));
    Transferred t{.id = id};
    TRY(db::RowReader(st).read(t.transfer_no).finish());
    return t;
}

// Kept under its reference with the stock move it made, so a resend can be told from another
// write-off sent under the same reference.
Result<void> write_off(db::Connection& c, const Actor& actor, const WasteInput& in, const std::string& reason) {
    // The lookups and the quantity check come before the first write, so a refusal among them
    // leaves no move behind.
    const auto location = TRY(require_active_location(c, in.location_id));
    const auto item = TRY(stock_item_basics(c, in.stock_item_id));
    const double q = TRY(check_stock_quantity(in.quantity, item.name));
    const auto day = TRY(current_business_day(c));
    TRY(record_stock_move(c, actor,
                          {.stock_item_id = in.stock_item_id, .location_id = in.location_id,
                           .kind = StockMoveKind::WASTE, .quantity = -q, .unit_cost = item.cost,
                           .note = reason, .business_day = day}));
    // A quantity that rounds to nothing moves nothing, and so names no move.
    const std::int64_t move_id = q == 0 ? 0 : c.last_insert_rowid();
    // Must stay after the move id was taken, since an insert made for the audit would change the
    // last row id. The worth is cost times quantity: 3 units at 1.25 come to 3.75.
    TRY(write_audit(c, actor, "stock", "waste",
                    "Wrote off " + amount_text(q) + " " + item.base_unit + " " + item.name + " at the " + location +
                        " — " + reason + " (worth " + amount_text(round_cents(item.cost * q)) + ")",
                    in.stock_item_id));
    return keep_write(c, in.client_ref, kWasteWrite, move_id);
}

// A resend is the same write-off: the same item, quantity and place. Anything else sent under
// its reference is a mix-up, and answering it as done would say a write-off was made that was
// not. A reference kept before write-offs kept their move names no move of theirs, and is
// answered as done, as it was then.
Result<void> check_resent_write_off(db::Connection& c, std::int64_t move_id, const WasteInput& in) {
    // Write-offs are stored as negative quantities, so the sign is turned back to match the input.
    // The kind is part of the condition so that a move of another kind is not taken for a
    // write-off.
    auto st = TRY(db::maybe_first_row(
        c, "SELECT stock_item_id, location_id, -quantity FROM stock_moves WHERE id = ?1 AND kind = 'WASTE'", move_id));
    if (!st) return {};
    std::int64_t item = 0;
    std::int64_t location = 0;
    double quantity = 0;
    TRY(db::RowReader(*st).read(item).read(location).read(quantity).finish());
    // The input is rounded before the exact comparison, so a difference below the rounding step
    // does not make a resend look like another write-off. The reason is not compared.
    const bool same =
        item == in.stock_item_id && location == in.location_id && round_quantity(in.quantity) == quantity;
    if (!same) return fail(Error::bad_request("that request was sent for another write-off"));
    return {};
}

}  // namespace

Result<HttpResponse> post_stock_transfers(ServerState& state, const Actor& actor, const TransferInput& in) {
    if (in.lines.empty()) return fail(Error::bad_request("add what is being moved"));
    if (in.from_location_id == in.to_location_id) return fail(Error::bad_request("choose two different locations"));
    // The lookup belongs in the same transaction as the transfer. Done before it, another request
    // with the same reference could get in between.
    const auto t = TRY(db::write_tx(state.pool, [&](db::Connection& c) -> Result<Transferred> {
        if (const auto earlier = TRY(find_kept_write(c, in.client_ref, kTransferWrite)))
            return load_transferred(c, *earlier);
        return transfer(c, actor, in);
    }));
    return json_response(201, Json{{"id", t.id}, {"transferNo", t.transfer_no}});
}

Result<HttpResponse> post_stock_waste(ServerState& state, const Actor& actor, const WasteInput& in) {
    // Checked before the lookup, so a resend needs a valid reason too. The value returned here,
    // not the raw input, goes into the ledger and the audit entry.
    const auto reason = TRY(require_reason(in.reason));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        if (const auto earlier = TRY(find_kept_write(c, in.client_ref, kWasteWrite)))
            return check_resent_write_off(c, *earlier, in);
        return write_off(c, actor, in, reason);
    }), 204);
}

}  // namespace tapfold::server::api
