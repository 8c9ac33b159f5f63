#pragma once
// The ADMIN routes of the settings lock under /api/security/: status, unlock, lock, set or
// change the publisher PIN, remove it, and recover with the recovery code.
#include <optional>
#include <string>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"

namespace tapfold::server {

struct ServerState;

struct UnlockInput {
    std::string pin;
    static constexpr std::string_view record_name = "UnlockInput";
    static constexpr auto fields = std::tuple{field("pin", &UnlockInput::pin)};
};
struct SetPinInput {
    std::string new_pin;                     // "newPin"
    std::optional<std::string> current_pin;  // "currentPin", absent or null: none
    static constexpr std::string_view record_name = "SetPinInput";
    static constexpr auto fields =
        std::tuple{field("newPin", &SetPinInput::new_pin), field("currentPin", &SetPinInput::current_pin)};
};
struct RemovePinInput {
    std::string current_pin;  // "currentPin"
    static constexpr std::string_view record_name = "RemovePinInput";
    static constexpr auto fields = std::tuple{field("currentPin", &RemovePinInput::current_pin)};
};
struct RecoverInput {
    std::string recovery_code;  // "recoveryCode"
    std::string new_pin;        // "newPin"
    static constexpr std::string_view record_name = "RecoverInput";
    static constexpr auto fields =
        std::tuple{field("recoveryCode", &RecoverInput::recovery_code), field("newPin", &RecoverInput::new_pin)};
};

// GET /api/security/status: {pinSet, unlocked, lockedOutSeconds}; renews a live unlock.
Result<HttpResponse> get_security_status(ServerState& state, const HttpRequest& req, const Actor& actor);
// POST /api/security/unlock: 204.
Result<HttpResponse> post_security_unlock(ServerState& state, const HttpRequest& req, const Actor& actor,
                                          const UnlockInput& input);
// POST /api/security/lock: 204; ends the caller's unlock only.
Result<HttpResponse> post_security_lock(ServerState& state, const Actor& actor);
// POST /api/security/pin: 200 {recoveryCode}.
Result<HttpResponse> post_security_pin(ServerState& state, const HttpRequest& req, const Actor& actor,
                                       const SetPinInput& input);
// POST /api/security/pin/remove: 204.
Result<HttpResponse> post_security_pin_remove(ServerState& state, const HttpRequest& req, const Actor& actor,
                                              const RemovePinInput& input);
// POST /api/security/recover: 200 {recoveryCode}.
Result<HttpResponse> post_security_recover(ServerState& state, const HttpRequest& req, const Actor& actor,
                                           const RecoverInput& input);

}  // namespace tapfold::server
