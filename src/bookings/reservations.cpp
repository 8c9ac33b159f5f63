/*
 * Makes, changes and lists table bookings, moves them between statuses and takes their deposits.
 * Each write runs in one write transaction that reads the stored booking or looks up the client
 * reference, tests the request, stores it and writes the audit entry. Making, changing and booking
 * again share table_booked_that_night, which keeps a table to one live booking a night and relies
 * on the write lock to hold between the test and the write. Answers other than deposit receipts
 * are built by load_reservation, so they show what is stored and not what was sent.
 */
#include "bookings/reservations.hpp"

#include "core/audit.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/client_ref.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::int64_t kMostReservationGuests = 500;
// A booking has no price to pay off, so its deposits get this fixed ceiling instead of a balance;
// the minimum spend doesn't limit them.
constexpr double kLargestDeposit = 1'000'000'000;

// A booking's fields once checked; the table and area are stored as they came.
struct CleanReservation {
    // Table and area are missing here: they are only tested, and the writes take them from the
    // input.
    std::string name;
    std::string phone;
    std::string date;
    std::string time;
    std::int64_t guests = 0;
    double min_spend = 0;
    std::string note;
};

// `except` is the booking being changed, or none for a new one. Needs the database for the floor
// plan and the clash test, so callers run it inside their write transaction, where its answer
// still holds when the row is written.
Result<CleanReservation> validate_reservation(db::Connection& c, const ReservationInput& in,
                                              std::optional<std::int64_t> except) {
    CleanReservation r;
    r.name = truncate_chars(in.name, 80);
    if (r.name.empty()) return fail(Error::bad_request("whose booking is it?"));
    // Has to be parsed before the table is tested, since the clash test below compares this date
    // with the stored ones.
    r.date = TRY(parse_booking_day(in.date, "the date"));
    r.time = TRY(parse_time_of_day(in.time));
    // At least one guest is needed, unlike an event, which may have 0; 500 passes and 501 is
    // refused.
    if (in.guests < 1 || in.guests > kMostReservationGuests)
        return fail(Error::bad_request("the number of guests doesn't look right"));
    r.guests = in.guests;
    // A booking may name no table at all; it then skips both the floor plan test and the clash
    // test, so any number of such bookings fit in one night.
    if (in.table_id) {
        if (!TRY(db::read_exists(c, "SELECT EXISTS(SELECT 1 FROM dining_tables WHERE id = ?1 AND active = 1)",
                                 *in.table_id)))
            return fail(Error::bad_request("that table isn't on the floor plan"));
        if (const auto other = TRY(table_booked_that_night(c, *in.table_id, r.date, except)))
            return fail(Error::bad_request("that table is already booked that night for " + *other));
    }
    if (in.area_id &&
        !TRY(db::read_exists(c, "SELECT EXISTS(SELECT 1 FROM areas WHERE id = ?1 AND active = 1)", *in.area_id)))
        return fail(Error::bad_request("that area isn't on the floor plan"));
    r.phone = truncate_chars(in.phone, 30);
    r.min_spend = TRY(check_money_amount(in.min_spend, "minimum spend"));
    r.note = truncate_chars(in.note, 300);
    return r;
}

Result<Json> reservation_json(db::Connection& c, std::int64_t id) { return to_json(TRY(load_reservation(c, id))); }

// SEATED is left out, so a request can't mark a booking as seated through the status route.
bool is_settable_status(std::string_view s) { return s == "BOOKED" || s == "CANCELLED" || s == "NO_SHOW"; }

}  // namespace

Json to_json(const Reservation& r) {
    Json j;
    j["id"] = r.id;
    j["name"] = r.name;
    j["phone"] = r.phone;
    j["date"] = r.date;
    j["time"] = r.time;
    j["guests"] = r.guests;
    j["tableId"] = or_null(r.table_id);
    j["tableName"] = or_null(r.table_name);
    j["areaId"] = or_null(r.area_id);
    j["areaName"] = or_null(r.area_name);
    j["minSpend"] = r.min_spend;
    j["note"] = r.note;
    j["status"] = r.status;
    j["createdBy"] = or_null(r.created_by);
    j["deposits"] = json_list(r.deposits);
    j["depositPaid"] = r.deposit_paid;
    j["orderId"] = or_null(r.order_id);
    j["orderNo"] = or_null(r.order_no);
    return j;
}

