/*
 * Reads the ITEM rows of a bill with what is left of each, and moves part of a row to another
 * bill. What is left is worked out in SQL on each read, by adding the negative quantities of the
 * rows that point at the item through voids_item_id; no stored quantity is changed. A move reads
 * the line, checks the amount against what is left, then inserts one row on each bill. It opens no
 * transaction itself, so the caller's must hold both inserts together.
 */
#include "orders/order_lines.hpp"

#include <algorithm>

#include "db/columns.hpp"

// What VOID and MOVE rows (negative quantities) left of an ITEM row aliased `i`.
#define LIVE_QUANTITY "i.quantity + COALESCE((SELECT sum(v.quantity) FROM order_items v WHERE v.voids_item_id = i.id), 0)"

namespace tapfold::server::api {

Result<std::optional<ItemLine>> find_item_line(db::Connection& c, std::int64_t order_id, std::int64_t item_id) {
    auto st = TRY(db::maybe_first_row(
        c,
        "SELECT i.id, i.menu_item_id, i.name, i.station_id, i.unit_price, i.modifiers, i.note, i.status, " LIVE_QUANTITY
        ", i.ticket_id, i.started_at, i.ready_at, i.served_at FROM order_items i "
        "WHERE i.id = ?1 AND i.order_id = ?2 AND i.kind = 'ITEM'",
        item_id, order_id));
    if (!st) return std::optional<ItemLine>{};
    ItemLine l;
    // The reads follow the SELECT's column order, with the computed quantity between status and
    // ticket_id; a column added to one must be added at the same place in the other.
    TRY(db::RowReader(*st)
            .read(l.id)
            .read(l.menu_item_id)
            .read(l.name)
            .read(l.station_id)
            .read(l.unit_price)
            .read(l.modifiers)
            .read(l.note)
            .read(l.status)
            .read(l.live_quantity)
            .read(l.ticket_id)
            .read(l.started_at)
            .read(l.ready_at)
            .read(l.served_at)
            .finish());
    return std::optional<ItemLine>{std::move(l)};
}

Result<std::vector<std::pair<std::int64_t, std::int64_t>>> live_order_lines(db::Connection& c, std::int64_t order_id) {
    using Line = std::pair<std::int64_t, std::int64_t>;
    return db::read_all<Line>(
        c, "SELECT i.id, " LIVE_QUANTITY " FROM order_items i WHERE i.order_id = ?1 AND i.kind = 'ITEM' ORDER BY i.id",
        [](const db::Statement& st) -> Result<Line> {
            Line l;
            TRY(db::RowReader(st).read(l.first).read(l.second).finish());
            return l;
        },
        order_id);
}

Result<bool> has_live_lines(db::Connection& c, std::int64_t order_id) {
    const auto lines = TRY(live_order_lines(c, order_id));
    return std::ranges::any_of(lines, [](const auto& l) { return l.second > 0; });
}

Result<std::string> move_order_line(db::Connection& c, const Actor& actor, std::int64_t from_order_id,
                                    std::int64_t item_id, std::int64_t quantity, std::int64_t to_order_id,
                                    std::string_view business_day) {
    const auto line = TRY(find_item_line(c, from_order_id, item_id));
    if (!line) return fail(Error::bad_request("one of those items isn't on this bill"));
    // The limit is what is left, not what was ordered: a line of 5 with a VOID of -2 has 3 left,
    // so moving 4 is refused.
    if (quantity < 1 || quantity > line->live_quantity)
        return fail(Error::bad_request("only " + std::to_string(line->live_quantity) + " " + line->name +
                                       " left on this bill to move"));
    // Pointing voids_item_id at the line is what lowers its live quantity: moving 2 of 3 inserts
    // -2 and leaves 1. Copying the unit price takes off exactly the amount the other bill gains,
    // so at 4.50 each that is -9.00 here and +9.00 there.
    TRY(c.execute_cached(
        "INSERT INTO order_items (order_id, kind, menu_item_id, name, station_id, quantity, unit_price, modifiers, note, "
        "status, voids_item_id, moved_to_order_id, added_by, business_day) "
        "VALUES (?1, 'MOVE', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        from_order_id, line->menu_item_id, line->name, line->station_id, -quantity, line->unit_price, line->modifiers,
        line->note, line->status, item_id, to_order_id, actor.id, business_day));
    // This is an ITEM row with its own id, so it can be moved again in turn. The ticket and the
    // three times come along to keep the progress already made.
    TRY(c.execute_cached(
        "INSERT INTO order_items (order_id, kind, menu_item_id, name, station_id, quantity, unit_price, modifiers, note, "
        "status, moved_from_item_id, ticket_id, started_at, ready_at, served_at, added_by, business_day) "
        "VALUES (?1, 'ITEM', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
        to_order_id, line->menu_item_id, line->name, line->station_id, quantity, line->unit_price, line->modifiers,
        line->note, line->status, item_id, line->ticket_id, line->started_at, line->ready_at, line->served_at, actor.id,
        business_day));
    return std::to_string(quantity) + " x " + line->name;
}

}  // namespace tapfold::server::api

#undef LIVE_QUANTITY
