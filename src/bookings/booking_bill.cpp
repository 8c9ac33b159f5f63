/*
 * Turns a booking into an order row: settings, business day and order number are gathered first,
 * then one INSERT stores them with the booking's links.
 */
#include "bookings/booking_bill.hpp"

#include "core/util.hpp"
#include "settings/settings.hpp"

namespace tapfold::server::api {

Result<OpenedBill> open_booking_bill(db::Connection& c, const Actor& actor, const BookingBill& bill) {
    // The bill keeps the rules it opened under, whatever the settings say later.
    const auto s = TRY(read_settings(c));
    // A charge that is switched off is stored as rate 0, even when the settings still hold a rate
    // for it.
    const double service_rate = s.service_charge_enabled ? s.service_charge_rate : 0;
    const double tax_rate = s.tax_enabled ? s.tax_rate : 0;
    OpenedBill opened;
    opened.business_day = TRY(current_business_day(c));
    opened.order_no = TRY(next_counter(c, "order"));
    TRY(c.execute("INSERT INTO orders (order_no, kind, label, covers, note, business_day, opened_by, service_rate, "
                  "tax_rate, tax_inclusive, table_id, bar_id, reservation_id, event_id) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                  opened.order_no, bill.kind, bill.label, bill.covers, bill.note, opened.business_day, actor.id,
                  service_rate, tax_rate, s.prices_include_tax, bill.table_id, bill.bar_id, bill.reservation_id,
                  bill.event_id));
    // Read straight after the INSERT, since a later insert on this connection can change it.
    opened.id = c.last_insert_rowid();
    return opened;
}

}  // namespace tapfold::server::api
