/*
 * Turns a booking into an open bill inside one write transaction. The booking is loaded and
 * checked, its bill drafted and tied to a table if there is one, and the bill opened; after that
 * the booking becomes SEATED and the audit entry is written. The answer is read back over the same
 * connection, so it includes these changes.
 */
#include "bookings/seating.hpp"

#include "bookings/booking_bill.hpp"
#include "bookings/reservations.hpp"
#include "core/audit.hpp"
#include "db/pool.hpp"
#include "menu/floor_records.hpp"
#include "orders/order_detail.hpp"
#include "orders/order_input.hpp"

namespace tapfold::server::api {

Result<Json> post_reservations_by_id_seat(ServerState& state, const Actor& actor, std::int64_t id,
                                          const SeatInput& in) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto r = TRY(load_reservation(c, id));
        if (r.status == "SEATED") return fail(Error::bad_request("they're already seated"));
        if (r.status != "BOOKED") return fail(Error::bad_request("that booking was cancelled — book it again first"));
        // The draft is a TAB in the guest's name. A table in the request wins over the booking's
        // own; with neither, it stays a TAB.
        BookingBill bill{.kind = "TAB",
                         .label = r.name,
                         .covers = r.guests,
                         .note = "Booking: " + r.name,
                         .table_id = in.table_id ? in.table_id : r.table_id,
                         .reservation_id = id};
        if (bill.table_id) {
            auto name = TRY(active_table_name(c, *bill.table_id));
            if (!name) return fail(table_not_on_plan());
            bill.kind = "TABLE";
            bill.label = std::move(*name);
            bill.bar_id = TRY(active_area_bar_of_table(c, *bill.table_id));
            // Seated elsewhere, the booking takes that table for its night: only while it is free.
            if (bill.table_id != r.table_id) {
                if (const auto other = TRY(table_booked_that_night(c, *bill.table_id, r.date, id)))
                    return fail(Error::bad_request("that table is already booked that night for " + *other));
            }
        }
        const auto opened = TRY(open_booking_bill(c, actor, bill));
        if (bill.table_id) TRY(mark_table_clean(c, *bill.table_id));
        // Without a table, COALESCE leaves the column as it was. Asking for table 7 on a booking
        // for table 4 stores 7.
        TRY(c.execute("UPDATE reservations SET status = 'SEATED', table_id = COALESCE(?1, table_id) WHERE id = ?2",
                      bill.table_id, id));
        TRY(write_audit(c, actor, "bookings", "reserve.seat",
                        "Seated " + r.name + "'s booking on order #" + std::to_string(opened.order_no) + " (" +
                            bill.label + ")",
                        id));
        return to_json(TRY(load_order_detail(c, opened.id)));
    });
}

}  // namespace tapfold::server::api
