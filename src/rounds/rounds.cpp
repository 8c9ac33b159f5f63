/*
 * Adds a round of items to an open bill in one write transaction. Each line is checked against the
 * current menu, priced, routed to a station, stored and drawn from stock; the station tickets and
 * one audit entry follow for the round as a whole. The client's reference is recorded along with
 * it, so a resend gets the bill's present state without adding the lines again. Printing is asked
 * for only after the transaction has succeeded.
 */
#include "rounds/rounds.hpp"

#include <algorithm>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/order_detail.hpp"
#include "orders/order_input.hpp"
#include "orders/order_state.hpp"
#include "rounds/station_tickets.hpp"
#include "stations/print_handoff.hpp"
#include "stock/sale_draw.hpp"

namespace tapfold::server::api {
namespace {

// Limits one line of a round, not what a bill may hold of the item in total.
constexpr std::int64_t kMostOfOneItem = 500;
// A longer note is cut to this length, not refused.
constexpr std::size_t kLongestNote = 200;

// An item as the menu offers it right now.
struct OfferedItem {
    std::string name;
    double price = 0;
    std::optional<std::int64_t> station_id;  // the item's own, else its category's
};

// None when the item, or its category, is gone or inactive.
Result<std::optional<OfferedItem>> offered_item(db::Connection& c, std::int64_t menu_item_id) {
    auto st = TRY(db::maybe_first_row(c,
                                      "SELECT i.name, i.price, COALESCE(i.station_id, k.station_id) FROM menu_items i "
                                      "JOIN menu_categories k ON k.id = i.category_id "
                                      "WHERE i.id = ?1 AND i.active = 1 AND k.active = 1",
                                      menu_item_id));
    // No row is an ordinary answer here; send_line turns it into a refusal.
    if (!st) return std::optional<OfferedItem>{};
    OfferedItem item;
    TRY(db::RowReader(*st).read(item.name).read(item.price).read(item.station_id).finish());
    return std::optional<OfferedItem>{std::move(item)};
}

struct ChosenOptions {
    std::string names;  // "Extra ice, No lime"
    // Added to the price of one unit, before the quantity counts.
    double price_deltas = 0;
};

// Each modifier once, in the order first given; every one must be active and offered with the
// item.
Result<ChosenOptions> chosen_options(db::Connection& c, std::int64_t menu_item_id, const std::string& item_name,
                                     const std::vector<std::int64_t>& modifier_ids) {
    ChosenOptions chosen;
    std::vector<std::int64_t> seen;
    for (const auto id : modifier_ids) {
        // A repeated id is passed over before it is looked up, so 4, 7, 4 charges option 4 once.
        if (std::ranges::find(seen, id) != seen.end()) continue;
        seen.push_back(id);
        auto st = TRY(db::maybe_first_row(c,
                                          "SELECT m.name, m.price_delta FROM modifiers m "
                                          "JOIN item_modifiers im ON im.modifier_id = m.id AND im.item_id = ?2 "
                                          "WHERE m.id = ?1 AND m.active = 1",
                                          id, menu_item_id));
        // An unknown option, an inactive one and one that isn't linked to the item all end here,
        // since the query finds no row for any of them.
        if (!st) return fail(Error::bad_request("that option isn't offered with " + item_name));
        std::string name;
        double delta = 0;
        TRY(db::RowReader(*st).read(name).read(delta).finish());
        if (!chosen.names.empty()) chosen.names += ", ";
        chosen.names += name;
        chosen.price_deltas += delta;
    }
    return chosen;
}

// What one checked line of the round leaves behind in the transaction.
struct SentLine {
    std::int64_t order_item_id = 0;
    std::string audit_text;  // "2 x Chicken wings"
};

// Checks, stores and draws stock for one line. An error here is passed on by the caller and ends
// the whole round, not just this line.
Result<SentLine> send_line(db::Connection& c, const Actor& actor, std::int64_t order_id,
                           std::optional<std::int64_t> bar_id, std::string_view day, const NewItem& in) {
    if (in.quantity < 1 || in.quantity > kMostOfOneItem)
        return fail(Error::bad_request("the quantity doesn't look right"));
    const auto item = TRY(offered_item(c, in.menu_item_id));
    if (!item) return fail(Error::bad_request("one of those items is no longer on the menu"));
    // Settled before the insert, because the stored line and the stock draw must name the same
    // station.
    const auto station = TRY(route_to_order_bar(c, item->station_id, bar_id));
    const auto options = TRY(chosen_options(c, in.menu_item_id, item->name, in.modifier_ids));
    // Trimmed before it is cut, so spaces at the front don't use up the length.
    const std::string note(unicode_prefix(trim_unicode(in.note), kLongestNote));
    // Rounded per unit, so a line is worth its quantity times a price in whole cents: 6.50 with
    // options of 0.75 and -0.25 gives 7.00.
    const double unit_price = round_cents(item->price + options.price_deltas);
    // Name, price and options are copied into the line, so later menu changes leave what was sold
    // as it was.
    TRY(c.execute_cached("INSERT INTO order_items (order_id, kind, menu_item_id, name, station_id, quantity, unit_price, "
                         "modifiers, note, added_by, business_day) VALUES (?1, 'ITEM', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                         order_id, in.menu_item_id, item->name, station, in.quantity, unit_price, options.names, note,
                         actor.id, day));
    // Must be read straight after the insert: another insert on this connection would replace it.
    const auto line_id = c.last_insert_rowid();
    TRY(deduct_sale_stock(c, actor,
                          {.order_item_id = line_id,
                           .menu_item_id = in.menu_item_id,
                           .quantity = in.quantity,
                           .station_id = station,
                           .bar_id = bar_id},
                          day));
    return SentLine{line_id, std::to_string(in.quantity) + " x " + item->name};
}

// The bar that serves the bill, if any.
Result<std::optional<std::int64_t>> order_bar(db::Connection& c, std::int64_t order_id) {
    auto st = TRY(db::first_row(c, "SELECT bar_id FROM orders WHERE id = ?1", order_id));
    return db::read_opt_int(st, 0);
}

// The ticket ids are carried out of the transaction with the answer, because printing starts after
// the commit.
struct SentRound {
    Json detail;
    std::vector<std::int64_t> tickets_to_print;
};

}  // namespace

// Moves a drink to the bar that serves the bill. If station 3 is a BAR at location 1 and the
// bill's bar is 2, the lowest-numbered active BAR station at location 2 takes it; with none there,
// it stays at 3.
Result<std::optional<std::int64_t>> route_to_order_bar(db::Connection& c, std::optional<std::int64_t> station_id,
                                                       std::optional<std::int64_t> bar_id) {
    if (!station_id || !bar_id) return station_id;
    std::string kind;
    std::optional<std::int64_t> location;
    {
        // The inner scope ends this statement before the next query runs; kind and location
        // outlive it.
        auto st = TRY(db::first_row(c, "SELECT kind, stock_location_id FROM stations WHERE id = ?1", *station_id));
        TRY(db::RowReader(st).read(kind).read(location).finish());
    }
    // Stations of other kinds are left alone. A BAR station without a location never equals the
    // bill's bar, so it goes on to the search.
    if (kind != "BAR" || location == bar_id) return station_id;
    const auto bars_station = TRY(db::read_first_int(
        c, "SELECT id FROM stations WHERE kind = 'BAR' AND active = 1 AND stock_location_id = ?1 ORDER BY id LIMIT 1",
        *bar_id));
    return bars_station ? bars_station : station_id;
}

Result<Json> post_orders_by_id_items(ServerState& state, const Actor& actor, std::int64_t id, const AddItemsInput& in) {
    if (in.items.empty()) return fail(Error::bad_request("add at least one item"));
    auto sent = db::write_tx(state.pool, [&](db::Connection& c) -> Result<SentRound> {
        // A resend finds the reference its first copy recorded; the one that opened the bill
        // counts as its round too.
        if (const auto earlier = TRY(find_client_request(c, in.client_ref, {kRoundWrite, kOpenWrite}))) {
            if (*earlier != id) return fail(Error::bad_request("that round was sent to another bill"));
            // Answered before the check that the bill is open, so a resend still gets its reply
            // once the bill is closed. The empty list keeps the tickets from printing twice.
            return SentRound{to_json(TRY(load_order_detail(c, id))), {}};
        }
        const auto order_no = TRY(require_open_order(c, id));
        // Read once, so the lines, stock draws and tickets of a round share one business day even
        // if it changes meanwhile.
        const auto day = TRY(current_business_day(c));
        const auto bar_id = TRY(order_bar(c, id));
        std::vector<std::int64_t> line_ids;
        std::string summary = "Sent to order #" + std::to_string(order_no) + ": ";
        for (const auto& item : in.items) {
            const auto line = TRY(send_line(c, actor, id, bar_id, day, item));
            if (!line_ids.empty()) summary += ", ";
            summary += line.audit_text;
            line_ids.push_back(line.order_item_id);
        }
        // Recorded in the same transaction as the lines, so the reference and the round are stored
        // together.
        TRY(record_client_request(c, in.client_ref, kRoundWrite, id));
        // Needs the ids of all lines, so it waits until the loop is done.
        auto to_print = TRY(make_round_tickets(c, actor, id, line_ids, day));
        TRY(write_audit(c, actor, "orders", "items.send", summary, id));
        // Loaded last, so that the answer includes the lines just added.
        return SentRound{to_json(TRY(load_order_detail(c, id))), std::move(to_print)};
    });
    if (!sent) return fail(std::move(sent.error()));
    // A failed round has returned above, so the tickets handed on here belong to lines that are
    // stored.
    print_after_commit(state, std::move(sent->tickets_to_print));
    return std::move(sent->detail);
}

}  // namespace tapfold::server::api