// Compares the date alone and never the time: a table booked for 18:00 is taken for 22:00 as well.
// In SQL `id <> NULL` is never true, so without COALESCE a new booking, which has nothing to leave
// out, would never find a clash; -1 is there as an id that no booking has.
Result<std::optional<std::string>> table_booked_that_night(db::Connection& c, std::int64_t table_id,
                                                           std::string_view date,
                                                           std::optional<std::int64_t> except) {
    return db::read_first_text(c,
                               "SELECT name FROM reservations WHERE table_id = ?1 AND res_date = ?2 "
                               "AND status IN ('BOOKED', 'SEATED') AND id <> COALESCE(?3, -1)",
                               table_id, date, except);
}

// Both order subqueries sort and limit alike, so the id and the number come from the same order.
// Cancelled orders count here, unlike in load_event. The area's name falls back to the table's own
// area, while area_id stays null, so a booking can show an area name without an area id.
Result<Reservation> load_reservation(db::Connection& c, std::int64_t id) {
    auto st = TRY(db::maybe_first_row(
        c,
        "SELECT r.id, r.name, r.phone, r.res_date, r.res_time, r.guests, r.table_id, t.name, r.area_id, a.name, "
        "r.min_spend, r.note, r.status, u.name, "
        "(SELECT o.id FROM orders o WHERE o.reservation_id = r.id ORDER BY o.id LIMIT 1), "
        "(SELECT o.order_no FROM orders o WHERE o.reservation_id = r.id ORDER BY o.id LIMIT 1) "
        "FROM reservations r LEFT JOIN dining_tables t ON t.id = r.table_id "
        "LEFT JOIN areas a ON a.id = COALESCE(r.area_id, t.area_id) LEFT JOIN users u ON u.id = r.created_by "
        "WHERE r.id = ?1",
        id));
    if (!st) return fail(Error::not_found());
    Reservation r;
    // Columns are read by position, so a column added to the SELECT needs its read at the same
    // place here.
    TRY(db::RowReader(*st).read(r.id).read(r.name).read(r.phone).read(r.date).read(r.time).read(r.guests)
            .read(r.table_id).read(r.table_name).read(r.area_id).read(r.area_name).read(r.min_spend).read(r.note)
            .read(r.status).read(r.created_by).read(r.order_id).read(r.order_no).finish());
    // Voided deposits stay in the list but are left out of the sum below.
    r.deposits = TRY(list_deposits(c, {.reservation_id = id}));
    r.deposit_paid = deposits_paid(r.deposits);
    return r;
}

Result<Json> get_reservations(ServerState& state, const DateRange& range) {
    // Both ends of the window are included, and bookings at the same date and time keep the order
    // of their ids.
    static const std::string list = "SELECT id FROM reservations WHERE res_date BETWEEN ?1 AND ?2 ORDER BY res_date, " +
                                    time_order_sql("res_time") + ", id";
    return db::with_conn(state.pool,
                         [&](db::Connection& c) { return booking_list(c, range, 14, list, reservation_json); });
}

Result<Json> post_reservations(ServerState& state, const Actor& actor, const ReservationInput& in) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Comes before validation on purpose: the booking first made now holds its table, so a
        // resend would otherwise be refused as clashing with itself.
        if (const auto earlier = TRY(find_kept_write(c, in.client_ref, kReservationWrite)))
            return reservation_json(c, *earlier);
        const auto r = TRY(validate_reservation(c, in, std::nullopt));
        TRY(c.execute("INSERT INTO reservations (name, phone, res_date, res_time, guests, table_id, area_id, min_spend, "
                      "note, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                      r.name, r.phone, r.date, r.time, r.guests, in.table_id, in.area_id, r.min_spend, r.note, actor.id));
        // Read before the audit entry and the kept reference are written, because another insert
        // on this connection would change it.
        const auto id = c.last_insert_rowid();
        // A minimum spend of 0 means none was agreed, and the audit summary then leaves it out.
        const std::string spend = r.min_spend > 0 ? ", minimum spend " + amount_text(r.min_spend) : "";
        const std::string summary =
            "Booked " + r.name + " for " + std::to_string(r.guests) + " on " + r.date + " " + r.time + spend;
        TRY(write_audit(c, actor, "bookings", "reserve", summary, id));
        TRY(keep_write(c, in.client_ref, kReservationWrite, id));
        return reservation_json(c, id);
    });
}

