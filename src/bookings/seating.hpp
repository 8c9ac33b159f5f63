#pragma once
// Seating a booked party: one bill opened for the booking, at its table (or another one) or as
// a tab in the guest's name, and the booking marked SEATED, all in one write.
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct SeatInput {
    std::optional<std::int64_t> table_id;  // none: the booking's own table, if it has one
    static constexpr std::string_view record_name = "SeatInput";
    static constexpr auto fields = std::tuple{field("tableId", &SeatInput::table_id)};
};

// POST /api/reservations/:id/seat: the new bill's detail, with its booking block.
Result<Json> post_reservations_by_id_seat(ServerState& state, const Actor& actor, std::int64_t id,
                                          const SeatInput& in);

}  // namespace tapfold::server::api
