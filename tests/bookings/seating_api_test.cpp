// Seating a booking through the real server: its bill at its table, at another one or as a
// tab, the booking block the bill carries, and the refusals that leave everything as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "bookings_fixture.hpp"
#include "support/parallel.hpp"

using namespace tapfold;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// Follows a booking into the bill it opens. Expected order numbers such as 1 hold because each
// test starts without bills.
class Seating : public BookingsApi {
protected:
    // Fields in extra replace the defaults. Without a tableId the booking has no table, so several
    // can be made for one night without clashing.
    std::int64_t booked(const Json& extra = Json::object()) {
        Json body{{"name", "Ama"}, {"date", kTonight}, {"time", "21:30"}, {"guests", 4}, {"minSpend", 500000}};
        body.update(extra);
        return id_of(book(body));
    }
    // An empty body keeps the booking's own table, a tableId moves it, and a null tableId opens a
    // tab.
    ClientResponse seat(std::int64_t id, const Json& body = Json::object()) {
        return post(reservation_path(id, "seat"), body);
    }
};

TEST_F(Seating, OpensTheBillAtTheBookedTableWithItsBookingBlock) {
    // The bar is set on the area, not on T4: the bill's barId is expected to come from the area
    // its table stands in.
    rows.sql("UPDATE areas SET bar_id = ?1 WHERE id = ?2", kBarLocation, kIndoor);
    rows.sql("UPDATE dining_tables SET needs_cleaning = 1 WHERE id = ?1", t4);
    // The service charge is off but keeps a rate of 10, so the bill must store 0.0 and not 10. Tax
    // is on and goes across as it is, 15 and included in the prices.
    rows.sql("UPDATE app_settings SET service_charge_enabled = 0, service_charge_rate = 10, tax_enabled = 1, "
             "tax_rate = 15, prices_include_tax = 1");
    const auto id = booked({{"tableId", t4}});
    open_drawer(kOwnerId);
    ok(post(reservation_path(id, "deposits"), {{"method", "CASH"}, {"amount", 100000}}));

    const auto bill = ok(seat(id));
    EXPECT_EQ(bill["orderNo"], 1);
    EXPECT_EQ(bill["kind"], "TABLE");
    EXPECT_EQ(bill["label"], "T4");
    EXPECT_EQ(bill["covers"], 4);
    EXPECT_EQ(bill["note"], "Booking: Ama");
    EXPECT_EQ(bill["status"], "OPEN");
    EXPECT_EQ(bill["businessDay"], kTonight);
    EXPECT_EQ(bill["tableId"], t4);
    EXPECT_EQ(bill["barId"], kBarLocation);
    EXPECT_EQ(bill["lines"], Json::array());
    // With no lines yet, spent is 0 and the whole 500000 is still short. The deposit of 100000 is
    // shown apart and doesn't lower the shortfall.
    EXPECT_EQ(bill["booking"].dump(), Json({{"id", id},
                                            {"kind", "RESERVATION"},
                                            {"name", "Ama"},
                                            {"minSpend", 500000.0},
                                            {"spent", 0.0},
                                            {"shortfall", 500000.0},
                                            {"depositLeft", 100000.0}})
                                          .dump());
    EXPECT_EQ(rows.text("SELECT service_rate || '|' || tax_rate || '|' || tax_inclusive || '|' || reservation_id "
                        "FROM orders WHERE id = ?1",
                        bill["id"].get<std::int64_t>()),
              "0.0|15.0|1|" + std::to_string(id));
    // Seating guests at a table also clears its needs-cleaning mark.
    EXPECT_EQ(rows.text("SELECT needs_cleaning FROM dining_tables WHERE id = ?1", t4), "0");

    const auto after = ok(read("/api/reservations"))[0];
    EXPECT_EQ(after["status"], "SEATED");
    EXPECT_EQ(after["orderId"], bill["id"]);
    EXPECT_EQ(after["orderNo"], 1);
    EXPECT_EQ(audit_rows("bookings").back(),
              "reserve.seat|Seated Ama's booking on order #1 (T4)|" + std::to_string(id) + "|Owner");

    // Seated once only; and no longer on the floor plan as a booking, but as a bill.
    EXPECT_EQ(refusal_text(seat(id)), "they're already seated");
    EXPECT_EQ(floor_table(t4)["status"], "OCCUPIED");
}

