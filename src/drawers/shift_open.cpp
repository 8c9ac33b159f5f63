#include "drawers/shift_open.hpp"

#include <cmath>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "drawers/shift_record.hpp"
#include "drawers/shifts.hpp"
#include "orders/client_ref.hpp"
#include "orders/money.hpp"
#include "settings/settings.hpp"

namespace tapfold::server::api {
namespace {

constexpr double kMostFloat = 100'000'000;
constexpr double kMostFloatUsd = 10'000'000;

bool within(double x, double most) { return std::isfinite(x) && x >= 0 && x <= most; }

// Who gets the drawer, and the bar's name when one was chosen.
struct OpeningTarget {
    std::string name;
    std::optional<std::string> bar_name;
};

// The refusals that need no manager: the person, their role, their open drawer, the bar.
Result<OpeningTarget> check_opening(db::Connection& c, std::int64_t target_id, std::optional<std::int64_t> bar_id) {
    auto person = TRY(db::maybe_first_row(c, "SELECT name, role FROM users WHERE id = ?1 AND active = 1", target_id));
    if (!person) return fail(Error::bad_request("choose someone on the staff"));
    OpeningTarget target;
    std::string role;
    TRY(db::RowReader(*person).read(target.name).read(role).finish());
    if (parse_role(role) == Role::KITCHEN) return fail(Error::bad_request("the kitchen doesn't take money"));
    if (TRY(open_shift_of_user(c, target_id))) return fail(Error::bad_request(target.name + " already has a drawer open"));
    if (bar_id) {
        target.bar_name = TRY(db::read_first_text(
            c, "SELECT name FROM stock_locations WHERE id = ?1 AND kind = 'BAR' AND active = 1", *bar_id));
        if (!target.bar_name) return fail(Error::bad_request("choose one of the bars"));
    }
    return target;
}

// The drawer an opening made before under the same reference, for a resend; none when it
// wasn't sent before.
Result<std::optional<Json>> resent_opening(db::Connection& c, const Actor& actor,
                                           const std::optional<std::string>& ref) {
    const auto earlier = TRY(find_kept_write(c, ref, kDrawerOpenWrite));
    if (!earlier) return std::optional<Json>{};
    const auto shift = TRY(read_shift(c, *earlier));
    if (!may_handle_drawer_of(actor, shift.user_id)) return fail(Error::forbidden());
    return std::optional<Json>{to_json(shift)};
}

}  // namespace

Result<void> check_floats(double opening_float, double opening_float_usd) {
    if (!within(opening_float, kMostFloat)) return fail(Error::bad_request("the float doesn't look right"));
    if (!within(opening_float_usd, kMostFloatUsd)) return fail(Error::bad_request("the dollar float doesn't look right"));
    return {};
}

std::string drawer_place(bool is_door, const std::optional<std::string>& bar_name) {
    if (is_door) return " at the gate";
    if (bar_name) return " at " + *bar_name;
    return "";
}

std::string opening_summary(std::string_view holder, std::string_view place, double opening_float,
                            double opening_float_usd, std::string_view approver) {
    std::string text = "Opened " + std::string(holder) + "'s drawer" + std::string(place) + " with a float of " +
                       amount_text(opening_float);
    if (opening_float_usd > 0) text += " and $" + amount_text(opening_float_usd);
    return text + " (by " + std::string(approver) + ")";
}

Result<Json> post_shifts(ServerState& state, const Actor& actor, const HttpRequest& request, const OpenShiftInput& in) {
    TRY(check_floats(in.opening_float, in.opening_float_usd));
    const std::int64_t target_id = in.user_id.value_or(actor.id);
    if (!may_handle_drawer_of(actor, target_id)) return fail(Error::forbidden());
    // Refuse what no PIN could fix before a PIN is tested (and a wrong one counted).
    const auto resent = TRY(db::with_conn(state.pool, [&](db::Connection& c) -> Result<std::optional<Json>> {
        if (auto earlier = TRY(resent_opening(c, actor, in.client_ref))) return earlier;
        TRY(check_opening(c, target_id, in.bar_id));
        return std::optional<Json>{};
    }));
    if (resent) return *resent;
    const auto approver =
        TRY(require_manager_approval(state.login_attempts, state.pool, session_pin_source(request), actor, in.approval));

    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        if (auto earlier = TRY(resent_opening(c, actor, in.client_ref))) return *earlier;
        // Again under the write lock: someone may have opened a drawer for them meanwhile.
        const auto target = TRY(check_opening(c, target_id, in.bar_id));
        const auto day = TRY(current_business_day(c));
        // The approver is a manager (the caller, or the manager whose PIN approved), so a
        // cashier's own opening never sets the rate under the cashier's name.
        if (in.rate) TRY(save_exchange_rate(c, actor, day, *in.rate, approver.id));
        const double opening_float = round_cents(in.opening_float);
        const double opening_float_usd = round_cents(in.opening_float_usd);
        if (opening_float_usd > 0 && !TRY(read_settings(c)).usd_enabled)
            return fail(Error::bad_request("dollars aren't switched on in Settings"));
        TRY(c.execute("INSERT INTO shifts (user_id, business_day, opening_float, opened_by, bar_id, is_door, "
                      "opening_float_usd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      target_id, day, opening_float, approver.id, in.bar_id, in.is_door, opening_float_usd));
        const auto id = c.last_insert_rowid();
        TRY(write_audit(c, actor, "shifts", "open",
                        opening_summary(target.name, drawer_place(in.is_door, target.bar_name), opening_float,
                                        opening_float_usd, approver.name),
                        id));
        TRY(keep_write(c, in.client_ref, kDrawerOpenWrite, id));
        return to_json(TRY(read_shift(c, id)));
    });
}

}  // namespace tapfold::server::api