Result<Json> put_reservations_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                    const ReservationInput& in) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto stored = TRY(load_reservation(c, id));
        // A SEATED booking may still be changed. The update below doesn't touch the status, so it
        // stays seated.
        if (stored.status != "BOOKED" && stored.status != "SEATED")
            return fail(Error::bad_request("that booking is cancelled"));
        // Passing its own id lets a booking keep its table: without it, correcting only the phone
        // number would be refused as a clash with the same row.
        const auto r = TRY(validate_reservation(c, in, id));
        TRY(c.execute("UPDATE reservations SET name = ?1, phone = ?2, res_date = ?3, res_time = ?4, guests = ?5, "
                      "table_id = ?6, area_id = ?7, min_spend = ?8, note = ?9 WHERE id = ?10",
                      r.name, r.phone, r.date, r.time, r.guests, in.table_id, in.area_id, r.min_spend, r.note, id));
        TRY(write_audit(c, actor, "bookings", "reserve.update",
                        "Changed " + r.name + "'s booking (" + r.date + " " + r.time + ")", id));
        return reservation_json(c, id);
    });
}

Result<Json> post_reservations_by_id_status(ServerState& state, const Actor& actor, std::int64_t id,
                                            const ReservationStatusInput& in) {
    if (!is_settable_status(in.status)) return fail(Error::bad_request("choose booked, cancelled or no-show"));
    // Read, check and write under the write lock, so a seating in between is never overwritten.
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto stored = TRY(load_reservation(c, id));
        // Tested before the requested status is looked at, so a seated booking can't be cancelled
        // or marked no-show here either.
        if (stored.status == "SEATED") return fail(Error::bad_request("they're already seated"));
        // Booked again, it takes its table back only while nobody else has it that night.
        if (in.status == "BOOKED" && stored.table_id) {
            // Uses the stored table and date, as the request carries only a status. If a booking
            // for table 4 was cancelled and someone else then booked table 4 for that night,
            // booking the first one again is refused with the other guest's name.
            if (const auto other = TRY(table_booked_that_night(c, *stored.table_id, stored.date, id)))
                return fail(Error::bad_request("that table is already booked that night for " + *other));
        }
        // Only the status changes; deposits already taken stay as they are and have to be voided
        // on their own.
        TRY(c.execute("UPDATE reservations SET status = ?1 WHERE id = ?2", in.status, id));
        TRY(write_audit(c, actor, "bookings", "reserve.status",
                        stored.name + "'s booking on " + stored.date + ": " + in.status, id));
        return reservation_json(c, id);
    });
}

Result<Json> post_reservations_by_id_deposits(ServerState& state, const Actor& actor, std::int64_t id,
                                              const MoneyIn& money, const ClientRefInput& ref) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto stored = TRY(load_reservation(c, id));
        const DepositOwner owner{.reservation_id = id};
        // Answered before the status is tested, so a device that lost the first answer still gets
        // its receipt after the booking was cancelled.
        if (const auto earlier = TRY(find_resent_deposit(c, ref.client_ref, owner))) return to_json(*earlier);
        if (stored.status != "BOOKED" && stored.status != "SEATED")
            return fail(Error::bad_request("that booking isn't on any more"));
        // The label goes into the audit summary, with the date in it to tell apart bookings under
        // the same name.
        const auto receipt = TRY(insert_deposit(c, actor,
                                                {.owner = owner,
                                                 .cap = kLargestDeposit,
                                                 .label = stored.name + "'s booking on " + stored.date,
                                                 .client_ref = ref.client_ref},
                                                money));
        return to_json(receipt);
    });
}

}  // namespace tapfold::server::api
