#pragma once
// Creating and changing menu items: prices in leones and dollars, category and station,
// description, photo, order, active flag, and the modifiers each item offers. A change of
// price is audited as a price change of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "menu/menu_records.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The longest photo data URL stored, in bytes.
inline constexpr std::size_t kLongestItemPhoto = 400'000;

// A PNG, JPEG or WebP data URL of at most kLongestItemPhoto bytes whose remainder is padded
// standard base64; else BadRequest.
Result<void> check_item_photo(std::string_view data_url);

// The checks of an item body in their fixed order (name, price, dollar price, category,
// station, photo); the first that fails is the answer.
Result<void> validate_menu_item(db::Connection& conn, const ItemInput& in);

// Replaces every modifier link of the item; ids that name no modifier are skipped, repeats
// make one link. Runs inside the caller's transaction.
Result<void> replace_item_modifiers(db::Connection& conn, std::int64_t item_id, const std::vector<std::int64_t>& ids);

// "$" and the amount, or "none".
std::string dollar_price_text(std::optional<double> price_usd);

// POST /api/menu/items (201) and PUT /api/menu/items/:id (204, every field replaced): the
// item, its links, the audit row and the catalogue version in one transaction.
Result<HttpResponse> post_menu_items(ServerState& state, const Actor& actor, const ItemInput& in);
Result<HttpResponse> put_menu_items_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                          const ItemInput& in);

}  // namespace tapfold::server::api
