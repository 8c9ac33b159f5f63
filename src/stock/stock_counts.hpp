#pragma once
// Stock counts: what staff found at one location. Each counted item is brought to the counted
// quantity by a COUNT movement of the difference, and each line keeps what the ledger expected
// and the unit cost of the moment, so shortages keep their value. A stored count is final.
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

struct CountLine {
    std::int64_t stock_item_id = 0;
    double counted = 0;  // base units
    static constexpr std::string_view record_name = "CountLine";
    static constexpr auto fields = std::tuple{
        field("stockItemId", &CountLine::stock_item_id),
        field("counted", &CountLine::counted),
    };
};

struct CountInput {
    std::int64_t location_id = 0;
    std::string note;
    std::vector<CountLine> lines;
    std::optional<std::string> client_ref;  // a resend under the same reference counts nothing again
    static constexpr std::string_view record_name = "CountInput";
    static constexpr auto fields = std::tuple{
        field("locationId", &CountInput::location_id),
        field("note", &CountInput::note, or_default),
        field("lines", &CountInput::lines),
        field("clientRef", &CountInput::client_ref),
    };
};

struct StockCountLine {
    std::int64_t stock_item_id = 0;
    std::string name;
    std::string base_unit;
    double expected = 0;
    double counted = 0;
    double difference = 0;  // negative: short
    double value = 0;       // at the unit cost stored on the line
};

struct StockCount {
    std::int64_t id = 0;
    std::int64_t count_no = 0;
    std::int64_t location_id = 0;
    std::string location;
    std::string note;
    std::optional<std::string> counted_by;
    std::string counted_at;
    std::string business_day;
    std::vector<StockCountLine> lines;  // costliest shortage first, largest surplus last
    double short_value = 0;
    double over_value = 0;
    double net_value = 0;
};

// `with_costs` false leaves out what those who may not see stock costs don't see: expected
// quantities, differences and values are written as null.
Json to_json(const StockCount& count, bool with_costs = true);

// One count with current item and location names; NotFound when there is no such count.
Result<StockCount> load_stock_count(db::Connection& c, std::int64_t count_id);

// POST /api/stock/counts: 201 with the stored count; a resend under the same clientRef answers
// the first count as it is stored.
Result<HttpResponse> post_stock_counts(ServerState& state, const Actor& actor, const CountInput& in);
// GET /api/stock/counts/:id.
Result<Json> get_stock_counts_by_id(ServerState& state, std::int64_t id);

}  // namespace tapfold::server::api
