/*
 * Takes, lists and voids the deposits of reservations and events. A void only marks the row, so
 * the deposit stays in the lists but drops out of the total paid. Both writes accept a client
 * reference that lets a resend be answered from the first attempt. The void looks for an earlier
 * attempt itself; insert_deposit doesn't, so find_resent_deposit has to run before it, in the same
 * transaction if two copies of a request may arrive together.
 */
#include "bookings/deposits.hpp"

#include "db/columns.hpp"
#include "db/pool.hpp"
#include "core/json_null.hpp"
#include "orders/client_ref.hpp"
#include "orders/money.hpp"
#include "core/util.hpp"
#include "core/audit.hpp"

namespace tapfold::server::api {
namespace {

// deposit_row reads these columns by position, so the two must change together. The used amount is
// summed from the payments that aren't void, so voiding a payment frees that part of the deposit
// again. The LEFT JOIN keeps a deposit in the list even when its user row is missing.
constexpr std::string_view kDepositColumns =
    "SELECT d.id, d.receipt_no, d.method, d.currency, d.amount, d.fx_tendered, d.reference, u.name, d.taken_at, "
    "d.business_day, d.voided, d.void_reason, "
    "COALESCE((SELECT SUM(p.amount) FROM payments p WHERE p.deposit_id = d.id AND p.voided = 0), 0), "
    "(SELECT r.ref FROM deposit_refs r WHERE r.deposit_id = d.id) "
    "FROM deposits d LEFT JOIN users u ON u.id = d.taken_by ";

Result<Deposit> deposit_row(const db::Statement& st) {
    Deposit d;
    return db::RowReader(st).read(d.id).read(d.receipt_no).read(d.method).read(d.currency).read(d.amount)
        .read(d.fx_tendered).read(d.reference).read(d.taken_by).read(d.taken_at).read(d.business_day).read(d.voided)
        .read(d.void_reason).read(d.used).read(d.client_ref).finish(d);
}

// What decides whether a deposit may still be voided.
struct VoidFacts {
    std::int64_t receipt_no = 0;
    double amount = 0;
    bool voided = false;
    std::string day;
    // None when no shift row matches the deposit; that doesn't stop a void, only "CLOSED" does.
    std::optional<std::string> drawer_status;
    DepositOwner owner;
};

// The refusals no manager's PIN could lift, in their fixed order.
Result<VoidFacts> voidable_deposit(db::Connection& c, std::int64_t id) {
    auto st = TRY(db::maybe_first_row(c,
                                      "SELECT d.receipt_no, d.amount, d.voided, d.business_day, s.status, "
                                      "d.reservation_id, d.event_id FROM deposits d "
                                      "LEFT JOIN shifts s ON s.id = d.shift_id WHERE d.id = ?1",
                                      id));
    if (!st) return fail(Error::not_found());
    VoidFacts f;
    TRY(db::RowReader(*st).read(f.receipt_no).read(f.amount).read(f.voided).read(f.day).read(f.drawer_status)
            .read(f.owner.reservation_id).read(f.owner.event_id).finish());
    if (f.voided) return fail(Error::bad_request("that deposit is already void"));
    const auto used = TRY(db::first_row(
        c, "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE deposit_id = ?1 AND voided = 0", id));
    // Amounts are floating point, so sums up to half a cent count as unused: a residue of
    // 0.0000001 passes, while a payment of 0.01 blocks the void.
    if (TRY(db::read_real(used, 0)) > 0.005) return fail(Error::bad_request("a bill has already used that deposit"));
    if (TRY(is_day_closed(c, f.day)))
        return fail(Error::bad_request(f.day + " has been closed — its deposits can't change"));
    if (f.drawer_status == "CLOSED") return fail(Error::bad_request("that drawer has already been cashed up"));
    return f;
}

Json void_answer(const DepositOwner& owner) {
    // The first void and a resend of it both build their answer here, so the client gets the same
    // JSON either way.
    Json j;
    j["eventId"] = or_null(owner.event_id);
    j["ok"] = true;
    j["reservationId"] = or_null(owner.reservation_id);
    return j;
}

// The answer of the void made before under the same reference, for a resend; none when it
// wasn't sent before.
Result<std::optional<Json>> resent_void(db::Connection& c, std::int64_t id, const std::optional<std::string>& ref) {
    const auto earlier = TRY(find_kept_write(c, ref, kDepositVoidWrite));
    if (!earlier) return std::optional<Json>{};
    // `earlier` is the deposit id that keep_write stored with the reference. A reference reused
    // for another deposit is refused, as answering "ok" would report a void that never happened.
    if (*earlier != id) return fail(Error::bad_request("that request was sent for another deposit"));
    auto st = TRY(db::first_row(c, "SELECT reservation_id, event_id FROM deposits WHERE id = ?1", id));
    DepositOwner owner;
    TRY(db::RowReader(st).read(owner.reservation_id).read(owner.event_id).finish());
    return std::optional<Json>{void_answer(owner)};
}

}  // namespace

Json to_json(const Deposit& d) {
    Json j;
    j["id"] = d.id;
    j["receiptNo"] = d.receipt_no;
    j["method"] = d.method;
    j["currency"] = d.currency;
    j["amount"] = d.amount;
    j["fxTendered"] = or_null(d.fx_tendered);
    j["reference"] = d.reference;
    j["takenBy"] = or_null(d.taken_by);
    j["takenAt"] = d.taken_at;
    j["businessDay"] = d.business_day;
    j["voided"] = d.voided;
    j["voidReason"] = d.void_reason;
    j["used"] = d.used;
    j["clientRef"] = or_null(d.client_ref);
    return j;
}

Json to_json(const DepositReceipt& r) {
    Json j;
    j["depositId"] = r.deposit_id;
    j["receiptNo"] = r.receipt_no;
    j["change"] = r.change;
    j["changeUsd"] = r.change_usd;
    return j;
}

Result<std::vector<Deposit>> list_deposits(db::Connection& c, const DepositOwner& owner) {
    // One statement per kind of booking, each through its own index.
    static const std::string by_reservation =
        std::string(kDepositColumns) + "WHERE d.reservation_id = ?1 ORDER BY d.id";
    static const std::string by_event = std::string(kDepositColumns) + "WHERE d.event_id = ?1 ORDER BY d.id";
    // The reservation wins if both ids are set. With neither, the list is empty rather than
    // holding the deposits of every booking.
    if (owner.reservation_id) return db::read_all<Deposit>(c, by_reservation, deposit_row, *owner.reservation_id);
    if (owner.event_id) return db::read_all<Deposit>(c, by_event, deposit_row, *owner.event_id);
    return std::vector<Deposit>{};
}

double deposits_paid(const std::vector<Deposit>& deposits) {
    double paid = 0;
    for (const auto& d : deposits)
        if (!d.voided) paid += d.amount;
    // Rounding once, after the sum, removes the drift of adding doubles: 0.1 + 0.2 comes out as
    // 0.3. Deposits already used by a bill still count in full.
    return round_cents(paid);
}

Result<std::optional<DepositReceipt>> find_resent_deposit(db::Connection& c, const std::optional<std::string>& ref,
                                                          const DepositOwner& owner) {
    const auto t = TRY(checked_client_ref(ref));
    if (!t) return std::optional<DepositReceipt>{};
    auto st = TRY(db::maybe_first_row(c,
                                      "SELECT d.id, d.receipt_no, d.change_given, d.fx_change, d.reservation_id, "
                                      "d.event_id FROM deposit_refs r JOIN deposits d ON d.id = r.deposit_id "
                                      "WHERE r.ref = ?1",
                                      *t));
    if (!st) {
        // Not being a deposit's reference doesn't make it new: it may belong to another kind of
        // write, which has to be refused before "not sent before" is answered.
        TRY(refuse_client_ref_of_another_write(c, *t));
        return std::optional<DepositReceipt>{};
    }
    DepositReceipt r;
    DepositOwner first;
    TRY(db::RowReader(*st).read(r.deposit_id).read(r.receipt_no).read(r.change).read(r.change_usd)
            .read(first.reservation_id).read(first.event_id).finish());
    // Without this, a reference reused for a second booking would hand back the first booking's
    // receipt, and the second deposit would never be taken.
    if (first != owner) return fail(Error::bad_request("that request was sent for another booking"));
    return std::optional<DepositReceipt>{r};
}

Result<DepositReceipt> insert_deposit(db::Connection& c, const Actor& actor, const DepositTerms& terms,
                                      const MoneyIn& money) {
    // Reference, role, drawer and tender are all checked before next_counter is called, so a
    // request refused by them doesn't get as far as taking a receipt number.
    const auto ref = TRY(checked_client_ref(terms.client_ref));
    TRY(require_payment_role(c, actor));
    const auto drawer = TRY(require_open_drawer(c, actor));
    const auto tender = TRY(check_tender(c, money, terms.cap, false));
    const auto receipt_no = TRY(next_counter(c, "receipt"));
    const auto day = TRY(current_business_day(c));
    TRY(c.execute("INSERT INTO deposits (receipt_no, reservation_id, event_id, method, currency, amount, tendered, "
                  "change_given, fx_tendered, fx_change, rate, reference, shift_id, bar_id, taken_by, business_day) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                  receipt_no, terms.owner.reservation_id, terms.owner.event_id, tender.method, tender.currency,
                  tender.amount, tender.tendered, tender.change_given, tender.fx_tendered, tender.fx_change, tender.rate,
                  tender.reference, drawer.shift_id, drawer.bar_id, actor.id, day));
    // Saved now because the inserts further down can change the connection's last row id.
    const auto id = c.last_insert_rowid();
    // The deposit row is already written at this point, so the caller must run this in a
    // transaction that rolls back on failure; otherwise a refusal here would leave a deposit
    // without its reference.
    if (ref) TRY(refuse_closed_client_ref(c, *ref));
    if (ref) TRY(c.execute("INSERT INTO deposit_refs (ref, deposit_id) VALUES (?1, ?2)", *ref, id));
    TRY(write_audit(c, actor, "bookings", "deposit",
                    "Took a deposit of " + amount_text(tender.amount) + " by " + tender.method + " for " + terms.label +
                        " (receipt " + std::to_string(receipt_no) + ")",
                    id));
    return DepositReceipt{id, receipt_no, tender.change_given, tender.fx_change};
}

Result<Json> post_deposits_by_id_void(ServerState& state, const Actor& actor, const HttpRequest& request,
                                      std::int64_t id, const VoidDepositInput& in) {
    const auto reason = TRY(require_reason(in.reason));
    // What no PIN could lift is refused before the PIN is tested; the write checks again.
    const auto resent = TRY(db::with_conn(state.pool, [&](db::Connection& c) -> Result<std::optional<Json>> {
        // The resend test has to come first: after a successful void, voidable_deposit would
        // refuse the same request as "already void".
        if (auto earlier = TRY(resent_void(c, id, in.client_ref))) return earlier;
        TRY(voidable_deposit(c, id));
        return std::optional<Json>{};
    }));
    // A resend gets its answer without a second manager approval.
    if (resent) return *resent;
    const auto approver =
        TRY(require_manager_approval(state.login_attempts, state.pool, session_pin_source(request), actor, in.approval));
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Approval happens outside this transaction, so meanwhile a bill may have used the
        // deposit, the day may have been closed, or a twin of this request may have finished. The
        // first two are refused by voidable_deposit, the last gets the earlier answer.
        if (auto earlier = TRY(resent_void(c, id, in.client_ref))) return *earlier;
        const auto f = TRY(voidable_deposit(c, id));
        // The row names the approver as the one who voided it, while the audit entry is written
        // for the actor, so both people stay on record.
        TRY(c.execute("UPDATE deposits SET voided = 1, void_reason = ?1, voided_by = ?2, "
                      "voided_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?3",
                      reason, approver.id, id));
        TRY(write_audit(c, actor, "bookings", "deposit.void",
                        "Voided deposit receipt " + std::to_string(f.receipt_no) + " (" + amount_text(f.amount) +
                            ") — " + reason + " (approved by " + approver.name + ")",
                        id));
        // Kept in the same transaction as the void, so a reference is remembered only if the void
        // itself is stored; resent_void finds it on the next attempt.
        TRY(keep_write(c, in.client_ref, kDepositVoidWrite, id));
        return void_answer(f.owner);
    });
}

}  // namespace tapfold::server::api
