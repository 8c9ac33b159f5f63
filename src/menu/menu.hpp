#pragma once
// Reading the menu catalogue: the everyday menu that staff order from (with an ETag, since
// every phone reads it, photos and all, on every visit to the orders screen) and the whole
// catalogue for the set-up screens. Also the name rule and the catalogue version that every
// catalogue write shares.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "menu/menu_records.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The answer of both read routes.
struct MenuSetup {
    std::vector<Station> stations;
    std::vector<MenuCategory> categories;
    std::vector<MenuItem> items;
    std::vector<Modifier> modifiers;
};
Json to_json(const MenuSetup& m);

// Five queries on one connection, no transaction: stations, categories, modifiers, the
// item-modifier links, items. ActiveOnly keeps active rows, and active items of active
// categories, whose links name active modifiers only.
Result<MenuSetup> load_menu(db::Connection& conn, Rows rows);

// A catalogue name: Unicode white space trimmed from both ends, no length limit; BadRequest
// "the name is required" when nothing is left.
Result<std::string> require_name(std::string_view name);

// Every write of stations, categories, items, modifiers or their links calls this inside its
// transaction, so the menu's ETag changes with the rows and never without them.
Result<void> bump_menu_version(db::Connection& conn);
Result<std::int64_t> read_menu_version(db::Connection& conn);
// The quoted ETag of a catalogue version in this run of the server.
std::string menu_etag(const ServerState& state, std::int64_t version);
// Whether an If-None-Match value ("*", or a list of tags, weak or strong) names the tag.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// GET /api/menu: the everyday menu with its ETag; 304 without a body when If-None-Match
// names the current tag.
Result<HttpResponse> get_menu(ServerState& state, const HttpRequest& request);
// GET /api/menu/setup: the whole catalogue.
Result<Json> get_menu_setup(ServerState& state);

}  // namespace tapfold::server::api
