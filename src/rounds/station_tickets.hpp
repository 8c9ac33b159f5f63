#pragma once
// Station tickets: what a station (kitchen, bar, grill) is told. A round makes one NEW ticket
// per station it touches; a void of a line a station was told about and has not served makes a
// VOID ticket, the void slip. Everything here runs on the caller's connection inside the
// round's or the void's own write transaction, so tickets, their numbers and the lines'
// ticket ids commit or roll back with it. Printing comes after the commit, from the ids these
// answer.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/actor.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

enum class TicketKind { NEW, VOID };
std::string_view ticket_kind_text(TicketKind kind);

// Inserts one ticket numbered from the counter "ticket"; its id.
Result<std::int64_t> insert_ticket(db::Connection& c, std::int64_t created_by, std::int64_t order_id,
                                   std::int64_t station_id, TicketKind kind, std::string_view business_day);

// Whether the station has a printer address and is active.
Result<bool> station_prints(db::Connection& c, std::int64_t station_id);

// One NEW ticket per station among the round's new ITEM rows (given in the round's order),
// in ascending station id, with each row pointed at its ticket; rows without a station get
// none. Answers the ids of the new tickets whose station prints, in that same order.
Result<std::vector<std::int64_t>> make_round_tickets(db::Connection& c, const Actor& actor, std::int64_t order_id,
                                                     const std::vector<std::int64_t>& item_ids,
                                                     std::string_view business_day);

// The void slip for a VOID row just written against an ITEM row: made only when the item went
// out on a ticket to a station and is not SERVED yet; the VOID row points at it. Answers the
// slip's id when one was made and its station prints, else none.
Result<std::optional<std::int64_t>> make_void_ticket(db::Connection& c, const Actor& actor, std::int64_t order_id,
                                                     std::int64_t voided_item_id, std::int64_t void_row_id,
                                                     std::string_view business_day);

}  // namespace tapfold::server::api
