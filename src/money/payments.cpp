/*
 * Takes money off a bill in two ways, each in one write transaction: a single tender into the
 * taker's drawer, or one payment row for each deposit used. Both check the role, then look for a
 * resend, and only then require an open bill, since the first sending may have closed it. Both
 * finish by settling the bill, writing the audit line and recording the client reference. Balances
 * come from bill_totals, which sums the rows afresh at each call, so rows just inserted already
 * count.
 */
#include "money/payments.hpp"

#include <algorithm>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/bill_totals.hpp"
#include "orders/money.hpp"
#include "orders/order_input.hpp"
#include "orders/order_lines.hpp"
#include "orders/order_state.hpp"
#include "settings/settings.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kPaymentWrite = "payment";
constexpr std::string_view kDepositUseWrite = "deposit.use";

Error nothing_to_pay() { return Error::bad_request("there is nothing to pay on this order"); }

// One payments row; the columns a deposit use leaves empty stay so here.
struct PaymentRow {
    std::int64_t order_id = 0;
    Tender tender;
    std::int64_t taken_by = 0;
    std::string business_day;
    std::optional<std::int64_t> shift_id;
    std::optional<std::int64_t> bar_id;
    std::optional<std::int64_t> deposit_id;
};

struct TakenPayment {
    std::int64_t id = 0;
    std::int64_t receipt_no = 0;
};

// Inserts the row under the next receipt number; runs inside the caller's write.
Result<TakenPayment> insert_payment(db::Connection& c, const PaymentRow& p) {
    // Drawn on the caller's connection, so that the number and its row belong to the same
    // transaction.
    const auto receipt_no = TRY(next_counter(c, "receipt"));
    const auto& t = p.tender;
    // Sixteen values bound by position: a new column needs its place in the column list, the
    // placeholders and the arguments alike.
    TRY(c.execute_cached(
        "INSERT INTO payments (receipt_no, order_id, method, amount, tendered, change_given, reference, taken_by, "
        "business_day, shift_id, currency, fx_tendered, fx_change, rate, bar_id, deposit_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
        receipt_no, p.order_id, t.method, t.amount, t.tendered, t.change_given, t.reference, p.taken_by, p.business_day,
        p.shift_id, t.currency, t.fx_tendered, t.fx_change, t.rate, p.bar_id, p.deposit_id));
    return TakenPayment{c.last_insert_rowid(), receipt_no};
}

// The answer of a payment, also of its resend: the bill as it is now and the payment's change.
Result<PaymentResult> payment_result(db::Connection& c, std::int64_t order_id, std::optional<std::int64_t> payment_id) {
    PaymentResult r;
    // Without a payment id the receipt fields stay empty and the change stays zero, which is the
    // answer for a bill closed with nothing to pay.
    if (payment_id) {
        // The change is read back from the row instead of being passed in, so a resend gets the
        // same figures as the first answer.
        auto st = TRY(db::first_row(c, "SELECT receipt_no, change_given, fx_change FROM payments WHERE id = ?1",
                                    *payment_id));
        std::int64_t receipt_no = 0;
        TRY(db::RowReader(st).read(receipt_no).read(r.change).read(r.change_usd).finish());
        r.payment_id = payment_id;
        r.receipt_no = receipt_no;
    }
    r.order = TRY(load_order_detail(c, order_id));
    return r;
}

// "CASH", or "$30 cash at 25" for dollars.
std::string method_text(const Tender& t) {
    // Both optionals are tested before they are read. A dollar tender without its amount or rate
    // is shown by its plain method.
    if (t.currency == "USD" && t.fx_tendered && t.rate)
        return "$" + amount_text(*t.fx_tendered) + " cash at " + amount_text(*t.rate);
    return t.method;
}

// A bill whose lines come to nothing (all free, or discounted away) owes nothing: it closes
// without a payment row.
Result<PaymentResult> close_bill_owing_nothing(db::Connection& c, const Actor& actor, std::int64_t id,
                                               std::int64_t order_no, const ClientRefInput& ref) {
    TRY(settle_if_paid(c, id));
    TRY(write_audit(c, actor, "payments", "take", "Closed order #" + std::to_string(order_no) + " with nothing to pay",
                    id));
    // Recorded without a payment id, so that a resend is answered as this request was, with no
    // receipt.
    TRY(record_client_request(c, ref.client_ref, kPaymentWrite, id));
    return payment_result(c, id, std::nullopt);
}

}  // namespace

Json to_json(const PaymentResult& r) {
    // The two ids are sent as null when there is no payment, so the keys are present in either
    // case.
    return Json{{"order", to_json(r.order)},
                {"paymentId", r.payment_id ? Json(*r.payment_id) : Json(nullptr)},
                {"receiptNo", r.receipt_no ? Json(*r.receipt_no) : Json(nullptr)},
                {"change", r.change},
                {"changeUsd", r.change_usd}};
}

