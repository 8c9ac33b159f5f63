// Table bookings through the real server: field checks, one live booking per table a night,
// the status rules, changing a booking, the audit lines and the order of the lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bookings_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// Checks bookings by the exact refusal text and the audit lines as well as by the stored fields,
// so a reworded message breaks these tests. States the status route won't set, such as SEATED, are
// written by SQL.
class Reservations : public BookingsApi {
protected:
    Json ama_at(std::int64_t table, const std::string& date = kTonight, const std::string& time = "21:30") {
        return book({{"name", "Ama"}, {"date", date}, {"time", time}, {"guests", 4}, {"tableId", table}});
    }
    ClientResponse set_status(std::int64_t id, const std::string& status) {
        return post(reservation_path(id, "status"), {{"status", status}});
    }
};

TEST_F(Reservations, FieldsAreCheckedInOrder) {
    // One table and one area are switched off, not deleted. A closed table must be refused with
    // the same words as an id that was never there (999 below).
    const auto closed_table = rows.table("Old", kIndoor);
    rows.sql("UPDATE dining_tables SET active = 0 WHERE id = ?1", closed_table);
    rows.sql("UPDATE areas SET active = 0 WHERE id = ?1", kTerrace);
    // Passes every check by itself, so each refusal below comes from the fields its case changes.
    const Json good{{"name", "Ama"}, {"date", "2025-05-01"}};
    struct Case {
        Json change;
        std::string message;
    };
    // The cases with two faults pin the order: a blank name with a bad date answers for the name,
    // and 21.30 with 0 guests answers for the time. 501 and 1e9 + 0.01 sit just past the upper
    // limits.
    for (const auto& c : {Case{{{"name", "   "}}, "whose booking is it?"},
                          Case{{{"name", " "}, {"date", "bad"}}, "whose booking is it?"},
                          Case{{{"date", "01/05/2025"}}, "the date must be a date (YYYY-MM-DD)"},
                          Case{{{"date", ""}}, "the date must be a date (YYYY-MM-DD)"},
                          Case{{{"time", "21.30"}}, "the time must look like 21:30"},
                          Case{{{"time", "21.30"}, {"guests", 0}}, "the time must look like 21:30"},
                          Case{{{"guests", 0}}, "the number of guests doesn't look right"},
                          Case{{{"guests", 501}}, "the number of guests doesn't look right"},
                          Case{{{"guests", -1}}, "the number of guests doesn't look right"},
                          Case{{{"tableId", closed_table}}, "that table isn't on the floor plan"},
                          Case{{{"tableId", 999}}, "that table isn't on the floor plan"},
                          Case{{{"areaId", kTerrace}}, "that area isn't on the floor plan"},
                          Case{{{"minSpend", -1}}, "the minimum spend doesn't look right"},
                          Case{{{"minSpend", 1e9 + 0.01}}, "the minimum spend doesn't look right"}}) {
        SCOPED_TRACE(c.change.dump());
        // A fresh copy for each case, as update() overwrites keys and one case's fault would
        // otherwise carry into the next.
        Json body = good;
        body.update(c.change);
        EXPECT_EQ(refusal_text(post("/api/reservations", body)), c.message);
    }
    EXPECT_EQ(count("SELECT count(*) FROM reservations"), 0);
    // A null where only a table or an area may be null never reaches the checks.
    EXPECT_EQ(post("/api/reservations", {{"name", "Ama"}, {"date", "2025-05-01"}, {"phone", nullptr}}).status, 422);
}

