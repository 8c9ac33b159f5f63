#include "auth/approval.hpp"

#include "auth/auth.hpp"
#include "db/columns.hpp"
#include "pin_hash.hpp"

namespace tapfold::server {
namespace {

struct ApproverRow {
    std::string name;
    std::string role;
    std::string pin_hash;
};

// The active user's row, or none.
Result<std::optional<ApproverRow>> read_approver_row(db::Connection& c, std::int64_t user_id) {
    auto st =
        TRY(db::maybe_first_row(c, "SELECT name, role, pin_hash FROM users WHERE id = ?1 AND active = 1", user_id));
    if (!st) return std::optional<ApproverRow>{};
    return std::optional<ApproverRow>{ApproverRow{st->text(0), st->text(1), st->text(2)}};
}

bool may_approve(const ApproverRow& row, std::string_view pin) {
    auto role = parse_role(row.role);
    if (!role || (*role != Role::ADMIN && *role != Role::MANAGER)) return false;
    return verify_pin(pin, row.pin_hash);
}

}  // namespace

Result<Approver> require_manager_approval(LoginAttempts& limiter, const db::DbPool& pool,
                                          const PinSource& from, const Actor& actor,
                                          const std::optional<Approval>& approval) {
    if (actor.role == Role::ADMIN || actor.role == Role::MANAGER) return Approver{actor.id, actor.name};
    if (!approval) return fail(Error::bad_request("a manager must approve this with their PIN"));

    // Counted for this session and address: the manager's account-wide sign-in count, which
    // anyone on the Wi-Fi can raise, has no say here.
    const std::string account = user_account(approval->user_id);
    const auto turn = TRY(begin_login_check(limiter, from, account));
    const auto row =
        TRY(db::with_conn(pool, [&](db::Connection& c) { return read_approver_row(c, approval->user_id); }));
    if (!row || !may_approve(*row, approval->pin)) {
        record_login_failure(limiter, from, account, clock::mono_now());
        return fail(Error::bad_request("that manager PIN isn't right"));
    }
    clear_login_attempts(limiter, from, account);
    return Approver{approval->user_id, row->name};
}

}  // namespace tapfold::server
