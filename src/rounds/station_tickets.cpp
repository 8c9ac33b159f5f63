/*
 * Groups a round's lines by station, writes one ticket per group and ties the lines to it, and
 * makes the slip when such a line is voided. The link is order_items.ticket_id: the round path
 * sets it, and the void path later reads it to learn whether a station was told. Both paths insert
 * through the same helper and return only tickets that can be printed.
 */
#include "rounds/station_tickets.hpp"

#include <map>
#include <string>

#include "core/util.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {
namespace {

Result<void> point_at_ticket(db::Connection& c, std::int64_t order_item_id, std::int64_t ticket_id) {
    TRY(c.execute_cached("UPDATE order_items SET ticket_id = ?1 WHERE id = ?2", ticket_id, order_item_id));
    return {};
}

}  // namespace

std::string_view ticket_kind_text(TicketKind kind) { return kind == TicketKind::VOID ? "VOID" : "NEW"; }

Result<std::int64_t> insert_ticket(db::Connection& c, std::int64_t created_by, std::int64_t order_id,
                                   std::int64_t station_id, TicketKind kind, std::string_view business_day) {
    // Numbered inside the caller's transaction: a rolled-back round gives its numbers back.
    const auto ticket_no = TRY(next_counter(c, "ticket"));
    TRY(c.execute_cached("INSERT INTO tickets (ticket_no, order_id, station_id, kind, created_by, business_day) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         ticket_no, order_id, station_id, ticket_kind_text(kind), created_by, business_day));
    // Must directly follow the insert, as another insert on this connection would change the id.
    return c.last_insert_rowid();
}

Result<bool> station_prints(db::Connection& c, std::int64_t station_id) {
    auto st = TRY(db::first_row(c, "SELECT printer <> '' AND active = 1 FROM stations WHERE id = ?1", station_id));
    return db::read_bool(st, 0);
}

Result<std::vector<std::int64_t>> make_round_tickets(db::Connection& c, const Actor& actor, std::int64_t order_id,
                                                     const std::vector<std::int64_t>& item_ids,
                                                     std::string_view business_day) {
    // Ordered by station id, each list in the round's order.
    std::map<std::int64_t, std::vector<std::int64_t>> by_station;
    for (const auto item_id : item_ids) {
        auto st = TRY(db::first_row(c, "SELECT station_id FROM order_items WHERE id = ?1", item_id));
        if (const auto station = TRY(db::read_opt_int(st, 0))) by_station[*station].push_back(item_id);
    }
    std::vector<std::int64_t> to_print;
    for (const auto& [station, items] : by_station) {
        const auto ticket = TRY(insert_ticket(c, actor.id, order_id, station, TicketKind::NEW, business_day));
        for (const auto item_id : items) TRY(point_at_ticket(c, item_id, ticket));
        // A station that does not print still has its ticket stored; only the returned list leaves
        // it out.
        if (TRY(station_prints(c, station))) to_print.push_back(ticket);
    }
    return to_print;
}

Result<std::optional<std::int64_t>> make_void_ticket(db::Connection& c, const Actor& actor, std::int64_t order_id,
                                                     std::int64_t voided_item_id, std::int64_t void_row_id,
                                                     std::string_view business_day) {
    using MaybeSlip = std::optional<std::int64_t>;
    auto st = TRY(db::maybe_first_row(c, "SELECT station_id, ticket_id, status FROM order_items WHERE id = ?1",
                                      voided_item_id));
    if (!st) return MaybeSlip{};
    std::optional<std::int64_t> station, ticket;
    std::string status;
    TRY(db::RowReader(*st).read(station).read(ticket).read(status).finish());
    // The values now sit in locals, so the read statement is released before the writes below.
    st.reset();
    // A line the station never heard of, or has already served, needs no slip.
    if (!station || !ticket || status == "SERVED") return MaybeSlip{};
    const auto slip = TRY(insert_ticket(c, actor.id, order_id, *station, TicketKind::VOID, business_day));
    // Only the VOID row points at the slip; the voided line keeps the ticket it went out on.
    TRY(point_at_ticket(c, void_row_id, slip));
    // None here can also mean that a slip was stored but has no printer to go to.
    if (!TRY(station_prints(c, *station))) return MaybeSlip{};
    return MaybeSlip{slip};
}

}  // namespace tapfold::server::api
