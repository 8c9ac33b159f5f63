#include "auth/approval.hpp"

#include <spdlog/fmt/fmt.h>

#include "auth/auth.hpp"
#include "core/audit.hpp"
#include "db/columns.hpp"
#include "log.hpp"
#include "pin_hash.hpp"

namespace tapfold::server {
namespace {

// Where wrong tries at anyone who may not approve are counted: their PINs are never tested,
// and one count for them all keeps made-up ids from adding counts (and audit rows) of their own.
constexpr std::string_view kNoApprover = "no approver";

struct ApproverRow {
    std::string name;
    std::string role;
    std::string pin_hash;
    bool active = false;
};

// The user's row, or none.
Result<std::optional<ApproverRow>> read_approver_row(db::Connection& c, std::int64_t user_id) {
    auto st = TRY(db::maybe_first_row(c, "SELECT name, role, pin_hash, active FROM users WHERE id = ?1", user_id));
    if (!st) return std::optional<ApproverRow>{};
    return std::optional<ApproverRow>{ApproverRow{st->text(0), st->text(1), st->text(2), st->int64(3) != 0}};
}

bool is_approver(const std::optional<ApproverRow>& row) {
    if (!row || !row->active) return false;
    auto role = parse_role(row->role);
    return role && (*role == Role::ADMIN || *role == Role::MANAGER);
}

// The audit row of a wrong approval PIN: who typed it (the session's person), for whom, and
// from where. Written on its own after the try was counted; a failure is logged and changes no
// answer.
void audit_wrong_pin(const db::DbPool& pool, const PinSource& from, const Actor& actor, std::int64_t user_id,
                     const std::optional<ApproverRow>& row) {
    const std::string whom = row ? row->name : fmt::format("user {}", user_id);
    const std::string where = pin_side(from.address) == PinSide::pc ? "on the main computer" : "from " + from.address;
    const auto summary = fmt::format("A wrong manager PIN for {} was entered {}", whom, where);
    auto r = db::write_tx(pool, [&](db::Connection& c) {
        return write_audit(c, actor, "security", "approval.failed", summary, user_id);
    });
    if (!r)
        log::get("tapfold_lib::server::audit")
            ->error("failed to write audit log (security/approval.failed): {}", r.error().display());
}

}  // namespace

Result<Approver> require_manager_approval(LoginAttempts& limiter, const db::DbPool& pool,
                                          const PinSource& from, const Actor& actor,
                                          const std::optional<Approval>& approval) {
    if (actor.role == Role::ADMIN || actor.role == Role::MANAGER) return Approver{actor.id, actor.name};
    if (!approval) return fail(Error::bad_request("a manager must approve this with their PIN"));

    // A blocked address costs no read.
    TRY(check_address_attempts(limiter, from.address, clock::mono_now()));
    const auto row =
        TRY(db::with_conn(pool, [&](db::Connection& c) { return read_approver_row(c, approval->user_id); }));
    const bool approver = is_approver(row);
    // Counted for this session and address, and for the approver across every session on the
    // network (the PC's own apart), never with the approver's sign-in count, which anyone on
    // the Wi-Fi can raise.
    const std::string account = approver ? user_account(approval->user_id) : std::string(kNoApprover);
    const std::string spent =
        approver ? too_many_wrong_pins(row->name, "approve", pin_side(from.address)) : "";
    {
        const auto turn = TRY(begin_login_check(limiter, from, account, spent));
        if (approver && verify_pin(approval->pin, row->pin_hash)) {
            clear_login_attempts(limiter, from, account);
            return Approver{approval->user_id, row->name};
        }
        record_login_failure(limiter, from, account, clock::mono_now());
    }
    audit_wrong_pin(pool, from, actor, approval->user_id, row);
    return fail(Error::bad_request("that manager PIN isn't right"));
}

}  // namespace tapfold::server
