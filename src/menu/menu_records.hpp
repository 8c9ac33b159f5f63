#pragma once
// The menu's request bodies, the printer address rule, and the rows of stations,
// categories, items and modifiers read into records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// ---- Request bodies (defaults equal the column defaults) ----

struct StationInput {
    std::string name;
    std::string kind;  // KITCHEN, BAR, GRILL or OTHER; the handler refuses any other
    bool active = true;
    std::string printer;  // empty: no printer
    // As sent, so absent (keep), null (none) and a value stay apart.
    RawJson stock_location_id;
    static constexpr std::string_view record_name = "StationInput";
    static constexpr auto fields = std::tuple{
        field("name", &StationInput::name),
        field("kind", &StationInput::kind),
        field("active", &StationInput::active, or_default),
        field("printer", &StationInput::printer, or_default),
        field("stockLocationId", &StationInput::stock_location_id),
    };
};

struct CategoryInput {
    std::string name;
    std::optional<std::int64_t> station_id;
    std::int64_t sort = 0;
    bool active = true;
    static constexpr std::string_view record_name = "CategoryInput";
    static constexpr auto fields = std::tuple{
        field("name", &CategoryInput::name),
        field("stationId", &CategoryInput::station_id),
        field("sort", &CategoryInput::sort, or_default),
        field("active", &CategoryInput::active, or_default),
    };
};

struct ItemInput {
    std::int64_t category_id = 0;
    std::string name;
    double price = 0;
    std::optional<double> price_usd;
    std::optional<std::int64_t> station_id;  // none: the category's station
    std::string description;
    std::optional<std::string> photo;  // a data: URL
    std::int64_t sort = 0;
    bool active = true;
    std::vector<std::int64_t> modifier_ids;
    static constexpr std::string_view record_name = "ItemInput";
    static constexpr auto fields = std::tuple{
        field("categoryId", &ItemInput::category_id),
        field("name", &ItemInput::name),
        field("price", &ItemInput::price),
        field("priceUsd", &ItemInput::price_usd),
        field("stationId", &ItemInput::station_id),
        field("description", &ItemInput::description, or_default),
        field("photo", &ItemInput::photo),
        field("sort", &ItemInput::sort, or_default),
        field("active", &ItemInput::active, or_default),
        field("modifierIds", &ItemInput::modifier_ids, or_default),
    };
};

struct ModifierInput {
    std::string name;
    double price_delta = 0;
    bool active = true;
    static constexpr std::string_view record_name = "ModifierInput";
    static constexpr auto fields = std::tuple{
        field("name", &ModifierInput::name),
        field("priceDelta", &ModifierInput::price_delta, or_default),
        field("active", &ModifierInput::active, or_default),
    };
};

// A station's network ticket printer: a host name or IPv4 address with an optional ":port"
// (1 to 65535), at most 100 characters. Answers the trimmed text to store (empty: none).
Result<std::string> validate_printer_address(std::string_view address);

// What a station body asks for its stock location.
struct StockLocationChoice {
    bool given = false;                  // false: the key was absent, nothing changes
    std::optional<std::int64_t> id;      // given and empty: the station draws on no location
};
// Accepts absent, null, or a JSON integer naming an existing stock location.
Result<StockLocationChoice> check_station_stock_location(db::Connection& conn, const RawJson& raw);

// ---- Rows ----

struct Station {
    std::int64_t id = 0;
    std::string name;
    std::string kind;
    bool active = true;
    std::string printer;
    std::optional<std::int64_t> stock_location_id;
};

struct MenuCategory {
    std::int64_t id = 0;
    std::string name;
    bool active = true;
    std::optional<std::int64_t> station_id;
    std::int64_t sort = 0;
};

struct MenuItem {
    std::int64_t id = 0;
    std::string name;
    bool active = true;
    std::int64_t category_id = 0;
    double price = 0;
    std::optional<double> price_usd;
    std::optional<std::int64_t> station_id;
    std::string description;
    std::optional<std::string> photo;
    std::int64_t sort = 0;
    std::vector<std::int64_t> modifier_ids;
};

struct Modifier {
    std::int64_t id = 0;
    std::string name;
    bool active = true;
    double price_delta = 0;
};

Json to_json(const Station& s);
Json to_json(const MenuCategory& c);
Json to_json(const MenuItem& i);
Json to_json(const Modifier& m);

// Which rows a read takes: the everyday menu (active rows only) or the set-up screens (all).
enum class Rows { ActiveOnly, All };

// Modifier ids of each item, in the order of the modifiers' names.
using ModifierLinks = std::map<std::int64_t, std::vector<std::int64_t>>;

Result<std::vector<Station>> read_stations(db::Connection& conn, Rows rows);
Result<std::vector<MenuCategory>> read_categories(db::Connection& conn, Rows rows);
Result<std::vector<Modifier>> read_modifiers(db::Connection& conn, Rows rows);
Result<ModifierLinks> read_modifier_links(db::Connection& conn, Rows rows);
// The everyday menu keeps active items of active categories. Each item takes a copy of its
// links (an empty list when it has none).
Result<std::vector<MenuItem>> read_items(db::Connection& conn, Rows rows, const ModifierLinks& links);

// ---- Single-value lookups ----

struct ItemPrices {
    double price = 0;
    std::optional<double> price_usd;
};
// An item's prices; none when no such item.
Result<std::optional<ItemPrices>> item_prices(db::Connection& conn, std::int64_t item_id);
Result<bool> category_exists(db::Connection& conn, std::int64_t id);
Result<bool> station_exists(db::Connection& conn, std::int64_t id);
// A station, active or not; none when no station has the id.
Result<std::optional<Station>> read_station(db::Connection& conn, std::int64_t id);
Result<bool> stock_location_exists(db::Connection& conn, std::int64_t id);

}  // namespace tapfold::server::api
