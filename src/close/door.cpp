/*
 * Gives the gate its fee per person, its takings and the view of a night, and lets the fee be set.
 * door_day_lists builds that view from the fee, the night's events, the newest entries and the
 * grouped takings; get_door and put_door_fee both answer with it. The fee comes from door_nights
 * or, failing that, from the settings, and the takings come from the door_entries rows that are
 * not voided. put_door_fee reads the day, stores the fee, writes the audit line and builds its
 * answer on one write transaction's connection.
 */
#include "close/door.hpp"

#include <cmath>

#include "bookings/booking_checks.hpp"
#include "core/audit.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/money.hpp"
#include "settings/settings.hpp"

namespace tapfold::server::api {
namespace {

// The gate screen shows the newest entries only; the counts cover them all.
constexpr int kEntriesShown = 60;
// The highest fee accepted, itself included.
constexpr double kHighestFee = 100000000;

Result<Json> night_events(db::Connection& conn, std::string_view day) {
    // The night's events by their start time's value: 9:30 before 21:30.
    static const std::string sql = "SELECT id, name, kind, start_time, door_fee FROM events "
                                   "WHERE event_date = ?1 AND status <> 'CANCELLED' ORDER BY " +
                                   time_order_sql("start_time") + ", id";
    auto st = TRY(conn.prepare_cached(sql));
    st.bind(1, day);
    Json out = Json::array();
    while (TRY(st.step())) {
        std::int64_t id = 0;
        std::string name, kind, start_time;
        std::optional<double> fee;
        TRY(db::RowReader(st).read(id).read(name).read(kind).read(start_time).read(fee).finish());
        Json e;
        e["id"] = id;
        e["name"] = name;
        e["kind"] = kind;
        e["startTime"] = start_time;
        // Null means the event has no fee of its own and entry_terms charges the night's fee; 0 is
        // a real fee that lets people in for nothing.
        e["doorFee"] = or_null(fee);
        out.push_back(std::move(e));
    }
    return out;
}

// Voided entries are listed too, with their reason, although the totals leave them out. The LEFT
// JOINs keep an entry that has no event or whose user isn't found; those names then come out as
// null.
Result<Json> night_entries(db::Connection& conn, std::string_view day) {
    auto st = TRY(conn.prepare_cached(
        "SELECT d.id, d.people, d.fee, d.method, d.currency, d.amount, d.fx_tendered, d.reference, e.name, u.name, "
        "d.taken_at, d.voided, d.void_reason FROM door_entries d LEFT JOIN events e ON e.id = d.event_id "
        "LEFT JOIN users u ON u.id = d.taken_by WHERE d.business_day = ?1 ORDER BY d.id DESC LIMIT ?2"));
    st.bind(1, day).bind(2, kEntriesShown);
    Json out = Json::array();
    while (TRY(st.step())) {
        std::int64_t id = 0, people = 0;
        double fee = 0, amount = 0;
        std::string method, currency, reference, taken_at, void_reason;
        std::optional<double> fx_tendered;
        std::optional<std::string> event, taken_by;
        bool voided = false;
        // The reads follow the SELECT's column order, where the event's name comes before the
        // user's. Change both together.
        TRY(db::RowReader(st).read(id).read(people).read(fee).read(method).read(currency).read(amount)
                .read(fx_tendered).read(reference).read(event).read(taken_by).read(taken_at).read(voided)
                .read(void_reason).finish());
        Json e;
        e["id"] = id;
        e["people"] = people;
        e["fee"] = fee;
        e["method"] = method;
        e["currency"] = currency;
        e["amount"] = amount;
        e["fxTendered"] = or_null(fx_tendered);
        e["reference"] = reference;
        e["event"] = or_null(event);
        e["takenBy"] = or_null(taken_by);
        e["takenAt"] = taken_at;
        e["voided"] = voided;
        e["voidReason"] = void_reason;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// A fee stored for the night wins even when it is 0; the settings are read only when the night has
// no row.
Result<NightFee> night_fee(db::Connection& conn, std::string_view day) {
    auto st = TRY(db::maybe_first_row(conn, "SELECT fee FROM door_nights WHERE business_day = ?1", day));
    if (st) return NightFee{TRY(db::read_real(*st, 0)), "NIGHT"};
    return NightFee{TRY(read_settings(conn)).door_fee, "DEFAULT"};
}

Json to_json(const DoorTakingsLine& l) {
    Json j;
    j["method"] = l.method;
    j["currency"] = l.currency;
    j["people"] = l.people;
    j["amount"] = l.amount;
    j["usd"] = l.usd;
    return j;
}

// Dollars kept are those tendered less the dollar change: 20 given and 5 back counts 15. Rows
// without dollar figures subtract to NULL, which SUM skips, and COALESCE turns a group of only
// such rows into 0. A night without valid entries gives an empty list.
Result<std::vector<DoorTakingsLine>> door_takings_by_method(db::Connection& conn, std::string_view day) {
    return db::read_all<DoorTakingsLine>(
        conn,
        "SELECT method, currency, SUM(people), SUM(amount), COALESCE(SUM(fx_tendered - fx_change), 0) "
        "FROM door_entries WHERE business_day = ?1 AND voided = 0 GROUP BY method, currency ORDER BY method, currency",
        [](const db::Statement& st) -> Result<DoorTakingsLine> {
            DoorTakingsLine l;
            TRY(db::RowReader(st).read(l.method).read(l.currency).read(l.people).read(l.amount).read(l.usd).finish());
            l.amount = round_cents(l.amount);
            l.usd = round_cents(l.usd);
            return l;
        },
        day);
}

// Counts everyone recorded under the method free_door_entry sets, so both manager passes and
// entries on a night without a fee.
std::int64_t door_free_people(const std::vector<DoorTakingsLine>& lines) {
    std::int64_t n = 0;
    for (const auto& l : lines)
        if (l.method == "FREE") n += l.people;
    return n;
}

Result<Json> door_day_lists(db::Connection& conn, std::string_view day) {
    const auto fee = TRY(night_fee(conn, day));
    auto events = TRY(night_events(conn, day));
    auto entries = TRY(night_entries(conn, day));
    const auto lines = TRY(door_takings_by_method(conn, day));
    std::int64_t people = 0;
    double takings = 0;
    // The counts are summed from the grouped lines, not from the entries list, which is cut short:
    // after 61 valid entries of one person each, people is 61 while 60 entries are listed.
    for (const auto& l : lines) {
        people += l.people;
        takings += l.amount;
    }
    const auto free_people = door_free_people(lines);
    const auto rate = TRY(rate_for_day(conn, day));
    Json j;
    j["day"] = day;
    j["nightFee"] = fee.fee;
    j["feeSource"] = fee.source;
    j["events"] = std::move(events);
    j["people"] = people;
    // Whoever isn't on a FREE line counts as paid: 40 people with 6 of them free gives 34.
    j["paidPeople"] = people - free_people;
    j["freePeople"] = free_people;
    j["takings"] = round_cents(takings);
    j["byMethod"] = json_list(lines);
    j["entries"] = std::move(entries);
    j["usdRate"] = or_null(rate);
    return j;
}

Result<Json> get_door(ServerState& state) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        return door_day_lists(c, TRY(current_business_day(c)));
    });
}

Result<Json> put_door_fee(ServerState& state, const Actor& actor, const FeeInput& in) {
    // The isfinite test is needed for NaN, which compares false with both limits and would
    // otherwise get through.
    if (!std::isfinite(in.fee) || in.fee < 0 || in.fee > kHighestFee)
        return fail(Error::bad_request("the gate fee doesn't look right"));
    const double fee = round_cents(in.fee);
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto day = TRY(current_business_day(c));
        // One row per business day: setting the fee again replaces the amount, the person and the
        // time. Entries already taken keep the fee stored in their own row.
        TRY(c.execute("INSERT INTO door_nights (business_day, fee, set_by) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT(business_day) DO UPDATE SET fee = excluded.fee, set_by = excluded.set_by, "
                      "set_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                      day, fee, actor.id));
        TRY(write_audit(c, actor, "door", "fee", "Gate fee for " + day + " set to " + amount_text(fee) + " a person"));
        return door_day_lists(c, day);
    });
}

}  // namespace tapfold::server::api
