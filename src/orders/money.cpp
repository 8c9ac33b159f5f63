/*
 * Reads and sets the dollar rate stored per business day, and holds the checks a money write makes
 * before it goes on: who may take payment, whether the caller has a drawer open, and whether a
 * tender is right. The functions given a connection open no transaction themselves, so they work
 * inside the caller's. Those given the server state borrow a connection or a write transaction
 * from the pool and call the others within it. The day, settings and rate are read again on each
 * call.
 */
#include "orders/money.hpp"

#include <cmath>

#include "core/audit.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "menu/floor_records.hpp"
#include "settings/settings.hpp"

namespace tapfold::server::api {
namespace {

constexpr double kMostRate = 1'000'000;

// A rate is kept to four decimals, halves away from zero.
double round_rate(double x) { return std::round(x * 10'000) / 10'000; }

// Gives the stored rate even while dollars are off, so usd_enabled has to be looked at beside it.
Result<RateView> read_rate_view(db::Connection& conn) {
    RateView v;
    v.day = TRY(current_business_day(conn));
    v.usd_enabled = TRY(read_settings(conn)).usd_enabled;
    v.rate = TRY(rate_for_day(conn, v.day));
    return v;
}

}  // namespace

// A day with no row gives an empty optional and not an error, so a rate not yet set stays distinct
// from a failed read.
Result<std::optional<double>> rate_for_day(db::Connection& conn, std::string_view day) {
    auto st = TRY(db::maybe_first_row(conn, "SELECT rate FROM exchange_rates WHERE business_day = ?1", day));
    if (!st) return std::optional<double>{};
    return std::optional<double>{TRY(db::read_real(*st, 0))};
}

Result<void> save_exchange_rate(db::Connection& conn, const Actor& actor, std::string_view day, double rate,
                                std::optional<std::int64_t> set_by) {
    // The finite test is needed because NaN would slip past both comparisons, each being false for
    // it.
    if (!std::isfinite(rate) || rate <= 0 || rate > kMostRate)
        return fail(Error::bad_request("the dollar rate doesn't look right"));
    // 22.123456 becomes 22.1235. Rounding here makes the stored rate and the audited one the same
    // number.
    rate = round_rate(rate);
    // Read before the upsert, which overwrites the day's row; afterwards the audit could no longer
    // name the earlier rate.
    const auto old = TRY(rate_for_day(conn, day));
    // The update branch sets set_at itself, since a column default applies only to an insert.
    TRY(conn.execute("INSERT INTO exchange_rates (business_day, rate, set_by) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT(business_day) DO UPDATE SET rate = excluded.rate, set_by = excluded.set_by, "
                     "set_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                     day, rate, set_by.value_or(actor.id)));
    const std::string summary =
        old ? "Dollar rate for " + std::string(day) + " changed from " + amount_text(*old) + " to " + amount_text(rate)
            : "Dollar rate for " + std::string(day) + " set to " + amount_text(rate);
    return write_audit(conn, actor, "money", "rate", summary);
}

Result<DollarTerms> read_dollar_terms(db::Connection& conn) {
    DollarTerms terms;
    terms.enabled = TRY(read_settings(conn)).usd_enabled;
    const auto today = TRY(current_business_day(conn));
    terms.rate = TRY(rate_for_day(conn, today));
    return terms;
}

Result<Tender> check_tender(db::Connection& conn, const MoneyIn& in, double owed, bool exact) {
    DollarTerms terms;
    if (in.currency && *in.currency == "USD") terms = TRY(read_dollar_terms(conn));
    // The venue's currency is read only to word a refusal: a tender that passes reads no more.
    auto checked = check_tender(in, owed, exact, terms, "");
    if (checked) return checked;
    // Repeats the check with the same input and terms, so that the refusal can name the venue's
    // currency.
    return check_tender(in, owed, exact, terms, TRY(read_settings(conn)).currency);
}

Result<void> require_payment_role(db::Connection& c, const Actor& actor) {
    if (actor.role == Role::KITCHEN) return fail(Error::forbidden());
    // The role is tested first, so the settings are read only for a waiter.
    if (actor.role == Role::WAITER && !TRY(read_settings(c)).waiters_take_payment) return fail(Error::forbidden());
    return {};
}

Result<OpenDrawer> require_open_drawer(db::Connection& conn, const Actor& actor) {
    auto st = TRY(db::maybe_first_row(conn, "SELECT id, bar_id FROM shifts WHERE user_id = ?1 AND status = 'OPEN'",
                                      actor.id));
    if (!st) return fail(Error::bad_request("open your drawer first — a manager starts it with your float"));
    OpenDrawer d;
    return db::RowReader(*st).read(d.shift_id).read(d.bar_id).finish(d);
}

Json to_json(const RateView& v) {
    Json j;
    j["day"] = v.day;
    j["usdEnabled"] = v.usd_enabled;
    j["rate"] = or_null(v.rate);
    return j;
}

Result<Json> get_rate(ServerState& state) {
    return db::with_conn(state.pool, [](db::Connection& c) -> Result<Json> { return to_json(TRY(read_rate_view(c))); });
}

Result<Json> put_rate(ServerState& state, const Actor& actor, const RateInput& in) {
    // The day, the rate and its audit entry share one transaction, so a failed audit leaves no
    // changed rate. The answer is read back inside it and shows the rounded value.
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto today = TRY(current_business_day(c));
        TRY(save_exchange_rate(c, actor, today, in.rate));
        return to_json(TRY(read_rate_view(c)));
    });
}

Result<Json> get_bars(ServerState& state) {
    return db::with_conn(state.pool, [](db::Connection& c) -> Result<Json> {
        return json_list(TRY(read_id_names(c, "SELECT id, name FROM stock_locations WHERE kind = 'BAR' AND active = 1 "
                                              "ORDER BY name")));
    });
}

}  // namespace tapfold::server::api
