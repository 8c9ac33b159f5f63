#pragma once
// Voiding some or all of a sent line: a VOID row takes it back off the bill with a reason and a
// manager's approval, gives back the stock of what was never made, and tells the station on a
// void slip, printed after the commit. Never below what was already paid.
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

struct VoidInput {
    std::int64_t item_id = 0;  // the ITEM row on this bill
    std::int64_t quantity = 0;
    std::string reason;
    std::optional<Approval> approval;
    std::optional<bool> return_to_stock;  // none: only while the station hasn't started it
    std::optional<std::string> client_ref;
    static constexpr std::string_view record_name = "VoidInput";
    static constexpr auto fields = std::tuple{
        field("itemId", &VoidInput::item_id),
        field("quantity", &VoidInput::quantity),
        field("reason", &VoidInput::reason),
        field("approval", &VoidInput::approval),
        field("returnToStock", &VoidInput::return_to_stock),
        field("clientRef", &VoidInput::client_ref),
    };
};

// POST /api/orders/:id/void: answers the bill's OrderDetail. A bill that took money and now
// owes nothing closes as paid.
Result<Json> post_orders_by_id_void(ServerState& state, const Actor& actor, const HttpRequest& request, std::int64_t id,
                                    const VoidInput& in);

}  // namespace tapfold::server::api
