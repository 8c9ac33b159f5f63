/*
 * Books and changes events, lists them by date and takes deposits for them. A body passes through
 * validate_event before it is written, and booking, changing and listing answer through
 * load_event, which gathers the row, its live order, its gate totals and its deposits and works
 * out the balance. That balance then limits the next deposit, and the live order freezes the
 * package price. Each write does its reading, testing, storing and auditing in one write
 * transaction, and a client reference lets a repeated booking or deposit answer the first one.
 */
#include "bookings/events.hpp"

#include <algorithm>
#include <cmath>

#include "core/audit.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/client_ref.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::int64_t kMostEventGuests = 5000;
// Stands in for the balance when an event has no package, since its balance is then 0 and would
// refuse every deposit.
constexpr double kNoPackageCap = 1'000'000'000;

// An event's fields once checked.
struct CleanEvent {
    // Kind, guests and status are missing here because they are tested but not altered, so the
    // writes take them straight from the input.
    std::string name;
    std::string date;
    std::string start_time;
    std::optional<double> door_fee;
    double package_price = 0;
    std::string contact_name;
    std::string phone;
    std::string note;
};

bool is_event_kind(std::string_view k) {
    return k == "KARAOKE" || k == "PARTY" || k == "BIRTHDAY" || k == "GROUP" || k == "OTHER";
}

bool is_event_status(std::string_view s) { return s == "BOOKED" || s == "DONE" || s == "CANCELLED"; }

// The checks in their fixed order; reads no database.
Result<CleanEvent> validate_event(const EventInput& in) {
    CleanEvent e;
    // Cut before the test for emptiness, so the test sees the name exactly as it will be stored.
    e.name = truncate_chars(in.name, 80);
    if (e.name.empty()) return fail(Error::bad_request("give the event a name"));
    if (!is_event_kind(in.kind)) return fail(Error::bad_request("choose what kind of event it is"));
    // Zero guests is accepted, as the number may be left out of the body; 5000 passes and 5001 is
    // refused.
    if (in.guests < 0 || in.guests > kMostEventGuests)
        return fail(Error::bad_request("the number of guests doesn't look right"));
    e.date = TRY(parse_booking_day(in.date, "the date"));
    // A fee left out stays unset and is stored as null, which keeps it apart from a gate fee of 0.
    if (in.door_fee) e.door_fee = TRY(check_money_amount(*in.door_fee, "gate fee"));
    e.start_time = TRY(parse_time_of_day(in.start_time));
    e.package_price = TRY(check_money_amount(in.package_price, "package price"));
    e.contact_name = truncate_chars(in.contact_name, 80);
    e.phone = truncate_chars(in.phone, 30);
    e.note = truncate_chars(in.note, 300);
    return e;
}

Result<Json> event_json(db::Connection& c, std::int64_t id) { return to_json(TRY(load_event(c, id))); }

}  // namespace

Json to_json(const Event& e) {
    Json j;
    j["id"] = e.id;
    j["name"] = e.name;
    j["kind"] = e.kind;
    j["date"] = e.date;
    j["startTime"] = e.start_time;
    j["doorFee"] = or_null(e.door_fee);
    j["packagePrice"] = e.package_price;
    j["guests"] = e.guests;
    j["contactName"] = e.contact_name;
    j["phone"] = e.phone;
    j["note"] = e.note;
    j["status"] = e.status;
    j["deposits"] = json_list(e.deposits);
    j["depositPaid"] = e.deposit_paid;
    j["balance"] = e.balance;
    j["orderId"] = or_null(e.order_id);
    j["orderNo"] = or_null(e.order_no);
    j["orderStatus"] = or_null(e.order_status);
    j["doorPeople"] = e.door_people;
    j["doorTakings"] = e.door_takings;
    return j;
}

// The test for cancelled orders sits in the join and not in WHERE, so an event whose only order
// was cancelled is still found, with its order fields unset. Gate sums fall back to 0 when there
// are no entries.
Result<Event> load_event(db::Connection& c, std::int64_t id) {
    auto st = TRY(db::maybe_first_row(
        c,
        "SELECT e.id, e.name, e.kind, e.event_date, e.start_time, e.door_fee, e.package_price, e.guests, "
        "e.contact_name, e.phone, e.note, e.status, o.id, o.order_no, o.status, "
        "COALESCE((SELECT SUM(people) FROM door_entries WHERE event_id = e.id AND voided = 0), 0), "
        "COALESCE((SELECT SUM(amount) FROM door_entries WHERE event_id = e.id AND voided = 0), 0) "
        "FROM events e LEFT JOIN orders o ON o.event_id = e.id AND o.status <> 'CANCELLED' WHERE e.id = ?1",
        id));
    if (!st) return fail(Error::not_found());
    Event e;
    // Columns are read by position: the order here must match the SELECT, with the order's id,
    // number and status ahead of the two gate sums.
    TRY(db::RowReader(*st).read(e.id).read(e.name).read(e.kind).read(e.date).read(e.start_time).read(e.door_fee)
            .read(e.package_price).read(e.guests).read(e.contact_name).read(e.phone).read(e.note).read(e.status)
            .read(e.order_id).read(e.order_no).read(e.order_status).read(e.door_people).read(e.door_takings)
            .finish());
    e.door_takings = round_cents(e.door_takings);
    e.deposits = TRY(list_deposits(c, {.event_id = id}));
    e.deposit_paid = deposits_paid(e.deposits);
    // Deposits may exceed the package, for instance after its price was lowered: 1500 less 2000
    // paid gives 0, not -500.
    e.balance = round_cents(std::max(e.package_price - e.deposit_paid, 0.0));
    return e;
}

