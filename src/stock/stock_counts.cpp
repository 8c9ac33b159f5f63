/*
 * Stores what staff counted at a location, corrects the ledger to match, and reads counts back.
 * The handler looks for an earlier write under the same client reference and otherwise records a
 * new count: header, then lines with their movements, then the audit row and the kept reference,
 * inside one write transaction. Differences, values and totals are not stored; load_stock_count
 * works them out from the stored lines. A new count, a resend and a plain read go through that
 * same function and so show the same figures.
 */
#include "stock/stock_counts.hpp"

#include <cmath>

#include <sqlcipher/sqlite3.h>

#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/client_ref.hpp"
#include "stock/stock_ledger.hpp"
#include "stock/stock_overview.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "core/audit.hpp"

namespace tapfold::server::api {
namespace {

// Inclusive limit on a counted quantity, in the item's base unit whatever that unit is.
constexpr double kLargestCount = 1'000'000;

// Inserts one line; the table's key refuses an item that is already on this count.
Result<void> insert_count_line(db::Connection& c, std::int64_t count_id, std::int64_t stock_item_id, double expected,
                               double counted, double unit_cost, const std::string& item_name) {
    auto r = c.execute("INSERT INTO stock_count_lines (count_id, stock_item_id, expected, counted, unit_cost) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)",
                       count_id, stock_item_id, expected, counted, unit_cost);
    if (r) return {};
    // The extended code singles out the key clash, which staff can put right themselves; other
    // errors are passed on unchanged.
    if (r.error().kind == Error::Kind::Db && r.error().db.extended_code == SQLITE_CONSTRAINT_PRIMARYKEY)
        return fail(Error::bad_request(item_name + " is on the count twice"));
    return fail(r.error());
}

// The header has to go in first because lines and movements refer to its id. An error at one line
// ends the whole count, so a count is never returned with some of its lines left out.
Result<StockCount> record_count(db::Connection& c, const Actor& actor, const CountInput& in) {
    const auto location = TRY(require_active_location(c, in.location_id));
    const auto day = TRY(current_business_day(c));
    const auto count_no = TRY(next_counter(c, "stock_count"));
    TRY(c.execute("INSERT INTO stock_counts (count_no, location_id, note, counted_by, business_day) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)",
                  count_no, in.location_id, trim_unicode(in.note), actor.id, day));
    // Read before the loop, since a later insert on this connection would change the last row id.
    const auto count_id = c.last_insert_rowid();
    for (const auto& line : in.lines) {
        const auto item = TRY(stock_item_basics(c, line.stock_item_id));
        // Zero is accepted, as an empty shelf is a valid count; NaN and infinity are refused here.
        if (!(std::isfinite(line.counted) && line.counted >= 0 && line.counted <= kLargestCount))
            return fail(Error::bad_request("the count for " + item.name + " doesn't look right"));
        const double counted = round_quantity(line.counted);
        // Read before this line's movement is recorded, because that movement changes what is on
        // hand. With 12 expected and 9.5 counted, the movement is −2.5 and leaves 9.5.
        const double expected = TRY(on_hand_at(c, line.stock_item_id, in.location_id));
        // Inserted ahead of the movement so that an item listed twice is refused before a second
        // correction reaches the ledger.
        TRY(insert_count_line(c, count_id, line.stock_item_id, expected, counted, item.cost, item.name));
        TRY(record_stock_move(c, actor,
                              {.stock_item_id = line.stock_item_id, .location_id = in.location_id,
                               .kind = StockMoveKind::COUNT, .quantity = counted - expected, .unit_cost = item.cost,
                               .links = {.count_id = count_id}, .business_day = day}));
    }
    // Loaded back so that the variance in the audit text is the one the answer shows.
    auto count = TRY(load_stock_count(c, count_id));
    TRY(write_audit(c, actor, "stock", "count",
                    "Stock count no. " + std::to_string(count_no) + " at the " + location + ": " +
                        std::to_string(count.lines.size()) + " items, variance " + amount_text(count.net_value),
                    count_id));
    // Ties the client reference to this count in the same transaction, which is how a resend finds
    // it.
    TRY(keep_write(c, in.client_ref, kCountWrite, count_id));
    return count;
}

}  // namespace

Json to_json(const StockCount& count, bool with_costs) {
    // The counted quantity stays visible, so expected and difference have to be hidden together:
    // either one would give away the other.
    auto hidden = [&](double v) { return with_costs ? Json(v) : Json(nullptr); };
    Json lines = Json::array();
    for (const auto& l : count.lines) {
        Json j;
        j["stockItemId"] = l.stock_item_id;
        j["name"] = l.name;
        j["baseUnit"] = l.base_unit;
        j["expected"] = hidden(l.expected);
        j["counted"] = l.counted;
        j["difference"] = hidden(l.difference);
        j["value"] = hidden(l.value);
        lines.push_back(std::move(j));
    }
    Json j;
    j["id"] = count.id;
    j["countNo"] = count.count_no;
    j["locationId"] = count.location_id;
    j["location"] = count.location;
    j["note"] = count.note;
    j["countedBy"] = or_null(count.counted_by);
    j["countedAt"] = count.counted_at;
    j["businessDay"] = count.business_day;
    j["lines"] = std::move(lines);
    j["shortValue"] = hidden(count.short_value);
    j["overValue"] = hidden(count.over_value);
    j["netValue"] = hidden(count.net_value);
    return j;
}

Result<StockCount> load_stock_count(db::Connection& c, std::int64_t count_id) {
    // The left join keeps a count readable when its user can't be found; the name is then empty.
    auto header = TRY(db::maybe_first_row(
        c,
        "SELECT c.id, c.count_no, c.location_id, l.name, c.note, u.name, c.counted_at, c.business_day "
        "FROM stock_counts c JOIN stock_locations l ON l.id = c.location_id LEFT JOIN users u ON u.id = c.counted_by "
        "WHERE c.id = ?1",
        count_id));
    if (!header) return fail(Error::not_found());
    StockCount count;
    TRY(db::RowReader(*header).read(count.id).read(count.count_no).read(count.location_id).read(count.location)
            .read(count.note).read(count.counted_by).read(count.counted_at).read(count.business_day).finish());
    // Lets go of the header row, already copied into count, before the next query runs on the same
    // connection.
    header.reset();

    // Carries the unit cost alongside the line, which has no field for it but needs it for its
    // value.
    struct Row {
        StockCountLine line;
        double unit_cost = 0;
    };
    // Shortages have negative products and so sort first: 2 short at 5.00 (−10) comes before 3
    // short at 1.00 (−3). Equal products are ordered by name.
    auto rows = TRY(db::read_all<Row>(
        c,
        "SELECT l.stock_item_id, s.name, s.base_unit, l.expected, l.counted, l.unit_cost FROM stock_count_lines l "
        "JOIN stock_items s ON s.id = l.stock_item_id WHERE l.count_id = ?1 "
        "ORDER BY (l.counted - l.expected) * l.unit_cost, s.name",
        [](const db::Statement& st) -> Result<Row> {
            Row r;
            return db::RowReader(st).read(r.line.stock_item_id).read(r.line.name).read(r.line.base_unit)
                .read(r.line.expected).read(r.line.counted).read(r.unit_cost).finish(r);
        },
        count_id));
    double short_sum = 0, over_sum = 0;
    for (auto& r : rows) {
        // Rounded again because subtracting two doubles can leave a tiny remainder.
        r.line.difference = round_quantity(r.line.counted - r.line.expected);
        r.line.value = round_cents(r.unit_cost * r.line.difference);
        // Sums the already rounded line values, so the totals agree with the lines as shown. A
        // line with value 0 goes to neither side.
        if (r.line.value < 0) short_sum += r.line.value;
        if (r.line.value > 0) over_sum += r.line.value;
        count.lines.push_back(std::move(r.line));
    }
    count.short_value = round_cents(short_sum);
    count.over_value = round_cents(over_sum);
    // The short value is zero or negative, so adding gives the net: −12.50 short and 4.00 over
    // make −8.50.
    count.net_value = round_cents(count.over_value + count.short_value);
    return count;
}

Result<HttpResponse> post_stock_counts(ServerState& state, const Actor& actor, const CountInput& in) {
    if (in.lines.empty()) return fail(Error::bad_request("count at least one item"));
    // Look-up and recording share one write transaction; apart, two sends of the same reference
    // could both find nothing and both be recorded. For a resend the earlier count is loaded and
    // the lines sent this time are not compared with it.
    const auto count = TRY(db::write_tx(state.pool, [&](db::Connection& c) -> Result<StockCount> {
        if (const auto earlier = TRY(find_kept_write(c, in.client_ref, kCountWrite)))
            return load_stock_count(c, *earlier);
        return record_count(c, actor, in);
    }));
    return json_response(201, to_json(count, sees_stock_costs(actor)));
}

Result<Json> get_stock_counts_by_id(ServerState& state, std::int64_t id) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        return to_json(TRY(load_stock_count(c, id)));
    });
}

}  // namespace tapfold::server::api