TEST_F(Seating, AtAnotherTableOrAsATab) {
    const auto at_t4 = booked({{"tableId", t4}});
    const auto moved = ok(seat(at_t4, {{"tableId", t5}}));
    EXPECT_EQ(moved["label"], "T5");
    EXPECT_EQ(moved["barId"], nullptr);
    // The move is written back to the booking, so from now on it holds T5 and not T4.
    EXPECT_EQ(rows.text("SELECT table_id FROM reservations WHERE id = ?1", at_t4), std::to_string(t5));

    // Next week's booking without a table is seated tonight, as a tab in the guest's name.
    const auto walk_in = booked({{"name", "Kofi"}, {"date", "2025-03-08"}});
    const auto tab = ok(seat(walk_in, {{"tableId", nullptr}}));
    EXPECT_EQ(tab["kind"], "TAB");
    EXPECT_EQ(tab["label"], "Kofi");
    EXPECT_EQ(tab["tableId"], nullptr);
    // The bill belongs to the night it is opened, not to the date that was booked.
    EXPECT_EQ(tab["businessDay"], kTonight);
    EXPECT_EQ(rows.text("SELECT table_id IS NULL FROM reservations WHERE id = ?1", walk_in), "1");
}

TEST_F(Seating, RefusalsLeaveEverythingAsItWas) {
    const auto ama = booked({{"tableId", t4}});
    const auto kofi = booked({{"name", "Kofi"}, {"tableId", t5}});
    // Taken before the refusals. The rows changed by SQL below are put back before it is compared,
    // so a difference could only come from a refused seating.
    const auto before = trail();
    // Seated elsewhere, the booking may not take a table someone else has that night.
    EXPECT_EQ(refusal_text(seat(ama, {{"tableId", t5}})), "that table is already booked that night for Kofi");
    rows.sql("UPDATE dining_tables SET active = 0 WHERE id = ?1", t4);
    EXPECT_EQ(refusal_text(seat(ama)), "that table isn't on the floor plan");
    rows.sql("UPDATE dining_tables SET active = 1 WHERE id = ?1", t4);
    for (const auto* gone : {"CANCELLED", "NO_SHOW"}) {
        SCOPED_TRACE(gone);
        rows.sql("UPDATE reservations SET status = ?1 WHERE id = ?2", gone, kofi);
        EXPECT_EQ(refusal_text(seat(kofi)), "that booking was cancelled — book it again first");
    }
    rows.sql("UPDATE reservations SET status = 'BOOKED' WHERE id = ?1", kofi);
    EXPECT_EQ(trail(), before);
    EXPECT_EQ(seat(999).status, 404);
    // The first bill then takes the first order number.
    EXPECT_EQ(ok(seat(ama))["orderNo"], 1);
}

TEST_F(Seating, ACancelAtTheSameTimeNeverUndoesASeating) {
    // Which request wins may differ from round to round, so the race is run several times, each
    // with a new booking that has no table.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const auto id = booked({{"name", "Guest " + std::to_string(round)}});
        // Both threads run the same lambda; the atomic counter hands 0 to one and 1 to the other,
        // so exactly one seats and one cancels.
        std::atomic<int> turn{0};
        const auto statuses = run_in_parallel(2, [&] {
            return turn++ == 0 ? seat(id).status : post(reservation_path(id, "status"), {{"status", "CANCELLED"}}).status;
        });
        // Whichever comes first wins: after a cancel the seating is refused, and after a seating
        // the cancel is refused. Two successes would mean that one overwrote the other.
        EXPECT_EQ(count_of(statuses, 200), 1);
        // Seated exactly when a bill was opened for it.
        const bool seated = rows.text("SELECT status FROM reservations WHERE id = ?1", id) == "SEATED";
        EXPECT_EQ(seated, rows.number("SELECT count(*) FROM orders WHERE reservation_id = ?1", id) == 1);
    }
}

}  // namespace
