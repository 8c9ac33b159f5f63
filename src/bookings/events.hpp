#pragma once
// Nights and parties booked ahead: a karaoke or party night with its own gate fee, a birthday or
// group with a package price that deposits come off, or anything else. An event gathers its
// deposits, its live bill (the package's order that is not cancelled) and its gate entries.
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

// The body of booking and changing an event. A change replaces every field: a key left out
// takes its default (no gate fee, no package, status BOOKED).
struct EventInput {
    std::string name;
    std::string kind;  // KARAOKE, PARTY, BIRTHDAY, GROUP or OTHER
    std::string date;
    std::string start_time;
    std::optional<double> door_fee;  // none: the night's own gate fee
    double package_price = 0;
    std::int64_t guests = 0;
    std::string contact_name;
    std::string phone;
    std::string note;
    std::optional<std::string> status;  // a change only; none reads as BOOKED
    std::optional<std::string> client_ref;  // booking only: a resend answers the event it made
    static constexpr std::string_view record_name = "EventInput";
    static constexpr auto fields = std::tuple{
        field("name", &EventInput::name),
        field("kind", &EventInput::kind),
        field("date", &EventInput::date),
        field("startTime", &EventInput::start_time, or_default),
        field("doorFee", &EventInput::door_fee),
        field("packagePrice", &EventInput::package_price, or_default),
        field("guests", &EventInput::guests, or_default),
        field("contactName", &EventInput::contact_name, or_default),
        field("phone", &EventInput::phone, or_default),
        field("note", &EventInput::note, or_default),
        field("status", &EventInput::status),
        field("clientRef", &EventInput::client_ref),
    };
};

// An event as every event route answers it.
struct Event {
    std::int64_t id = 0;
    std::string name;
    std::string kind;
    std::string date;
    std::string start_time;
    std::optional<double> door_fee;
    double package_price = 0;
    std::int64_t guests = 0;
    std::string contact_name;
    std::string phone;
    std::string note;
    std::string status;  // BOOKED, DONE or CANCELLED
    std::vector<Deposit> deposits;
    double deposit_paid = 0;
    double balance = 0;  // package less deposits, never below 0
    std::optional<std::int64_t> order_id;  // the live bill: the event's order that is not cancelled
    std::optional<std::int64_t> order_no;
    std::optional<std::string> order_status;
    std::int64_t door_people = 0;  // gate entries of the event that are not voided, any night
    double door_takings = 0;
};
Json to_json(const Event& e);

// NotFound when there is no such event.
Result<Event> load_event(db::Connection& c, std::int64_t id);

// GET /api/events: the events of a window (60 days from today by default), every status, by
// date and then start time.
Result<Json> get_events(ServerState& state, const DateRange& range);
// POST /api/events: a new BOOKED event (a status sent is ignored).
Result<Json> post_events(ServerState& state, const Actor& actor, const EventInput& in);
// PUT /api/events/:id: the package price is frozen while the event has a live bill.
Result<Json> put_events_by_id(ServerState& state, const Actor& actor, std::int64_t id, const EventInput& in);
// POST /api/events/:id/deposits: at most the balance of a package; any amount without one.
Result<Json> post_events_by_id_deposits(ServerState& state, const Actor& actor, std::int64_t id,
                                        const MoneyIn& money, const ClientRefInput& ref);

}  // namespace tapfold::server::api
