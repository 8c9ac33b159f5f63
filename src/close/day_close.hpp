#pragma once
// Closing a business day for good: the checks, the TABs carried to the next day, the Z number,
// and the Z report stored word for word for every reprint.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct CloseDayInput {
    std::optional<std::string> day;  // "YYYY-MM-DD"; the current business day when absent
    static constexpr std::string_view record_name = "CloseDayInput";
    static constexpr auto fields = std::tuple{field("day", &CloseDayInput::day)};
};

// POST /api/day/close: closes the day and answers its Z report as stored.
Result<Json> post_day_close(ServerState& state, const Actor& actor, const CloseDayInput& in);
// GET /api/day/:day/z: the stored Z report of a closed day, never computed again.
Result<Json> get_day_by_day_z(ServerState& state, const std::string& day);

}  // namespace tapfold::server::api
