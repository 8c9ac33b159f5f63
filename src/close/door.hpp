#pragma once
// The gate's night: the fee per person, the takings by method and currency, and the view the
// gate screen shows. Entries themselves are taken and voided in door_entries.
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

struct NightFee {
    double fee = 0;
    std::string source;  // "NIGHT" when a manager set it for the night, "DEFAULT" for the usual fee
};
Result<NightFee> night_fee(db::Connection& conn, std::string_view day);

// One payment method in one currency, voided entries left out.
struct DoorTakingsLine {
    std::string method;
    std::string currency;
    std::int64_t people = 0;
    double amount = 0;  // leones
    double usd = 0;     // dollars kept; 0 for leones
};
Json to_json(const DoorTakingsLine& l);

Result<std::vector<DoorTakingsLine>> door_takings_by_method(db::Connection& conn, std::string_view day);
std::int64_t door_free_people(const std::vector<DoorTakingsLine>& lines);

// The gate's view of a night.
Result<Json> door_day_lists(db::Connection& conn, std::string_view day);

struct FeeInput {
    double fee = 0;
    static constexpr std::string_view record_name = "FeeInput";
    static constexpr auto fields = std::tuple{field("fee", &FeeInput::fee)};
};

// GET /api/door: tonight at the gate.
Result<Json> get_door(ServerState& state);
// PUT /api/door/fee: tonight's fee per person.
Result<Json> put_door_fee(ServerState& state, const Actor& actor, const FeeInput& in);

}  // namespace tapfold::server::api
