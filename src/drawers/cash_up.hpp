#pragma once
// The cash-up: a drawer's lines are counted method by method against what the system expected,
// a manager checks the count, and the drawer closes for good.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/approval.hpp"
#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "drawers/shift_record.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct CloseShiftInput {
    std::map<std::string, double> counts;  // line method code -> counted (dollars for CASH_USD)
    std::string note;
    std::optional<Approval> approval;
    std::optional<std::string> client_ref;  // a resend under the same reference answers the closed drawer
    static constexpr std::string_view record_name = "CloseShiftInput";
    static constexpr bool accepts_array = true;
    static constexpr auto fields = std::tuple{
        field("counts", &CloseShiftInput::counts),
        field("note", &CloseShiftInput::note, or_default),
        field("approval", &CloseShiftInput::approval),
        field("clientRef", &CloseShiftInput::client_ref),
    };
};

// One line's count as it is stored.
struct CountEntry {
    std::string method;
    double expected = 0;
    double counted = 0;
};

// Checks the counts against the drawer's lines and gives one entry per line, in line order:
// every key a method code, every count finite and not negative (rounded to cents), cash always
// counted, and any other line counted unless it expects nothing (then 0). A code the drawer
// has no line for is ignored.
Result<std::vector<CountEntry>> check_counts(const std::vector<MethodLine>& lines,
                                             const std::map<std::string, double>& counts);

// "balanced", "short by {}" or "over by {}", then ", dollars short by ${}" or
// ", dollars over by ${}" when the dollar count is off.
std::string cash_up_verdict(std::optional<double> difference, std::optional<double> difference_usd);

// POST /api/shifts/:id/close: stores the counts, closes the drawer and answers it as a Shift. A
// resend under the same clientRef answers the drawer as it was closed, before anything is
// refused or a PIN tested.
Result<Json> post_shifts_by_id_close(ServerState& state, const Actor& actor, const HttpRequest& request,
                                     std::int64_t id, const CloseShiftInput& in);

}  // namespace tapfold::server::api
