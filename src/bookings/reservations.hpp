#pragma once
// Table bookings: a guest's name on a night, at an optional time, for a number of guests, at a
// table or in an area, with an optional minimum spend. One table takes one live (BOOKED or
// SEATED) booking a night. Bookings are never deleted: they are cancelled or marked no-show.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bookings/booking_checks.hpp"
#include "bookings/deposits.hpp"
#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "money/payments.hpp"
#include "orders/tender.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The body of making and changing a booking; every key but name and date has a default, and
// only the table and the area may be null.
struct ReservationInput {
    std::string name;
    std::string phone;
    std::string date;
    std::string time;
    std::int64_t guests = 2;
    std::optional<std::int64_t> table_id;
    std::optional<std::int64_t> area_id;
    double min_spend = 0;
    std::string note;
    std::optional<std::string> client_ref;  // making only: a resend answers the booking it made
    static constexpr std::string_view record_name = "ReservationInput";
    static constexpr auto fields = std::tuple{
        field("name", &ReservationInput::name),
        field("phone", &ReservationInput::phone, or_default),
        field("date", &ReservationInput::date),
        field("time", &ReservationInput::time, or_default),
        field("guests", &ReservationInput::guests, or_default),
        field("tableId", &ReservationInput::table_id),
        field("areaId", &ReservationInput::area_id),
        field("minSpend", &ReservationInput::min_spend, or_default),
        field("note", &ReservationInput::note, or_default),
        field("clientRef", &ReservationInput::client_ref),
    };
};

struct ReservationStatusInput {
    std::string status;
    static constexpr std::string_view record_name = "StatusInput";
    static constexpr auto fields = std::tuple{field("status", &ReservationStatusInput::status)};
};

// A booking as every reservation route answers it.
struct Reservation {
    std::int64_t id = 0;
    std::string name;
    std::string phone;
    std::string date;
    std::string time;
    std::int64_t guests = 0;
    std::optional<std::int64_t> table_id;
    std::optional<std::string> table_name;  // also of a table taken off the floor plan since
    std::optional<std::int64_t> area_id;
    std::optional<std::string> area_name;  // the booked area's, else the table's area's
    double min_spend = 0;
    std::string note;
    std::string status;  // BOOKED, SEATED, CANCELLED or NO_SHOW
    std::optional<std::string> created_by;
    std::vector<Deposit> deposits;
    double deposit_paid = 0;  // deposits not voided, whether or not a bill used them
    std::optional<std::int64_t> order_id;  // the first bill seated from it, whatever its status
    std::optional<std::int64_t> order_no;
};
Json to_json(const Reservation& r);

// The name of another BOOKED or SEATED booking of the table that night, leaving out `except`.
Result<std::optional<std::string>> table_booked_that_night(db::Connection& c, std::int64_t table_id,
                                                           std::string_view date,
                                                           std::optional<std::int64_t> except);

// NotFound when there is no such booking.
Result<Reservation> load_reservation(db::Connection& c, std::int64_t id);

// GET /api/reservations: the bookings of a window (14 days from today by default), every
// status, by date and then by time.
Result<Json> get_reservations(ServerState& state, const DateRange& range);
// POST /api/reservations
Result<Json> post_reservations(ServerState& state, const Actor& actor, const ReservationInput& in);
// PUT /api/reservations/:id: every field replaced; refused on a cancelled or no-show booking.
Result<Json> put_reservations_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                    const ReservationInput& in);
// POST /api/reservations/:id/status: BOOKED, CANCELLED or NO_SHOW, never once seated; booking
// again checks the table is still free that night.
Result<Json> post_reservations_by_id_status(ServerState& state, const Actor& actor, std::int64_t id,
                                            const ReservationStatusInput& in);
// POST /api/reservations/:id/deposits: a deposit for a BOOKED or SEATED booking.
Result<Json> post_reservations_by_id_deposits(ServerState& state, const Actor& actor, std::int64_t id,
                                              const MoneyIn& money, const ClientRefInput& ref);

}  // namespace tapfold::server::api
