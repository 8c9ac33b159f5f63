#pragma once
// Moving stock between locations (a numbered transfer: one movement out of the source and one
// into the target per item) and writing stock off for a stated reason.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct TransferLine {
    std::int64_t stock_item_id = 0;
    double quantity = 0;  // base units
    static constexpr std::string_view record_name = "TransferLine";
    static constexpr auto fields = std::tuple{
        field("stockItemId", &TransferLine::stock_item_id),
        field("quantity", &TransferLine::quantity),
    };
};

struct TransferInput {
    std::int64_t from_location_id = 0;
    std::int64_t to_location_id = 0;
    std::string note;
    std::vector<TransferLine> lines;
    std::optional<std::string> client_ref;  // a resend under the same reference moves nothing again
    static constexpr std::string_view record_name = "TransferInput";
    static constexpr auto fields = std::tuple{
        field("fromLocationId", &TransferInput::from_location_id),
        field("toLocationId", &TransferInput::to_location_id),
        field("note", &TransferInput::note, or_default),
        field("lines", &TransferInput::lines),
        field("clientRef", &TransferInput::client_ref),
    };
};

struct WasteInput {
    std::int64_t location_id = 0;
    std::int64_t stock_item_id = 0;
    double quantity = 0;
    std::string reason;
    std::optional<std::string> client_ref;  // a resend under the same reference writes nothing off again
    static constexpr std::string_view record_name = "WasteInput";
    static constexpr auto fields = std::tuple{
        field("locationId", &WasteInput::location_id),
        field("stockItemId", &WasteInput::stock_item_id),
        field("quantity", &WasteInput::quantity),
        field("reason", &WasteInput::reason),
        field("clientRef", &WasteInput::client_ref),
    };
};

// POST /api/stock/transfers: 201 {"id", "transferNo"}. Only the source must hold enough. A
// resend under the same clientRef answers the first transfer again.
Result<HttpResponse> post_stock_transfers(ServerState& state, const Actor& actor, const TransferInput& in);

// POST /api/stock/waste: 204. A write-off may take the location below zero. A resend under the
// same clientRef is answered 204 again and writes nothing; another write-off sent under it (another
// item, quantity or place) is refused, "that request was sent for another write-off".
Result<HttpResponse> post_stock_waste(ServerState& state, const Actor& actor, const WasteInput& in);

}  // namespace tapfold::server::api
