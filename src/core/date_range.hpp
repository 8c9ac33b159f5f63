#pragma once
// The "from" and "to" days of a list or report's query, both optional "YYYY-MM-DD".
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/request_reader.hpp"

namespace tapfold::server::api {

struct DateRange {
    std::optional<std::string> from;
    std::optional<std::string> to;
    static constexpr bool in_query = true;
    static constexpr std::string_view record_name = "DateRange";
    static constexpr auto fields = std::tuple{field("from", &DateRange::from), field("to", &DateRange::to)};
};

}  // namespace tapfold::server::api
