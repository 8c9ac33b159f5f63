#pragma once
// Changing which bill holds what: a split moves chosen quantities onto another open bill or a
// new one, a merge moves everything live onto another bill and closes the first, and a cancel
// closes a bill with nothing left and nothing paid. Lines move as MOVE rows and new ITEM rows
// (order_lines.hpp); nothing is rewritten.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "orders/client_ref.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct MoveLine {
    std::int64_t item_id = 0;
    std::int64_t quantity = 0;
    static constexpr std::string_view record_name = "MoveLine";
    static constexpr auto fields = std::tuple{field("itemId", &MoveLine::item_id), field("quantity", &MoveLine::quantity)};
};

struct SplitInput {
    std::vector<MoveLine> items;
    std::optional<std::int64_t> to_order_id;  // none: the split opens a new bill
    std::optional<std::string> client_ref;
    static constexpr std::string_view record_name = "SplitInput";
    static constexpr auto fields = std::tuple{
        field("items", &SplitInput::items),
        field("toOrderId", &SplitInput::to_order_id),
        field("clientRef", &SplitInput::client_ref),
    };
};

struct MergeInput {
    std::int64_t into_order_id = 0;
    std::optional<std::string> client_ref;
    static constexpr std::string_view record_name = "MergeInput";
    static constexpr auto fields =
        std::tuple{field("intoOrderId", &MergeInput::into_order_id), field("clientRef", &MergeInput::client_ref)};
};

// A new open bill beside the source, with its kind, label, rates, table and bar, no guests
// and the next order number; its id and number.
struct NewBill {
    std::int64_t id = 0;
    std::int64_t order_no = 0;
};
Result<NewBill> insert_split_order(db::Connection& c, const Actor& actor, std::int64_t from_order_id,
                                   std::string_view business_day);

// POST /api/orders/:id/split: answers {from, to}, both bills' OrderDetail. A source that took
// money and now owes nothing closes as paid.
Result<Json> post_orders_by_id_split(ServerState& state, const Actor& actor, std::int64_t id, const SplitInput& in);
// POST /api/orders/:id/merge: answers the receiving bill's OrderDetail. Like a split, a merge
// or a cancel resent under its clientRef is answered from the first and writes nothing.
Result<Json> post_orders_by_id_merge(ServerState& state, const Actor& actor, std::int64_t id, const MergeInput& in);
// POST /api/orders/:id/cancel: answers the cancelled bill's OrderDetail.
Result<Json> post_orders_by_id_cancel(ServerState& state, const Actor& actor, std::int64_t id,
                                      const ClientRefInput& ref);

}  // namespace tapfold::server::api
