#pragma once
// The one discount of a bill, as an amount or a percentage of its items, with a reason and a
// manager's approval. A new discount replaces the last; zero removes it. Never below what was
// already paid.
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

struct DiscountInput {
    std::optional<double> amount;   // leones
    std::optional<double> percent;  // of the items, 0 to 100
    std::string reason;
    std::optional<Approval> approval;
    std::optional<std::string> client_ref;
    static constexpr std::string_view record_name = "DiscountInput";
    static constexpr auto fields = std::tuple{
        field("amount", &DiscountInput::amount),
        field("percent", &DiscountInput::percent),
        field("reason", &DiscountInput::reason),
        field("approval", &DiscountInput::approval),
        field("clientRef", &DiscountInput::client_ref),
    };
};

// The discount in leones, rounded to cents: exactly one of an amount (not negative) and a
// percentage (0 to 100) of the subtotal, never more than the subtotal.
Result<double> wanted_discount(const DiscountInput& in, double subtotal);

// POST /api/orders/:id/discount: answers the bill's OrderDetail. A bill that took money and now
// owes nothing closes as paid.
Result<Json> post_orders_by_id_discount(ServerState& state, const Actor& actor, const HttpRequest& request,
                                        std::int64_t id, const DiscountInput& in);

}  // namespace tapfold::server::api
