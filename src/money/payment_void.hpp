#pragma once
// Taking back a payment: a manager marks it voided with a reason (the row stays as it was
// taken), and its bill opens again. A payment in a closed day or a cashed-up drawer is final.
#include <cstdint>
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

struct VoidPaymentInput {
    std::string reason;
    std::optional<std::string> client_ref;
    static constexpr std::string_view record_name = "VoidPaymentInput";
    static constexpr auto fields =
        std::tuple{field("reason", &VoidPaymentInput::reason), field("clientRef", &VoidPaymentInput::client_ref)};
};

// POST /api/payments/:id/void (managers only): answers the payment's bill's OrderDetail; one
// resent under its clientRef is answered with the bill as it is now, and writes nothing.
Result<Json> post_payments_by_id_void(ServerState& state, const Actor& actor, std::int64_t id,
                                      const VoidPaymentInput& in);

}  // namespace tapfold::server::api