Result<Json> post_orders_by_id_payments(ServerState& state, const Actor& actor, std::int64_t id, const MoneyIn& in,
                                        const ClientRefInput& ref) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        TRY(require_payment_role(c, actor));
        // The earlier result id leads back to the payment already made, and no second row is
        // written.
        if (const auto earlier = TRY(find_resent_write(c, ref.client_ref, kPaymentWrite, id)))
            return to_json(TRY(payment_result(c, id, earlier->result_id)));
        const auto order_no = TRY(require_open_order(c, id));
        // Read inside the write transaction, so no other payment can slip in between this balance
        // and the insert below.
        const auto totals = TRY(bill_totals(c, id));
        // Closing a bill that owes nothing takes no money, so it needs no drawer: the manager
        // closing the night after every drawer was cashed up can still settle a comped bill.
        if (totals.total <= 0.005) {
            // An empty bill also totals zero, and must not be closed as if it had been paid. A
            // bill of 120 with 120 off still has live lines, so it closes when no amount is sent;
            // with an amount it is refused.
            if (in.amount || !TRY(has_live_lines(c, id))) return fail(nothing_to_pay());
            return to_json(TRY(close_bill_owing_nothing(c, actor, id, order_no, ref)));
        }
        const auto drawer = TRY(require_open_drawer(c, actor));
        // Measured against the balance, not the total, so earlier payments count: a bill of 200
        // with 150 paid has 50 left to take.
        const auto tender = TRY(check_tender(c, in, totals.balance, false));
        const auto day = TRY(current_business_day(c));
        const auto taken = TRY(insert_payment(c, {.order_id = id,
                                                  .tender = tender,
                                                  .taken_by = actor.id,
                                                  .business_day = day,
                                                  .shift_id = drawer.shift_id,
                                                  .bar_id = drawer.bar_id,
                                                  .deposit_id = std::nullopt}));
        // Settling returns the totals with the new row counted. Figures are rounded to cents, so
        // half a cent tells zero from one cent despite floating point error. The flag only adds
        // words to the audit line.
        const bool paid_off = TRY(settle_if_paid(c, id)).balance <= 0.005;
        TRY(write_audit(c, actor, "payments", "take",
                        "Took " + amount_text(tender.amount) + " by " + method_text(tender) + " on order #" +
                            std::to_string(order_no) + " (receipt " + std::to_string(taken.receipt_no) + ")" +
                            (paid_off ? ", bill paid" : ""),
                        taken.id));
        // Kept with the payment id, which a resend needs to find the receipt and the change again.
        TRY(record_client_request(c, ref.client_ref, kPaymentWrite, id, taken.id));
        return to_json(TRY(payment_result(c, id, taken.id)));
    });
}

Result<Json> post_orders_by_id_use_deposit(ServerState& state, const Actor& actor, std::int64_t id,
                                           const ClientRefInput& ref) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        TRY(require_payment_role(c, actor));
        if (TRY(find_resent_write(c, ref.client_ref, kDepositUseWrite, id))) return to_json(TRY(load_order_detail(c, id)));
        const auto order_no = TRY(require_open_order(c, id));
        std::optional<std::int64_t> reservation_id, event_id;
        {
            auto st = TRY(db::first_row(c, "SELECT reservation_id, event_id FROM orders WHERE id = ?1", id));
            TRY(db::RowReader(st).read(reservation_id).read(event_id).finish());
        }
        const auto deposits = TRY(deposits_left(c, reservation_id, event_id));
        if (deposits.empty()) return fail(Error::bad_request("there is no deposit left to use on this bill"));
        const auto day = TRY(current_business_day(c));
        double used = 0;
        for (const auto& deposit : deposits) {
            // Worked out again on each pass, because the row inserted by the pass before has
            // lowered it. With 100 open and deposits of 60 and 70, the first pays 60, the second
            // pays 40 and keeps 30, and a third would not be touched.
            const auto balance = TRY(bill_totals(c, id)).balance;
            if (balance <= 0.005) break;
            // Each deposit as far as the balance still open allows: the last may keep a rest.
            const double amount = round_cents(std::min(deposit.left, balance));
            Tender use{.method = deposit.method,
                       .reference = "deposit " + std::to_string(deposit.id),
                       .currency = "LE",
                       .amount = amount};
            // The money came in with the deposit, so no shift or bar is set. The deposit id ties
            // the row to the deposit it spends.
            TRY(insert_payment(c, {.order_id = id,
                                   .tender = std::move(use),
                                   .taken_by = actor.id,
                                   .business_day = day,
                                   .shift_id = std::nullopt,
                                   .bar_id = std::nullopt,
                                   .deposit_id = deposit.id}));
            used += amount;
        }
        // Deposits exist but the balance was already covered, so the loop inserted nothing.
        // Failing here also keeps the audit line and the reference from being written.
        if (used <= 0.005) return fail(nothing_to_pay());
        TRY(settle_if_paid(c, id));
        TRY(write_audit(c, actor, "payments", "deposit.use",
                        "Paid " + amount_text(round_cents(used)) + " of order #" + std::to_string(order_no) +
                            " from its deposit",
                        id));
        // Several rows may have been written, so no single payment id is kept and a resend is
        // answered with the bill alone.
        TRY(record_client_request(c, ref.client_ref, kDepositUseWrite, id));
        return to_json(TRY(load_order_detail(c, id)));
    });
}

}  // namespace tapfold::server::api
