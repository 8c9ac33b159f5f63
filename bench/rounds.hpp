#pragma once
// Rounds under load: the menu a round is sent from, open bills to send them to, and the
// baseline of the same rows written in raw transactions on a side connection to the same file.
#include <cstdint>
#include <string>
#include <vector>

#include "venue.hpp"

namespace tapfold::bench {

// Three lines: a gin and tonic at the bar (two recipe lines), wings at the kitchen and a club
// soda at the bar; two stations, so two tickets per round.
struct RoundMenu {
    std::int64_t gin_and_tonic = 0, wings = 0, soda = 0;
    std::int64_t gin = 0, tonic = 0;  // stock items of the gin and tonic
};

// Adds the three items and the gin and tonic's recipe; once per venue.
RoundMenu seed_round_menu(Venue& v);
// `count` open bills, one per round, so that no bill's detail grows over the run.
std::vector<std::int64_t> seed_open_bills(Venue& v, int count);
// The body of one round under a client reference.
std::string round_body(const RoundMenu& menu, const std::string& client_ref);
// Rounds per second of one raw BEGIN IMMEDIATE ... COMMIT per round, one after another, each
// writing the rows a round writes (three lines, two stock moves, two numbered tickets and the
// lines' ticket ids, the client reference, the audit row) through cached statements.
double raw_rounds_per_second(Venue& v, const RoundMenu& menu, const std::vector<std::int64_t>& bills);

}  // namespace tapfold::bench