TEST_F(Reservations, ABookingIsStoredCleanAndAudited) {
    // Nearly every field needs tidying: spaces round the name, time and note, a phone one
    // character over its 30, and a date without its leading zeros.
    const auto made = book({{"name", " Ama "},
                            {"phone", std::string(31, '7')},
                            {"date", "2025-5-1"},
                            {"time", "21:30 "},
                            {"guests", 4},
                            {"tableId", t4},
                            {"minSpend", 500000},
                            {"note", "  window seat "}});
    const auto id = made["id"].get<std::int64_t>();
    // Compared as text because equal Json numbers may be written differently: 500000 and 500000.0
    // would pass as values. areaId stays null while areaName is Indoor, since the booking names
    // only a table and the area's name comes from that.
    EXPECT_EQ(made.dump(), Json({{"id", id},
                                 {"name", "Ama"},
                                 {"phone", std::string(30, '7')},
                                 {"date", "2025-05-01"},
                                 {"time", "21:30"},
                                 {"guests", 4},
                                 {"tableId", t4},
                                 {"tableName", "T4"},
                                 {"areaId", nullptr},
                                 {"areaName", "Indoor"},
                                 {"minSpend", 500000.0},
                                 {"note", "window seat"},
                                 {"status", "BOOKED"},
                                 {"createdBy", "Owner"},
                                 {"deposits", Json::array()},
                                 {"depositPaid", 0.0},
                                 {"orderId", nullptr},
                                 {"orderNo", nullptr}})
                               .dump());
    // The defaults and the other limits: a name cut from 81 to 80, 2 guests, no time. 0.125 is
    // exact in binary, a true half, so 0.13 shows that halves round up and not to the even 0.12.
    const auto plain = book({{"name", std::string(81, 'K')}, {"date", "2025-05-02"}, {"minSpend", 0.125}});
    EXPECT_EQ(plain["name"], std::string(80, 'K'));
    EXPECT_EQ(plain["guests"], 2);
    EXPECT_EQ(plain["time"], "");
    EXPECT_EQ(plain["minSpend"], 0.13);
    const auto no_spend = book({{"name", "Kofi"}, {"date", "2025-05-03"}, {"time", "20:00"}});
    // The space after the date stays when there is no time, hence "2025-05-02 ,". The minimum
    // spend is left out altogether when none was asked for, as in Kofi's line.
    EXPECT_THAT(audit_rows("bookings"),
                ElementsAre("reserve|Booked Ama for 4 on 2025-05-01 21:30, minimum spend 500000|" + std::to_string(id) +
                                "|Owner",
                            "reserve|Booked " + std::string(80, 'K') + " for 2 on 2025-05-02 , minimum spend 0.13|" +
                                plain["id"].dump() + "|Owner",
                            "reserve|Booked Kofi for 2 on 2025-05-03 20:00|" + no_spend["id"].dump() + "|Owner"));
}

TEST_F(Reservations, OneTableTakesOneLiveBookingANight) {
    const auto ama = ama_at(t5);
    // Whatever the time, the table is Ama's that night; another night or table is free.
    const Json other{{"name", "Kofi"}, {"date", kTonight}, {"time", "18:00"}, {"tableId", t5}};
    EXPECT_EQ(refusal_text(post("/api/reservations", other)), "that table is already booked that night for Ama");
    Json next_night = other;
    next_night["date"] = "2025-03-02";
    const auto kofi = book(next_night);
    // Ama changes her own booking and keeps her table.
    Json later = {{"name", "Ama"}, {"date", kTonight}, {"time", "22:00"}, {"tableId", t5}};
    // The clash check must pass over the booking being changed, or nobody could alter a booking
    // without giving up its table.
    EXPECT_EQ(ok(put(reservation_path(id_of(ama)), later))["time"], "22:00");
    // Kofi can't move onto Ama's night; a seated Ama still holds it.
    EXPECT_EQ(refusal_text(put(reservation_path(id_of(kofi)), other)), "that table is already booked that night for Ama");
    // Set by SQL, as the test needs the status alone and no bill at the table.
    rows.sql("UPDATE reservations SET status = 'SEATED' WHERE id = ?1", ama["id"].get<std::int64_t>());
    EXPECT_EQ(refusal_text(post("/api/reservations", other)), "that table is already booked that night for Ama");
    // A cancelled or no-show booking lets the table go.
    for (const auto* gone : {"CANCELLED", "NO_SHOW"}) {
        SCOPED_TRACE(gone);
        // Picked by table and night, not by id, so the second round also releases the booking Kofi
        // made in the first. With Ama's row alone, the second post would be refused because of
        // Kofi himself.
        rows.sql("UPDATE reservations SET status = ?1 WHERE table_id = ?2 AND res_date = ?3", gone, t5, kTonight);
        EXPECT_EQ(ok(post("/api/reservations", other))["tableId"], t5);
    }
}

