#pragma once
// Wrong PINs, shared by sign-in, manager approval, the settings lock and one's own PIN change.
// Each wrong PIN is counted for the address it came from and for the account it was tried
// at. Five within 300 s of the first of them block the address (for every account), and
// five at one account block that account (from every address), until those 300 s have
// passed. The PC's own (loopback) tries at an account are counted apart from the network's,
// so no device on the Wi-Fi can lock the till's own window out. A right PIN forgets only
// that account's failures from that address: guessing at someone else between one's own
// sign-ins still runs out.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "auth/check_turn.hpp"
#include "clock.hpp"
#include "error.hpp"

namespace tapfold::server {

// Where a PIN was typed: on the PC itself (a loopback peer) or on a device on the network.
enum class PinSide { pc, network };
PinSide pin_side(std::string_view address);

// The account a PIN is tried at: a staff member's, or the settings lock's.
std::string user_account(std::int64_t user_id);
inline constexpr std::string_view kSettingsLockAccount = "settings lock";

struct LoginAttempts {
    struct Entry {
        std::uint32_t failures = 0;
        clock::MonoTime first_failure_at;
    };
    std::mutex mutex;  // held for one map operation at a time, never across a query or a hash
    // (the peer's IP text without the port, the account) -> its wrong PINs. Entries whose
    // window is over are dropped as new failures come, so the map stays as small as the
    // failures of the last 300 s.
    std::map<std::pair<std::string, std::string>, Entry> failures;
    CheckTurns turns;  // one PIN check at a time per address and per account
};

// RateLimited while the address or the account is blocked.
Result<void> check_login_attempts(LoginAttempts& limiter, std::string_view address, std::string_view account,
                                  clock::MonoTime now);
// Counts one wrong PIN from the address at the account.
void record_login_failure(LoginAttempts& limiter, std::string_view address, std::string_view account,
                          clock::MonoTime now);
// A right PIN: forgets the account's failures from that address, and no others.
void clear_login_attempts(LoginAttempts& limiter, std::string_view address, std::string_view account);

// Held while one PIN is checked.
struct LoginCheck {
    CheckTurn address_turn;
    CheckTurn account_turn;
};

// The turn to have one PIN checked: waits while another check from the same address, or at
// the same account from the same side (the PC or the network), runs, then checks the blocks.
// Hold it until the PIN's outcome is recorded or cleared; a try that never reaches the PIN (a
// database fault) is simply not recorded. RateLimited while blocked, or when the turn does
// not come in time (nothing counted).
Result<LoginCheck> begin_login_check(LoginAttempts& limiter, std::string_view address, std::string_view account);

}  // namespace tapfold::server
