/*
 * Marks one payment void and opens its bill again, in a single write transaction. The payment is
 * read together with the states of its bill and its drawer, and the refusals are made before
 * anything is written. No balance is adjusted here: a bill's paid sum leaves out voided payments,
 * so setting the flag is enough.
 */
#include "money/payment_void.hpp"

#include <optional>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/order_detail.hpp"
#include "orders/order_input.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kPaymentVoidWrite = "payment.void";

struct PaymentToVoid {
    std::int64_t order_id = 0;
    std::int64_t receipt_no = 0;
    double amount = 0;
    bool voided = false;
    std::string business_day;
    std::string order_status;
    std::optional<std::string> drawer_status;  // none for a payment in no drawer (a deposit's)
};

Result<std::optional<PaymentToVoid>> read_payment(db::Connection& c, std::int64_t id) {
    // The LEFT JOIN keeps payments that have no shift. An inner join would drop them, and they
    // would be answered as not found.
    auto st = TRY(db::maybe_first_row(c,
                                      "SELECT p.order_id, p.receipt_no, p.amount, p.voided, p.business_day, o.status, "
                                      "s.status FROM payments p JOIN orders o ON o.id = p.order_id "
                                      "LEFT JOIN shifts s ON s.id = p.shift_id WHERE p.id = ?1",
                                      id));
    if (!st) return std::optional<PaymentToVoid>{};
    PaymentToVoid p;
    TRY(db::RowReader(*st)
            .read(p.order_id)
            .read(p.receipt_no)
            .read(p.amount)
            .read(p.voided)
            .read(p.business_day)
            .read(p.order_status)
            .read(p.drawer_status)
            .finish());
    return std::optional<PaymentToVoid>{std::move(p)};
}

}  // namespace

Result<Json> post_payments_by_id_void(ServerState& state, const Actor& actor, std::int64_t id,
                                      const VoidPaymentInput& in) {
    const auto reason = TRY(require_reason(in.reason));
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto p = TRY(read_payment(c, id));
        if (!p) return fail(Error::not_found());
        // Looked up before the voided test, or a resend would be told the payment is already void.
        // The reference is recorded against the bill, which can hold several payments, so the
        // payment id is compared too: one first sent for payment 7 is refused for payment 8.
        if (const auto earlier = TRY(find_resent_write(c, in.client_ref, kPaymentVoidWrite, p->order_id))) {
            if (earlier->result_id != id) return fail(Error::bad_request("that request was sent for another payment"));
            return to_json(TRY(load_order_detail(c, p->order_id)));
        }
        if (p->voided) return fail(Error::bad_request("that payment is already void"));
        if (p->order_status == "CANCELLED") return fail(Error::bad_request("that order is cancelled"));
        // Judged by the day the payment was taken on, not by the current one.
        if (TRY(is_day_closed(c, p->business_day)))
            return fail(Error::bad_request(p->business_day + " has been closed — its payments can't change"));
        // A payment in no drawer has an empty status here, which does not equal CLOSED, so it
        // passes.
        if (p->drawer_status == "CLOSED")
            return fail(Error::bad_request("that drawer has already been cashed up — its payments can't change"));
        TRY(c.execute("UPDATE payments SET voided = 1, void_reason = ?1, voided_by = ?2, "
                      "voided_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?3",
                      reason, actor.id, id));
        // The closing time goes with the status, so that an open bill carries none.
        TRY(c.execute("UPDATE orders SET status = 'OPEN', closed_at = NULL WHERE id = ?1", p->order_id));
        TRY(write_audit(c, actor, "payments", "void",
                        "Voided receipt " + std::to_string(p->receipt_no) + " (" + amount_text(p->amount) + ") — " +
                            reason,
                        id));
        TRY(record_client_request(c, in.client_ref, kPaymentVoidWrite, p->order_id, id));
        return to_json(TRY(load_order_detail(c, p->order_id)));
    });
}

}  // namespace tapfold::server::api
