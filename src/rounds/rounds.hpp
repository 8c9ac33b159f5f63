#pragma once
// Sending a round: the items a waiter adds to an open bill in one go. All or nothing: the
// lines, their stock draw, the station tickets and their numbers commit together, and the
// tickets are handed to printing only after the commit.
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
#include "server/state.hpp"

namespace tapfold::server::api {

struct NewItem {
    std::int64_t menu_item_id = 0;
    std::int64_t quantity = 0;
    std::vector<std::int64_t> modifier_ids;
    std::string note;
    static constexpr std::string_view record_name = "NewItem";
    static constexpr auto fields = std::tuple{
        field("menuItemId", &NewItem::menu_item_id),
        field("quantity", &NewItem::quantity),
        field("modifierIds", &NewItem::modifier_ids, or_default),
        field("note", &NewItem::note, or_default),
    };
};

struct AddItemsInput {
    std::vector<NewItem> items;
    std::optional<std::string> client_ref;  // makes a resent round harmless
    static constexpr std::string_view record_name = "AddItemsInput";
    static constexpr auto fields = std::tuple{
        field("items", &AddItemsInput::items),
        field("clientRef", &AddItemsInput::client_ref),
    };
};

// POST /api/orders/:id/items: adds the round's lines to the open bill and answers its
// OrderDetail. A clientRef already recorded for this bill answers the bill as it is and adds
// nothing; one recorded for another bill is refused.
Result<Json> post_orders_by_id_items(ServerState& state, const Actor& actor, std::int64_t id, const AddItemsInput& in);

// The station a line is made at. A drink of a BAR station that draws on another bar's stock
// (or on none) goes to the lowest active BAR station drawing on the bill's bar, when there is
// one; any other line, and every line of a bill without a bar, keeps its station.
Result<std::optional<std::int64_t>> route_to_order_bar(db::Connection& c, std::optional<std::int64_t> station_id,
                                                       std::optional<std::int64_t> bar_id);

}  // namespace tapfold::server::api
