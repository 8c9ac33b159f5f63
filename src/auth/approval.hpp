#pragma once
// Manager approval: an action that needs a manager goes ahead when an ADMIN or MANAGER does
// it, or when it carries the PIN of an active ADMIN or MANAGER.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/login_attempts.hpp"
#include "core/actor.hpp"
#include "core/request_reader.hpp"
#include "db/pool.hpp"
#include "error.hpp"

namespace tapfold::server {

// The optional "approval" member of a request: {"userId": ..., "pin": ...}.
struct Approval {
    std::int64_t user_id = 0;
    std::string pin;
    static constexpr std::string_view record_name = "Approval";
    static constexpr auto fields = std::tuple{field("userId", &Approval::user_id), field("pin", &Approval::pin)};
};

struct Approver {
    std::int64_t id = 0;
    std::string name;
};

// Wrong manager PINs count against the same limiter as sign-in, for the caller's address and
// session and for the manager across every session on the network, never with the manager's
// sign-in count: a stranger's sign-in guesses at the manager never stop an approval typed in a
// waiter's session, and staff guessing from many addresses get five between them. Each wrong
// PIN the limiter let through leaves an audit row (who typed it, for whom, from where).
//
// Callers check approval before db::write_tx, holding no connection: this borrows one of its
// own for one short read of the manager's row and gives it back before testing the PIN, so
// a PIN test (tens of milliseconds) never holds a connection, let alone the write lock; a
// wrong PIN's audit row is written in a transaction of its own.
Result<Approver> require_manager_approval(LoginAttempts& limiter, const db::DbPool& pool,
                                          const PinSource& from, const Actor& actor,
                                          const std::optional<Approval>& approval);

}  // namespace tapfold::server
