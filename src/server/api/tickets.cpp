/*
 * Answers station and ticket requests by borrowing a pooled connection, running one query or
 * change on it and shaping the result for HTTP. Reads go through with_conn and return JSON; the
 * two changes run inside write_tx and answer 204 when they succeed.
 */
#include "server/api/tickets.hpp"

#include "db/pool.hpp"
#include "server/api/json_null.hpp"
#include "server/api/menu_records.hpp"
#include "server/api/util.hpp"

namespace tapfold::server::api {

Result<Json> get_stations(ServerState& state) {
    const auto stations =
        TRY(db::with_conn(state.pool, [](db::Connection& c) { return read_stations(c, Rows::ActiveOnly); }));
    // Started as an array so that no stations answers [] and not null.
    Json list = Json::array();
    for (const auto& s : stations) {
        Json j;
        j["id"] = s.id;
        j["name"] = s.name;
        j["kind"] = s.kind;
        j["printer"] = s.printer;
        list.push_back(std::move(j));
    }
    return list;
}

Result<Json> get_tickets(ServerState& state, const TicketsQuery& query) {
    return json_list(TRY(db::with_conn(
        state.pool, [&](db::Connection& c) { return recent_tickets(c, query.station, query.recent); })));
}

Result<HttpResponse> post_tickets_status(ServerState& state, const StatusInput& in) {
    // Checked before write_tx, so an unknown status is refused without opening a write
    // transaction.
    if (!is_item_status(in.status)) return fail(Error::bad_request("that isn't a ticket status"));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) { return set_line_status(c, in); }), 204);
}

Result<HttpResponse> post_tickets_by_id_ack(ServerState& state, std::int64_t id) {
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) { return acknowledge_void_ticket(c, id); }),
                        204);
}

Result<Json> get_tickets_ready(ServerState& state, const Actor& actor, const ReadyQuery& query) {
    // Only a waiter who did not ask for all is limited to their own bills: waiter 7 passes 7,
    // while the same waiter with all set, or a cashier, passes nullopt.
    const bool own_bills_only = actor.role == Role::WAITER && !query.all;
    const std::optional<std::int64_t> own_bills_of = own_bills_only ? std::optional(actor.id) : std::nullopt;
    return json_list(
        TRY(db::with_conn(state.pool, [&](db::Connection& c) { return ready_groups(c, own_bills_of); })));
}

}  // namespace tapfold::server::api