TEST_F(Reservations, StatusRules) {
    const auto ama = ama_at(t4);
    const auto id = ama["id"].get<std::int64_t>();
    // SEATED is a real status but can't be chosen here; it comes from seating the booking. The
    // others show that the match is exact: lower case, empty and a leading space are all refused.
    for (const auto* bad : {"SEATED", "booked", "", " BOOKED"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(refusal_text(set_status(id, bad)), "choose booked, cancelled or no-show");
        // The status is checked before the booking is looked for.
        EXPECT_EQ(refusal_text(set_status(999, bad)), "choose booked, cancelled or no-show");
    }
    EXPECT_EQ(set_status(999, "CANCELLED").status, 404);

    // Sending the status a booking already has is accepted, and it may go straight from one ended
    // status to the other.
    EXPECT_EQ(ok(set_status(id, "NO_SHOW"))["status"], "NO_SHOW");
    EXPECT_EQ(ok(set_status(id, "NO_SHOW"))["status"], "NO_SHOW");
    EXPECT_EQ(ok(set_status(id, "CANCELLED"))["status"], "CANCELLED");
    // Booked again while its table is still free that night.
    EXPECT_EQ(ok(set_status(id, "BOOKED"))["status"], "BOOKED");

    // Once someone else has the table that night, booking again is refused and nothing changes.
    ok(set_status(id, "CANCELLED"));
    // Possible only because Ama's booking was cancelled just before, which let T4 go.
    book({{"name", "Kofi"}, {"date", kTonight}, {"tableId", t4}});
    const auto before = trail();
    EXPECT_EQ(refusal_text(set_status(id, "BOOKED")), "that table is already booked that night for Kofi");
    EXPECT_EQ(trail(), before);
    // Only going back to BOOKED needs the table; changing to no-show works though Kofi has it.
    EXPECT_EQ(ok(set_status(id, "NO_SHOW"))["status"], "NO_SHOW");

    // A booking without a table is booked again freely.
    const auto walk = book({{"name", "Efua"}, {"date", kTonight}});
    ok(set_status(id_of(walk), "CANCELLED"));
    EXPECT_EQ(ok(set_status(id_of(walk), "BOOKED"))["status"], "BOOKED");

    rows.sql("UPDATE reservations SET status = 'SEATED' WHERE id = ?1", walk["id"].get<std::int64_t>());
    EXPECT_EQ(refusal_text(set_status(id_of(walk), "CANCELLED")), "they're already seated");

    const auto audit = audit_rows("bookings");
    // Entry 0 is the booking being made, so entry 1 is the first status change.
    EXPECT_EQ(audit[1], "reserve.status|Ama's booking on 2025-03-01: NO_SHOW|" + std::to_string(id) + "|Owner");
}

TEST_F(Reservations, ChangesReplaceEveryFieldButNotOnACancelledBooking) {
    const auto ama = book({{"name", "Ama"}, {"phone", "076 123"}, {"date", kTonight}, {"time", "21:30"},
                           {"guests", 4}, {"areaId", kTerrace}, {"minSpend", 100}, {"note", "cake"}});
    const auto id = ama["id"].get<std::int64_t>();
    // Only the name and date are sent. A field left out goes back to its default and doesn't keep
    // its old value: guests drops from 4 to 2 and the minimum spend from 100 to 0. A caller must
    // send the whole booking each time.
    const auto changed = ok(put(reservation_path(id), {{"name", "Ama B"}, {"date", "2025-03-02"}}));
    EXPECT_EQ(changed["phone"], "");
    EXPECT_EQ(changed["time"], "");
    EXPECT_EQ(changed["guests"], 2);
    EXPECT_EQ(changed["areaId"], nullptr);
    EXPECT_EQ(changed["minSpend"], 0.0);
    EXPECT_EQ(changed["note"], "");
    // The space before the bracket is where the time would stand; this change cleared it.
    EXPECT_EQ(audit_rows("bookings").back(),
              "reserve.update|Changed Ama B's booking (2025-03-02 )|" + std::to_string(id) + "|Owner");

    rows.sql("UPDATE reservations SET status = 'SEATED' WHERE id = ?1", id);
    // A seated booking can still be changed, and the change leaves its status alone.
    EXPECT_EQ(ok(put(reservation_path(id), {{"name", "Ama"}, {"date", "2025-03-02"}}))["status"], "SEATED");
    for (const auto* gone : {"CANCELLED", "NO_SHOW"}) {
        SCOPED_TRACE(gone);
        rows.sql("UPDATE reservations SET status = ?1 WHERE id = ?2", gone, id);
        // A no-show is refused in the same words as a cancelled booking.
        EXPECT_EQ(refusal_text(put(reservation_path(id), {{"name", "Ama"}, {"date", "2025-03-02"}})),
                  "that booking is cancelled");
    }
    EXPECT_EQ(put(reservation_path(999), {{"name", "Ama"}, {"date", "2025-03-02"}}).status, 404);
}

TEST_F(Reservations, ListsAndTheFloorPlanOrderByTheTimesValue) {
    // As text, "10:00" and "21:30" would both come before "9:05"; by value 9:05 is first. The
    // booking without a time leads the list.
    for (const auto* time : {"21:30", "9:05", "", "10:00"})
        book({{"name", std::string("At ") + time}, {"date", kTonight}, {"time", time}});
    // Cancelled bookings stay in the list and keep their place by time, here 8:00.
    const auto cancelled = book({{"name", "Gone"}, {"date", kTonight}, {"time", "8:00"}});
    ok(post(reservation_path(id_of(cancelled), "status"), {{"status", "CANCELLED"}}));
    std::vector<std::string> names;
    for (const auto& r : ok(read("/api/reservations"))) names.push_back(r["name"]);
    // The first name is "At" because the trailing space of "At " was trimmed when it was stored.
    EXPECT_THAT(names, ElementsAre("At", "Gone", "At 9:05", "At 10:00", "At 21:30"));

    // Two bookings of one table tonight (from before the one-a-night rule): the earlier shows.
    for (const auto* time : {"21:30", "9:05"})
        rows.sql("INSERT INTO reservations (name, res_date, res_time, table_id) VALUES (?1, ?2, ?3, ?4)",
                 std::string("T4 at ") + time, kTonight, time, t4);
    // The later booking was inserted first, and "21:30" is also the smaller as text, so neither
    // row order nor a text compare would give 9:05.
    const auto table = floor_table(t4);
    EXPECT_EQ(table["status"], "RESERVED");
    EXPECT_EQ(table["booking"]["time"], "9:05");
}

TEST_F(Reservations, EveryRoleButTheKitchenBooksAndOnlyManagersPlanEvents) {
    const auto manager = add_signed_in("Mariama", server::Role::MANAGER);
    const auto waiter = add_signed_in("Sia", server::Role::WAITER);
    const auto cook = add_signed_in("Cook", server::Role::KITCHEN);
    // The flags stand in the order of the cookies passed last: manager, waiter, cook. Keep the two
    // in step, or a role is checked against another's rights.
    const std::vector<bool> staff{true, true, false}, managers{true, false, false};
    expect_access({{"GET", "/api/reservations", staff},
                   {"POST", "/api/reservations", staff},
                   {"PUT", "/api/reservations/1", staff},
                   {"POST", "/api/reservations/1/status", staff},
                   {"POST", "/api/reservations/1/seat", staff},
                   {"POST", "/api/reservations/1/deposits", staff},
                   {"GET", "/api/events", staff},
                   {"POST", "/api/events", managers},
                   {"PUT", "/api/events/1", managers},
                   {"POST", "/api/events/1/deposits", staff},
                   {"POST", "/api/events/1/bill", staff},
                   {"POST", "/api/deposits/1/void", staff}},
                  {manager.cookie, waiter.cookie, cook.cookie});
}

}  // namespace
