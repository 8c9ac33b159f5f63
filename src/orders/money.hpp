#pragma once
// The night's dollar rate, the caller's open cash drawer, the active bars, and the tender
// check with what it reads from the database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "orders/tender.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The leones to one dollar set for a business day; none before a manager sets it.
Result<std::optional<double>> rate_for_day(db::Connection& conn, std::string_view day);

// Checks the rate (finite, above 0, at most 1,000,000; else BadRequest "the dollar rate
// doesn't look right"), rounds it to four decimals, stores it for the day (replacing the
// day's rate, if any) under `set_by` (the actor when none) and audits the change as the
// actor's. Runs in the caller's transaction.
Result<void> save_exchange_rate(db::Connection& conn, const Actor& actor, std::string_view day, double rate,
                                std::optional<std::int64_t> set_by = std::nullopt);

// Whether the venue takes dollars, and today's business day's rate.
Result<DollarTerms> read_dollar_terms(db::Connection& conn);

// check_tender of tender.hpp, reading the dollar terms only for a tender in dollars, and the
// venue's currency for its sentences.
Result<Tender> check_tender(db::Connection& conn, const MoneyIn& in, double owed, bool exact);

// Who may take money (bills, the gate): everyone but the kitchen, and waiters only where the
// venue lets them; else Forbidden.
Result<void> require_payment_role(db::Connection& conn, const Actor& actor);

// The caller's open drawer: money handed over is only taken into one.
struct OpenDrawer {
    std::int64_t shift_id = 0;
    std::optional<std::int64_t> bar_id;
};
// BadRequest "open your drawer first — a manager starts it with your float" when the caller
// has none.
Result<OpenDrawer> require_open_drawer(db::Connection& conn, const Actor& actor);

struct RateInput {
    double rate = 0;
    static constexpr std::string_view record_name = "RateInput";
    static constexpr auto fields = std::tuple{field("rate", &RateInput::rate)};
};

struct RateView {
    std::string day;  // today's business day
    bool usd_enabled = false;
    std::optional<double> rate;
};
Json to_json(const RateView& v);

// GET /api/rate: today's business day, whether dollars are on and the day's rate.
Result<Json> get_rate(ServerState& state);
// PUT /api/rate: sets today's rate (whether or not dollars are on); answers as GET does.
Result<Json> put_rate(ServerState& state, const Actor& actor, const RateInput& in);
// GET /api/bars: the active BAR stock locations by name, as {id, name}.
Result<Json> get_bars(ServerState& state);

}  // namespace tapfold::server::api
