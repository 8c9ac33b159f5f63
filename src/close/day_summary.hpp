#pragma once
// Computes every figure of one business day. Reads only, on the caller's connection (the day
// close passes the one that holds its transaction, so the Z report is what it commits).
#include <string_view>

#include "close/day_summary_record.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// `day` is an already checked "YYYY-MM-DD" day. Any failing read fails the whole summary.
Result<DaySummary> day_summary(db::Connection& conn, std::string_view day);

}  // namespace tapfold::server::api
