#pragma once
// Goods receipts: one delivery into one location, optionally from a supplier. Receiving stores
// the numbered receipt, adds each line to the location through the ledger and moves each item's
// cost to the weighted average of what the venue held and what arrived, all in one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct ReceiveLine {
    std::int64_t stock_item_id = 0;
    double quantity = 0;   // base units
    double unit_cost = 0;  // paid per base unit
    static constexpr std::string_view record_name = "ReceiveLine";
    static constexpr auto fields = std::tuple{
        field("stockItemId", &ReceiveLine::stock_item_id),
        field("quantity", &ReceiveLine::quantity),
        field("unitCost", &ReceiveLine::unit_cost),
    };
};

struct ReceiveInput {
    std::optional<std::int64_t> supplier_id;
    std::int64_t location_id = 0;
    std::string invoice_ref;
    std::string note;
    std::vector<ReceiveLine> lines;
    std::optional<std::string> client_ref;  // a resend under the same reference receives nothing again
    static constexpr std::string_view record_name = "ReceiveInput";
    static constexpr auto fields = std::tuple{
        field("supplierId", &ReceiveInput::supplier_id),
        field("locationId", &ReceiveInput::location_id),
        field("invoiceRef", &ReceiveInput::invoice_ref, or_default),
        field("note", &ReceiveInput::note, or_default),
        field("lines", &ReceiveInput::lines),
        field("clientRef", &ReceiveInput::client_ref),
    };
};

// What the venue holds of an item over every location, active or not; not rounded.
Result<double> on_hand_total(db::Connection& c, std::int64_t stock_item_id);

// The cost per base unit after q arrives at unit_cost on top of `held` at old_cost, to 4
// decimals. Stock below zero counts as none.
double weighted_average_cost(double old_cost, double held, double q, double unit_cost);

// POST /api/stock/receipts: 201 {"id", "receiptNo", "totalCost"}; a resend under the same
// clientRef answers the first delivery again.
Result<HttpResponse> post_stock_receipts(ServerState& state, const Actor& actor, const ReceiveInput& in);

}  // namespace tapfold::server::api
