#pragma once
// Opening a cash drawer: a manager hands a person their float (in leones, and in dollars where
// the venue takes them), optionally setting the night's dollar rate in the same step.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "auth/approval.hpp"
#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct OpenShiftInput {
    std::optional<std::int64_t> user_id;  // whose drawer; the caller's own when none
    double opening_float = 0;             // leones
    std::optional<Approval> approval;
    std::optional<std::int64_t> bar_id;  // an active BAR location
    bool is_door = false;                // the gate's drawer
    double opening_float_usd = 0;        // dollars
    std::optional<double> rate;          // tonight's dollar rate, set with the opening
    std::optional<std::string> client_ref;  // a resend under the same reference opens nothing again
    static constexpr std::string_view record_name = "OpenShiftInput";
    static constexpr bool accepts_array = true;
    static constexpr auto fields = std::tuple{
        field("userId", &OpenShiftInput::user_id),
        field("openingFloat", &OpenShiftInput::opening_float),
        field("approval", &OpenShiftInput::approval),
        field("barId", &OpenShiftInput::bar_id),
        field("isDoor", &OpenShiftInput::is_door, or_default),
        field("openingFloatUsd", &OpenShiftInput::opening_float_usd, or_default),
        field("rate", &OpenShiftInput::rate),
        field("clientRef", &OpenShiftInput::client_ref),
    };
};

// The floats as sent: leones from 0 to 100,000,000 and dollars from 0 to 10,000,000, finite;
// else BadRequest "the float doesn't look right" / "the dollar float doesn't look right".
Result<void> check_floats(double opening_float, double opening_float_usd);

// Where a drawer stands, as the audit row says it: " at the gate", " at {bar}" or nothing.
std::string drawer_place(bool is_door, const std::optional<std::string>& bar_name);

// "Opened {holder}'s drawer{place} with a float of {float}[ and ${dollars}] (by {approver})".
std::string opening_summary(std::string_view holder, std::string_view place, double opening_float,
                            double opening_float_usd, std::string_view approver);

// POST /api/shifts: opens the drawer and answers it as a Shift. A resend under the same
// clientRef answers the drawer it opened, before anything is refused or a PIN tested.
Result<Json> post_shifts(ServerState& state, const Actor& actor, const HttpRequest& request, const OpenShiftInput& in);

}  // namespace tapfold::server::api
