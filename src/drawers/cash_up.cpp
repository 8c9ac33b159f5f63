/*
 * Closes a drawer: pairs its lines with the counted amounts, has a manager approve, then stores
 * the counts, closes the shift and writes the audit entry in one write transaction. The checks run
 * twice, first so that a request that can't succeed costs no PIN, then in the transaction, since
 * the drawer may have changed meanwhile. Both times the resend lookup comes first, because the
 * drawer it closed would otherwise be refused as already cashed up.
 */
#include "drawers/cash_up.hpp"

#include <cmath>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "drawers/shifts.hpp"
#include "orders/client_ref.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::size_t kMostNoteChars = 300;

bool is_line_code(std::string_view code) {
    return code == "CASH" || code == "CARD" || code == "CASH_USD" || code == "AFRIMONEY" || code == "ORANGE_MONEY";
}

// The drawer, if the actor may cash it up now, and its count entries.
struct CashUp {
    Shift shift;
    std::vector<CountEntry> entries;
};

Result<CashUp> prepare_cash_up(db::Connection& c, const Actor& actor, std::int64_t id,
                               const std::map<std::string, double>& counts) {
    CashUp up{TRY(read_shift(c, id))};
    if (!may_handle_drawer_of(actor, up.shift.user_id)) return fail(Error::forbidden());
    if (up.shift.status != "OPEN") return fail(Error::bad_request("that drawer has already been cashed up"));
    up.entries = TRY(check_counts(up.shift.methods, counts));
    return up;
}

Result<void> store_count(db::Connection& c, std::int64_t shift_id, const CountEntry& e) {
    // Dollar counts have a table of their own, which needs no method column.
    if (e.method == "CASH_USD")
        TRY(c.execute("INSERT INTO cash_counts_usd (shift_id, expected, counted) VALUES (?1, ?2, ?3)", shift_id,
                      e.expected, e.counted));
    else
        TRY(c.execute("INSERT INTO cash_counts (shift_id, method, expected, counted) VALUES (?1, ?2, ?3, ?4)",
                      shift_id, e.method, e.expected, e.counted));
    return {};
}

// The drawer this cash-up closed before under the same reference, for a resend; none when it
// wasn't sent before.
Result<std::optional<Json>> resent_cash_up(db::Connection& c, const Actor& actor, std::int64_t id,
                                           const std::optional<std::string>& ref) {
    const auto earlier = TRY(find_kept_write(c, ref, kCashUpWrite));
    if (!earlier) return std::optional<Json>{};
    // A reference stands for the one drawer it closed; reused for another, it would otherwise
    // answer with the wrong drawer.
    if (*earlier != id) return fail(Error::bad_request("that request was sent for another drawer"));
    const auto shift = TRY(read_shift(c, id));
    if (!may_handle_drawer_of(actor, shift.user_id)) return fail(Error::forbidden());
    return std::optional<Json>{to_json(shift)};
}

}  // namespace

Result<std::vector<CountEntry>> check_counts(const std::vector<MethodLine>& lines,
                                             const std::map<std::string, double>& counts) {
    // Checked on its own, because the loop below goes by the drawer's lines and would pass over an
    // unknown key.
    for (const auto& [code, value] : counts)
        if (!is_line_code(code)) return fail(Error::bad_request("unknown payment method in the count"));
    std::vector<CountEntry> entries;
    for (const auto& line : lines) {
        if (auto it = counts.find(line.method); it != counts.end()) {
            // The finite test catches NaN, for which a comparison with 0 is false. The sign is
            // tested before rounding, so -0.001 is refused instead of becoming 0.
            if (!std::isfinite(it->second) || it->second < 0) return fail(Error::bad_request("a count can't be negative"));
            entries.push_back({line.method, line.expected, round_cents(it->second)});
        } else if (line.method != "CASH" && std::abs(line.expected) < 0.005) {
            // Less than half a cent counts as nothing expected: a missing card count passes at
            // 0.004 and is stored as 0, but is asked for at 0.01 or -3.
            entries.push_back({line.method, line.expected, 0});
        } else {
            return fail(Error::bad_request("count the " + std::string(method_display_name(line.method)) + " too"));
        }
    }
    return entries;
}

std::string cash_up_verdict(std::optional<double> difference, std::optional<double> difference_usd) {
    const double d = difference.value_or(0);
    // A difference of -2 reads as short by 2, and a dollar difference of 3 then adds the dollars
    // over part. A missing first difference is taken as 0 and reads as balanced.
    std::string verdict = std::abs(d) < 0.005 ? "balanced"
                          : d < 0             ? "short by " + amount_text(-d)
                                              : "over by " + amount_text(d);
    if (difference_usd && *difference_usd < -0.005) verdict += ", dollars short by $" + amount_text(-*difference_usd);
    if (difference_usd && *difference_usd > 0.005) verdict += ", dollars over by $" + amount_text(*difference_usd);
    return verdict;
}

Result<Json> post_shifts_by_id_close(ServerState& state, const Actor& actor, const HttpRequest& request,
                                     std::int64_t id, const CloseShiftInput& in) {
    // Every count is checked before a manager's PIN is asked for.
    const auto resent = TRY(db::with_conn(state.pool, [&](db::Connection& c) -> Result<std::optional<Json>> {
        if (auto earlier = TRY(resent_cash_up(c, actor, id, in.client_ref))) return earlier;
        TRY(prepare_cash_up(c, actor, id, in.counts));
        return std::optional<Json>{};
    }));
    if (resent) return *resent;
    // Done between the two database steps, so the write transaction isn't open while the PIN is
    // tested.
    const auto approver =
        TRY(require_manager_approval(state.login_attempts, state.pool, session_pin_source(request), actor, in.approval));

    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Two sends of one request can both get past the first lookup; the later one finds the
        // reference here.
        if (auto earlier = TRY(resent_cash_up(c, actor, id, in.client_ref))) return *earlier;
        // Again under the write lock, which keeps money out of the drawer until it closes.
        const auto up = TRY(prepare_cash_up(c, actor, id, in.counts));
        for (const auto& entry : up.entries) TRY(store_count(c, id, entry));
        // Trimmed before it is cut, so blanks at the start don't use up the 300 characters.
        const std::string note(unicode_prefix(trim_unicode(in.note), kMostNoteChars));
        TRY(c.execute("UPDATE shifts SET status = 'CLOSED', closed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                      "closed_by = ?1, note = ?2 WHERE id = ?3",
                      approver.id, note, id));
        const auto closed = TRY(read_shift(c, id));
        TRY(write_audit(c, actor, "shifts", "close",
                        "Cashed up " + closed.user_name + "'s drawer: " +
                            cash_up_verdict(closed.difference, closed.difference_usd) + " (checked by " +
                            approver.name + ")",
                        id));
        // Kept in the transaction that closes the drawer, so a resend can find the reference once
        // the closing is stored.
        TRY(keep_write(c, in.client_ref, kCashUpWrite, id));
        return to_json(closed);
    });
}

}  // namespace tapfold::server::api
