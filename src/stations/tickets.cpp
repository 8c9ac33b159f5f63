#include "stations/tickets.hpp"

#include <chrono>
#include <string>

#include "clock.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "menu/menu.hpp"
#include "menu/menu_records.hpp"

namespace tapfold::server::api {

Result<Json> get_stations(ServerState& state) {
    const auto stations =
        TRY(db::with_conn(state.pool, [](db::Connection& c) { return read_stations(c, Rows::ActiveOnly); }));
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

namespace {

// The list changes with the writes the version counts, and by itself as time passes (served
// tickets leave it after half an hour): the tag holds both, the time to the minute.
std::string tickets_etag(const ServerState& state, std::int64_t version, const TicketsQuery& query) {
    const auto minute = std::chrono::duration_cast<std::chrono::minutes>(clock::now().time_since_epoch()).count();
    const auto station = query.station ? std::to_string(*query.station) : std::string("all");
    return "\"" + state.run_tag + "-" + std::to_string(version) + "-" + std::to_string(minute) + "-" + station +
           (query.recent ? "-recent" : "") + "\"";
}

}  // namespace

Result<HttpResponse> get_tickets(ServerState& state, const HttpRequest& request, const TicketsQuery& query) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<HttpResponse> {
        // The version is read before the rows, so the rows are at least as new as the tag.
        const auto etag = tickets_etag(state, TRY(read_tickets_version(c)), query);
        HttpResponse res;
        if (const auto sent = request.header("if-none-match"); sent && etag_matches(*sent, etag)) {
            res = empty_response(304);
        } else {
            const auto list = TRY(recent_tickets(c, query.station, query.recent));
            res = json_response(200, json_list(list.tickets));
            // The list stays an array; how many old tickets the cap left out rides beside it.
            res.set_header(std::string(kLeftOutHeader), std::to_string(list.left_out));
        }
        res.set_header("etag", etag);
        // The screens ask every few seconds; the tag makes an unchanged answer cost a header.
        res.set_header("cache-control", "no-cache");
        return res;
    });
}

Result<HttpResponse> post_tickets_status(ServerState& state, const StatusInput& in) {
    if (!is_item_status(in.status)) return fail(Error::bad_request("that isn't a ticket status"));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) { return set_line_status(c, in); }), 204);
}

Result<HttpResponse> post_tickets_by_id_ack(ServerState& state, std::int64_t id) {
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) { return acknowledge_void_ticket(c, id); }),
                        204);
}

Result<Json> get_tickets_ready(ServerState& state, const Actor& actor, const ReadyQuery& query) {
    const bool own_bills_only = actor.role == Role::WAITER && !query.all;
    const std::optional<std::int64_t> own_bills_of = own_bills_only ? std::optional(actor.id) : std::nullopt;
    return json_list(
        TRY(db::with_conn(state.pool, [&](db::Connection& c) { return ready_groups(c, own_bills_of); })));
}

}  // namespace tapfold::server::api
