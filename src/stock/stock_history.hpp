#pragma once
// The movement history: the ledger newest first, optionally for one item and one location, each
// row with the delivery, transfer, count or bill it belongs to written out. Reads only.
#include <cstdint>
#include <optional>
#include <string>

#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct MovesQuery {
    std::optional<std::int64_t> item;
    std::optional<std::int64_t> location;
    std::optional<std::int64_t> limit;  // 200 when absent, kept within 1..1000
    static constexpr bool in_query = true;
    static constexpr std::string_view record_name = "MovesQuery";
    static constexpr auto fields = std::tuple{
        field("item", &MovesQuery::item),
        field("location", &MovesQuery::location),
        field("limit", &MovesQuery::limit),
    };
};

// GET /api/stock/moves: a list of movements.
Result<Json> get_stock_moves(ServerState& state, const MovesQuery& query);

}  // namespace tapfold::server::api
