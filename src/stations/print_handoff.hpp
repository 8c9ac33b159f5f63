#pragma once
// Where committed station tickets are handed to printing. A round or a void calls it after
// its commit with the ids of the new tickets whose station prints, in printing order. It
// returns at once and never fails the request that called it: printing happens in the
// background, and a ticket that doesn't print stays a ticket.
#include <cstdint>
#include <vector>

namespace tapfold::server {

struct ServerState;

// Starts the print jobs; a hand-off that throws is logged and the request goes on.
void print_after_commit(ServerState& state, std::vector<std::int64_t> ticket_ids);

}  // namespace tapfold::server
