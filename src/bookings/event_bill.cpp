/*
 * Puts an event's package on a bill inside one write transaction. The event is loaded first, and a
 * live order it already has is answered as it stands; otherwise a TAB order is opened, given one
 * line at the package price and audited. What counts as live is settled by load_event, which
 * leaves cancelled orders out, so an event whose order was cancelled can be billed again.
 */
#include "bookings/event_bill.hpp"

#include "bookings/booking_bill.hpp"
#include "bookings/booking_checks.hpp"
#include "bookings/events.hpp"
#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "orders/order_detail.hpp"

namespace tapfold::server::api {

Result<Json> post_events_by_id_bill(ServerState& state, const Actor& actor, std::int64_t id) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto event = TRY(load_event(c, id));
        // A double tap or a resend answers the bill already there and writes nothing, even once
        // the event has been cancelled.
        if (event.order_id) return to_json(TRY(load_order_detail(c, *event.order_id)));
        if (event.status == "CANCELLED") return fail(Error::bad_request("that event was cancelled"));
        // An event booked without a package has a price of 0 and stops here, before any order is
        // opened.
        if (event.package_price <= 0) return fail(Error::bad_request("the event has no package price to bill"));
        // The label is cut to 60 characters, while the package line below carries the event's name
        // in full.
        const auto opened = TRY(open_booking_bill(c, actor,
                                                  {.kind = "TAB",
                                                   .label = truncate_chars(event.name, 60),
                                                   .covers = event.guests,
                                                   .note = "Event on " + event.date,
                                                   .event_id = id}));
        // A served line of no menu item: no ticket, no printing, no stock drawn.
        TRY(c.execute("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, note, status, added_by, "
                      "business_day) VALUES (?1, 'ITEM', ?2, 1, ?3, ?4, 'SERVED', ?5, ?6)",
                      opened.id, "Package: " + event.name, event.package_price,
                      std::to_string(event.guests) + " guests", actor.id, opened.business_day));
        TRY(write_audit(c, actor, "bookings", "event.bill",
                        "Billed the " + event.name + " package (" + amount_text(event.package_price) + ") on order #" +
                            std::to_string(opened.order_no),
                        id));
        // Loaded only after the insert, so that the answer includes the package line.
        return to_json(TRY(load_order_detail(c, opened.id)));
    });
}

}  // namespace tapfold::server::api
