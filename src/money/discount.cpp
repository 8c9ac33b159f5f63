/*
 * Sets, changes or removes the discount on an open bill once a manager has approved it. The
 * request is planned twice: first on a plain read, so that a hopeless one fails before the PIN is
 * tested, then again inside the write transaction, because the bill may have changed in between.
 * Only the second plan is stored.
 */
#include "money/discount.hpp"

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "money/approved_change.hpp"
#include "orders/bill_totals.hpp"
#include "orders/order_detail.hpp"
#include "orders/order_input.hpp"
#include "orders/order_state.hpp"
#include "orders/orders.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kDiscountWrite = "discount";

// `before` has to be read ahead of the UPDATE, since afterwards the totals give the new discount.
struct DiscountPlan {
    std::int64_t order_no = 0;
    double discount = 0;
    double before = 0;  // the discount the bill gave until now
};

// The refusals no manager's PIN could fix: the bill and the amount.
Result<DiscountPlan> plan_discount(db::Connection& c, std::int64_t order_id, const DiscountInput& in) {
    const auto order_no = TRY(require_open_order(c, order_id));
    const auto totals = TRY(bill_totals(c, order_id));
    const auto discount = TRY(wanted_discount(in, totals.subtotal));
    return DiscountPlan{order_no, discount, totals.discount};
}

// An amount of 0 is worded as a removal. Both wordings end with the old amount, the reason and the
// approver.
std::string discount_summary(const DiscountPlan& plan, const std::string& reason, const Approver& approver) {
    const std::string tail = " (was " + amount_text(plan.before) + ") — " + reason + " (approved by " + approver.name + ")";
    const std::string order = "order #" + std::to_string(plan.order_no);
    if (plan.discount > 0) return "Discount of " + amount_text(plan.discount) + " on " + order + tail;
    return "Removed the discount on " + order + tail;
}

Result<Json> write_discount(db::Connection& c, const Actor& actor, const Approver& approver, std::int64_t id,
                            const DiscountInput& in, const std::string& reason) {
    // Looked up again here because two copies of a request can both pass the first read before
    // either has written.
    if (TRY(find_resent_write(c, in.client_ref, kDiscountWrite, id))) return to_json(TRY(load_order_detail(c, id)));
    const auto plan = TRY(plan_discount(c, id, in));
    TRY(c.execute("UPDATE orders SET discount_amount = ?1, discount_reason = ?2, discount_by = ?3, "
                  "discount_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?4",
                  plan.discount, reason, approver.id, id));
    // The totals are read again with the new discount in place. If 80.00 is paid and the discount
    // brings the bill down to 70.00, the balance is -10.00 and the error undoes the UPDATE.
    if (TRY(bill_totals(c, id)).balance < -0.005)
        return fail(Error::bad_request("that would leave the bill below what has already been paid"));
    TRY(settle_if_covered(c, id));
    TRY(write_audit(c, actor, "orders", "discount", discount_summary(plan, reason, approver), id));
    TRY(record_client_request(c, in.client_ref, kDiscountWrite, id));
    return to_json(TRY(load_order_detail(c, id)));
}

}  // namespace

// Exactly one of amount and percent must be given; both, neither, a negative value or more than
// 100 percent get the same refusal.
Result<double> wanted_discount(const DiscountInput& in, double subtotal) {
    const auto neither = [] { return fail(Error::bad_request("give either an amount or a percentage")); };
    double wanted = 0;
    if (in.amount) {
        if (in.percent || *in.amount < 0) return neither();
        wanted = *in.amount;
    } else {
        if (!in.percent || *in.percent < 0 || *in.percent > 100) return neither();
        // 10 percent of 42.36 is 4.236, rounded below to 4.24.
        wanted = *in.percent * subtotal / 100;
    }
    const double discount = round_cents(wanted);
    // This mainly stops fixed amounts: 12.00 on items worth 10.00 is refused. The half cent allows
    // for rounding.
    if (discount > subtotal + 0.005) return fail(Error::bad_request("the discount can't be more than the items on the bill"));
    return discount;
}

Result<Json> post_orders_by_id_discount(ServerState& state, const Actor& actor, const HttpRequest& request,
                                        std::int64_t id, const DiscountInput& in) {
    const auto reason = TRY(require_reason(in.reason));
    // The plan made by the check is thrown away; only its refusals matter here. A percentage is
    // worked out afresh in the write, so 10 percent planned on 40.00 becomes 6.00 if the items
    // have since reached 60.00.
    const auto approver = TRY(approve_bill_change(state, actor, request, id, in.client_ref, kDiscountWrite, in.approval,
                                                  [&](db::Connection& c) { return plan_discount(c, id, in); }));
    if (!approver) return get_orders_by_id(state, id);  // a resend: the bill as it is
    return db::write_tx(state.pool,
                        [&](db::Connection& c) { return write_discount(c, actor, *approver, id, in, reason); });
}

}  // namespace tapfold::server::api
