#pragma once
// The way into a change of a bill that a manager must stand behind (a void, a discount): a
// resend of one already made is found, and what no PIN could fix is refused, on a read first;
// only then is the PIN tested, holding no connection, before the change's own write.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/approval.hpp"
#include "core/actor.hpp"
#include "core/http.hpp"
#include "db/pool.hpp"
#include "error.hpp"
#include "orders/order_input.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The approver; none when the request resends one already made (answer the bill as it is).
// `check` (db::Connection&) -> Result<anything> holds the refusals no PIN could fix; the write
// runs them again under the write lock.
template <class Check>
Result<std::optional<Approver>> approve_bill_change(ServerState& state, const Actor& actor, const HttpRequest& request,
                                                    std::int64_t order_id, const std::optional<std::string>& client_ref,
                                                    std::string_view kind, const std::optional<Approval>& approval,
                                                    Check&& check) {
    const bool resent = TRY(db::with_conn(state.pool, [&](db::Connection& c) -> Result<bool> {
        if (TRY(find_resent_write(c, client_ref, kind, order_id))) return true;
        TRY(check(c));
        return false;
    }));
    if (resent) return std::optional<Approver>{};
    return require_manager_approval(state.login_attempts, state.pool, session_pin_source(request), actor, approval);
}

}  // namespace tapfold::server::api