Result<Json> get_events(ServerState& state, const DateRange& range) {
    // Both ends of the window are included, and the id settles the order of events with the same
    // date and time.
    static const std::string list = "SELECT id FROM events WHERE event_date BETWEEN ?1 AND ?2 ORDER BY event_date, " +
                                    time_order_sql("start_time") + ", id";
    return db::with_conn(state.pool, [&](db::Connection& c) { return booking_list(c, range, 60, list, event_json); });
}

Result<Json> post_events(ServerState& state, const Actor& actor, const EventInput& in) {
    // Needs no database, so a bad body is refused before the write lock is taken.
    const auto e = TRY(validate_event(in));
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Looked up in the transaction that also keeps the reference, so two copies of one request
        // can't both miss it and book twice.
        if (const auto earlier = TRY(find_kept_write(c, in.client_ref, kEventWrite))) return event_json(c, *earlier);
        TRY(c.execute("INSERT INTO events (name, kind, event_date, start_time, door_fee, package_price, guests, "
                      "contact_name, phone, note, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                      e.name, in.kind, e.date, e.start_time, e.door_fee, e.package_price, in.guests, e.contact_name,
                      e.phone, e.note, actor.id));
        // Read straight after the insert, because a later insert on this connection would change
        // it.
        const auto id = c.last_insert_rowid();
        TRY(write_audit(c, actor, "bookings", "event", "Added event " + e.name + " (" + in.kind + ") on " + e.date,
                        id));
        TRY(keep_write(c, in.client_ref, kEventWrite, id));
        return event_json(c, id);
    });
}

Result<Json> put_events_by_id(ServerState& state, const Actor& actor, std::int64_t id, const EventInput& in) {
    const auto e = TRY(validate_event(in));
    // A body without a status sets BOOKED whatever was stored, so a change meant to keep DONE or
    // CANCELLED has to send it.
    const std::string status = in.status.value_or("BOOKED");
    if (!is_event_status(status)) return fail(Error::bad_request("choose booked, done or cancelled"));
    // The bill test and the change share the write lock: no bill can open in between.
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto stored = TRY(load_event(c, id));
        // The half-cent margin absorbs floating-point noise: 1500.00 against 1500.01 counts as a
        // change, a smaller drift does not. The other fields stay open to change while a bill is
        // live.
        if (stored.order_id && std::abs(e.package_price - stored.package_price) > 0.005)
            return fail(Error::bad_request("the package is already on a bill — change it there"));
        TRY(c.execute("UPDATE events SET name = ?1, kind = ?2, event_date = ?3, start_time = ?4, door_fee = ?5, "
                      "package_price = ?6, guests = ?7, contact_name = ?8, phone = ?9, note = ?10, status = ?11 "
                      "WHERE id = ?12",
                      e.name, in.kind, e.date, e.start_time, e.door_fee, e.package_price, in.guests, e.contact_name,
                      e.phone, e.note, status, id));
        TRY(write_audit(c, actor, "bookings", "event.update",
                        "Changed event " + e.name + " on " + e.date + " (" + status + ")", id));
        return event_json(c, id);
    });
}

Result<Json> post_events_by_id_deposits(ServerState& state, const Actor& actor, std::int64_t id,
                                        const MoneyIn& money, const ClientRefInput& ref) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto event = TRY(load_event(c, id));
        const DepositOwner owner{.event_id = id};
        // Must come before the tests below: a deposit that paid the package in full leaves a
        // balance of 0, and its own resend would otherwise be refused as already paid.
        if (const auto earlier = TRY(find_resent_deposit(c, ref.client_ref, owner))) return to_json(*earlier);
        if (event.status == "CANCELLED") return fail(Error::bad_request("that event was cancelled"));
        // A package of 1000 with 600 paid lets this deposit credit at most 400. Without a package
        // the fixed ceiling applies, so the test below can't refuse it.
        const double cap = event.package_price > 0 ? event.balance : kNoPackageCap;
        if (cap <= 0.005) return fail(Error::bad_request("the package is already paid in full"));
        return to_json(TRY(insert_deposit(
            c, actor, {.owner = owner, .cap = cap, .label = event.name, .client_ref = ref.client_ref}, money)));
    });
}

}  // namespace tapfold::server::api
