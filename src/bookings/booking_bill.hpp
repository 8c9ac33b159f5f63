#pragma once
// Opening the bill of a booking: a seated reservation's bill and an event's package bill are
// ordinary orders that carry the booking's link, under the venue's bill rules of the moment.
#include <cstdint>
#include <optional>
#include <string>

#include "core/actor.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

struct BookingBill {
    std::string kind;  // TABLE or TAB
    std::string label;
    std::int64_t covers = 0;
    std::string note;
    std::optional<std::int64_t> table_id;
    std::optional<std::int64_t> bar_id;
    std::optional<std::int64_t> reservation_id;
    std::optional<std::int64_t> event_id;
};

struct OpenedBill {
    std::int64_t id = 0;
    std::int64_t order_no = 0;
    std::string business_day;
};

// Inserts the order under the next order number on today's business day, with the service
// and tax rates the settings give now; inside the caller's write transaction.
Result<OpenedBill> open_booking_bill(db::Connection& c, const Actor& actor, const BookingBill& bill);

}  // namespace tapfold::server::api
