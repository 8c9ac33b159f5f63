// Events through the real server: their checks, the deposits that come off a package, the one
// live bill that carries it, the package frozen while billed, and the gate's people and takings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bookings_fixture.hpp"
#include "support/parallel.hpp"

using namespace tapfold;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// Creates events through the API, then follows their money: deposits reduce the balance of the
// package, the package goes onto a tab, and gate entries add up to people and takings. The balance
// is the package less the deposits that aren't voided, held at zero, and a package has at most one
// live bill at a time. Tests read an event again after each step, since deposits, bills and gate
// entries change what it shows without a change to the event itself. States that belong to other
// routes, such as a cancelled order, are written directly in SQL.
class Events : public BookingsApi {
protected:
    // The date is two weeks after the fixture's tonight, so the event's date and the business day
    // of its bill can be told apart.
    Json birthday(double package = 1500000, const std::string& name = "Birthday dinner") {
        return add_event({{"name", name},
                          {"kind", "BIRTHDAY"},
                          {"date", "2025-03-15"},
                          {"startTime", "20:00"},
                          {"packagePrice", package},
                          {"guests", 25}});
    }
    ClientResponse deposit(std::int64_t id, const Json& money) { return post(event_path(id, "deposits"), money); }
    ClientResponse bill(std::int64_t id) { return post(event_path(id, "bill"), Json::object()); }
    // Asks for the whole of 2025 so that the event is found whatever day of that year a test moves
    // it to. Every call reads afresh, so an earlier copy doesn't follow later changes.
    Json event(std::int64_t id) {
        for (const auto& e : ok(read("/api/events?from=2025-01-01&to=2025-12-31")))
            if (e["id"] == id) return e;
        throw std::runtime_error("no event " + std::to_string(id));
    }
};

TEST_F(Events, AreCheckedAndStoredClean) {
    const Json good{{"name", "Karaoke"}, {"kind", "KARAOKE"}, {"date", "2025-03-07"}};
    struct Case {
        Json change;
        std::string message;
    };
    // The kind must match exactly: lower case or a leading space is refused, not tidied up.
    for (const auto& c : {Case{{{"name", "  "}}, "give the event a name"},
                          Case{{{"kind", "party"}}, "choose what kind of event it is"},
                          Case{{{"kind", " PARTY"}}, "choose what kind of event it is"},
                          Case{{{"guests", 5001}}, "the number of guests doesn't look right"},
                          Case{{{"date", "07/03/2025"}}, "the date must be a date (YYYY-MM-DD)"},
                          Case{{{"doorFee", -1}}, "the gate fee doesn't look right"},
                          Case{{{"startTime", "24:00"}}, "the time must look like 21:30"},
                          Case{{{"packagePrice", 1e9 + 1}}, "the package price doesn't look right"}}) {
        SCOPED_TRACE(c.change.dump());
        // Each case overlays one field on a copy of a valid body, so the refusal can only come
        // from that field.
        Json body = good;
        body.update(c.change);
        EXPECT_EQ(refusal_text(post("/api/events", body)), c.message);
    }
    EXPECT_EQ(count("SELECT count(*) FROM events"), 0);

    // Each value here is adjusted or sits on a limit: the name is cut from 90 to 80 characters,
    // the date is padded, 12.345 becomes 12.35 and 5000 guests is the most allowed. The status
    // sent is ignored, and a new event starts as BOOKED.
    const auto made = add_event({{"name", std::string(90, 'N')},
                                 {"kind", "PARTY"},
                                 {"date", "2025-3-7"},
                                 {"doorFee", 12.345},
                                 {"guests", 5000},
                                 {"status", "CANCELLED"}});
    const auto id = id_of(made);
    EXPECT_EQ(made.dump(), Json({{"id", id},
                                 {"name", std::string(80, 'N')},
                                 {"kind", "PARTY"},
                                 {"date", "2025-03-07"},
                                 {"startTime", ""},
                                 {"doorFee", 12.35},
                                 {"packagePrice", 0.0},
                                 {"guests", 5000},
                                 {"contactName", ""},
                                 {"phone", ""},
                                 {"note", ""},
                                 {"status", "BOOKED"},
                                 {"deposits", Json::array()},
                                 {"depositPaid", 0.0},
                                 {"balance", 0.0},
                                 {"orderId", nullptr},
                                 {"orderNo", nullptr},
                                 {"orderStatus", nullptr},
                                 {"doorPeople", 0},
                                 {"doorTakings", 0.0}})
                               .dump());
    EXPECT_THAT(audit_rows("bookings"), ElementsAre("event|Added event " + std::string(80, 'N') +
                                                    " (PARTY) on 2025-03-07|" + std::to_string(id) + "|Owner"));
    // Only managers book events.
    const auto cashier = add_signed_in("Ben", server::Role::CASHIER);
    // The body is the valid one, so the 403 is due to the role alone. Reading the list stays open
    // to a cashier.
    EXPECT_EQ(post("/api/events", good, cashier.cookie).status, 403);
    EXPECT_EQ(read("/api/events", cashier.cookie).status, 200);
}

TEST_F(Events, AChangeReplacesEveryFieldAndSetsTheStatus) {
    const auto id = id_of(birthday());
    // startTime and guests are left out on purpose: the event was made with 20:00 and 25, and a
    // change that merged fields would keep them.
    Json change{{"name", "Birthday"}, {"kind", "BIRTHDAY"}, {"date", "2025-03-16"}, {"status", "DONE"},
                {"packagePrice", 1500000}};
    EXPECT_EQ(ok(put(event_path(id), change))["status"], "DONE");
    // A change without a status means BOOKED, so leaving it out reopens an event that was done.
    change.erase("status");
    const auto reopened = ok(put(event_path(id), change));
    EXPECT_EQ(reopened["status"], "BOOKED");
    EXPECT_EQ(reopened["startTime"], "");
    EXPECT_EQ(reopened["guests"], 0);
    // Status is matched by exact case, as the kind is.
    change["status"] = "done";
    EXPECT_EQ(refusal_text(put(event_path(id), change)), "choose booked, done or cancelled");
    change["status"] = "CANCELLED";
    EXPECT_EQ(ok(put(event_path(id), change))["status"], "CANCELLED");
    EXPECT_EQ(audit_rows("bookings").back(),
              "event.update|Changed event Birthday on 2025-03-16 (CANCELLED)|" + std::to_string(id) + "|Owner");
    EXPECT_EQ(put(event_path(999), change).status, 404);
}

TEST_F(Events, DepositsComeOffThePackageNeverPastIt) {
    open_drawer(kOwnerId);
    const auto id = id_of(birthday(1000000));
    ok(deposit(id, {{"method", "CASH"}, {"amount", 800000}}));
    EXPECT_EQ(event(id)["balance"], 200000.0);
    // The limit is what remains, not the package: 1000000 - 800000 leaves 200000, so 300000 is too
    // much.
    EXPECT_EQ(refusal_text(deposit(id, {{"method", "CASH"}, {"amount", 300000}})), "that is more than the Le200,000 owed");
    // Paying exactly the remainder is allowed. Receipt 2 shows that the refusal before it used no
    // number.
    EXPECT_EQ(ok(deposit(id, {{"method", "CARD"}, {"amount", 200000}}))["receiptNo"], 2);
    const auto before = trail();
    EXPECT_EQ(refusal_text(deposit(id, {{"method", "CASH"}, {"amount", 1}})), "the package is already paid in full");
    EXPECT_EQ(trail(), before);
    EXPECT_EQ(audit_rows("bookings").back(),
              "deposit|Took a deposit of 200000 by CARD for Birthday dinner (receipt 2)|2|Owner");

    // Lowered below what was paid, the balance stays at 0; a voided deposit leaves the sum.
    ok(put(event_path(id), {{"name", "Birthday dinner"}, {"kind", "BIRTHDAY"}, {"date", "2025-03-15"},
                            {"packagePrice", 500000}}));
    auto e = event(id);
    EXPECT_EQ(e["depositPaid"], 1000000.0);
    EXPECT_EQ(e["balance"], 0.0);
    // Deposit 1 is the 800000 one. Without it 200000 has been paid, and the lowered package of
    // 500000 leaves 300000 to pay.
    ok(post("/api/deposits/1/void", {{"reason", "double entry"}}));
    e = event(id);
    EXPECT_EQ(e["deposits"].size(), 2u);
    EXPECT_EQ(e["depositPaid"], 200000.0);
    EXPECT_EQ(e["balance"], 300000.0);

    // A night without a package takes any amount; a cancelled event takes none.
    const auto karaoke = id_of(add_event({{"name", "Karaoke"}, {"kind", "KARAOKE"}, {"date", "2025-03-07"}}));
    // With no package the only ceiling is the general 1e9, which is itself accepted.
    EXPECT_EQ(ok(deposit(karaoke, {{"method", "CARD"}, {"amount", 1e9}}))["receiptNo"], 3);
    ok(put(event_path(karaoke), {{"name", "Karaoke"}, {"kind", "KARAOKE"}, {"date", "2025-03-07"},
                                 {"status", "CANCELLED"}}));
    EXPECT_EQ(refusal_text(deposit(karaoke, {{"method", "CASH"}, {"amount", 1}})), "that event was cancelled");
    EXPECT_EQ(deposit(999, {{"method", "CASH"}, {"amount", 1}}).status, 404);

    // A resent deposit is answered from the first, even once the package is paid.
    const auto party = id_of(birthday(1000, "Party"));
    const Json money{{"method", "CASH"}, {"amount", 1000}, {"clientRef", "ev-1"}};
    // This deposit pays the whole package, so the repeat succeeds only because its reference is
    // looked up before the balance is checked; otherwise it would be refused as already paid.
    const auto first = ok(deposit(party, money));
    EXPECT_EQ(ok(deposit(party, money)).dump(), first.dump());
    EXPECT_EQ(count("SELECT count(*) FROM deposits WHERE event_id = " + std::to_string(party)), 1);
}

TEST_F(Events, TillsTakingDepositsAndBillingAtOnceNeverPassThePackage) {
    open_drawer(kOwnerId);
    const auto id = id_of(birthday(1000));
    // Any one 600 fits into 1000 but two make 1200. Checking the balance and storing the deposit
    // must therefore be one step: if two tills both read 1000 before either wrote, both would be
    // accepted.
    const auto deposits = run_in_parallel(4, [&] { return deposit(id, {{"method", "CASH"}, {"amount", 600}}).status; });
    EXPECT_EQ(count_of(deposits, 200), 1);
    EXPECT_EQ(event(id)["balance"], 400.0);
    // Unlike the deposits, every one of these calls must succeed, with the later ones handed the
    // bill the first one opened.
    const auto bills = run_in_parallel(4, [&] { return ok(bill(id))["id"].get<std::int64_t>(); });
    EXPECT_EQ(count_of(bills, bills.front()), 4);
    EXPECT_EQ(count("SELECT count(*) FROM orders"), 1);
}

TEST_F(Events, ThePackageIsBilledOnceOnOneTab) {
    // Tax is included in prices and the service charge is off, so the total must equal the package
    // exactly. With either one added on top, 1500000 would grow.
    rows.sql("UPDATE app_settings SET service_charge_enabled = 0, tax_enabled = 1, tax_rate = 15, "
             "prices_include_tax = 1");
    // 75 characters fit the 80 allowed for an event's name but not the 60 of a bill's label, so
    // the label is cut while the line and the booking keep the full name.
    const std::string long_name(75, 'B');
    const auto id = id_of(birthday(1500000, long_name));
    const auto first = ok(bill(id));
    EXPECT_EQ(first["orderNo"], 1);
    EXPECT_EQ(first["kind"], "TAB");
    EXPECT_EQ(first["label"], std::string(60, 'B'));
    EXPECT_EQ(first["covers"], 25);
    EXPECT_EQ(first["note"], "Event on 2025-03-15");
    // The bill belongs to the night it is opened, 1 March, not to the event's own date; that date
    // appears only in the note.
    EXPECT_EQ(first["businessDay"], kTonight);
    EXPECT_EQ(first["booking"]["kind"], "EVENT");
    EXPECT_EQ(first["booking"]["name"], long_name);
    EXPECT_EQ(first["totals"]["total"], 1500000.0);
    ASSERT_EQ(first["lines"].size(), 1u);
    EXPECT_EQ(first["lines"][0]["name"], "Package: " + long_name);
    EXPECT_EQ(first["lines"][0]["quantity"], 1);
    EXPECT_EQ(first["lines"][0]["unitPrice"], 1500000.0);
    EXPECT_EQ(first["lines"][0]["note"], "25 guests");
    // The line starts as served and no ticket is made, so a package sends nothing to be prepared.
    EXPECT_EQ(first["lines"][0]["status"], "SERVED");
    // The rates are stored on the order itself, next to the event it bills.
    EXPECT_EQ(rows.text("SELECT service_rate || '|' || tax_rate || '|' || tax_inclusive || '|' || event_id FROM orders"),
              "0.0|15.0|1|" + std::to_string(id));
    EXPECT_EQ(count("SELECT count(*) FROM tickets"), 0);
    EXPECT_EQ(audit_rows("bookings").back(),
              "event.bill|Billed the " + long_name + " package (1500000) on order #1|" + std::to_string(id) + "|Owner");

    // Asked again: the same bill, nothing written, no number taken.
    const auto before = trail();
    EXPECT_EQ(ok(bill(id)).dump(), first.dump());
    EXPECT_EQ(trail(), before);

    auto e = event(id);
    EXPECT_EQ(e["orderId"], first["id"]);
    EXPECT_EQ(e["orderNo"], 1);
    EXPECT_EQ(e["orderStatus"], "OPEN");

    // The package is frozen while billed; everything else may change.
    Json change{{"name", "Renamed"}, {"kind", "BIRTHDAY"}, {"date", "2025-03-20"}, {"packagePrice", 1500000}};
    // Sending the same price is not a change to the package, so the new name and date go through.
    EXPECT_EQ(ok(put(event_path(id), change))["name"], "Renamed");
    change["packagePrice"] = 1400000;
    EXPECT_EQ(refusal_text(put(event_path(id), change)), "the package is already on a bill — change it there");
    // A change replaces every field, so a missing price means 0. That would alter the billed
    // package and is refused too.
    change.erase("packagePrice");
    EXPECT_EQ(refusal_text(put(event_path(id), change)), "the package is already on a bill — change it there");

    // Cancelled after billing, the event still answers its bill.
    change["packagePrice"] = 1500000;
    change["status"] = "CANCELLED";
    ok(put(event_path(id), change));
    // The live bill is looked up before the event's status, so a cancelled event can still reach
    // the bill it already has.
    EXPECT_EQ(ok(bill(id))["id"], first["id"]);

    // Once that bill is cancelled, the event has none: the price may change and a new bill opens.
    rows.sql("UPDATE orders SET status = 'CANCELLED' WHERE id = ?1", first["id"].get<std::int64_t>());
    // Only a live bill is shown on the event. With none left, the next request has to open a new
    // one, and now the cancelled status stops it.
    EXPECT_EQ(event(id)["orderId"], nullptr);
    EXPECT_EQ(refusal_text(bill(id)), "that event was cancelled");
    change["status"] = "BOOKED";
    change["packagePrice"] = 1400000;
    ok(put(event_path(id), change));
    // Reopened and repriced, the event gets a separate order with the next number, built from its
    // present name and price.
    const auto second = ok(bill(id));
    EXPECT_NE(second["id"], first["id"]);
    EXPECT_EQ(second["orderNo"], 2);
    EXPECT_EQ(second["lines"][0]["unitPrice"], 1400000.0);
    EXPECT_EQ(second["label"], "Renamed");
}

TEST_F(Events, WithoutAPackageThereIsNothingToBill) {
    const auto karaoke = id_of(add_event({{"name", "Karaoke"}, {"kind", "KARAOKE"}, {"date", kTonight}}));
    const auto before = trail();
    EXPECT_EQ(refusal_text(bill(karaoke)), "the event has no package price to bill");
    EXPECT_EQ(trail(), before);
    EXPECT_EQ(bill(999).status, 404);
    // Guests default to 0, and the line's note still states the number instead of being left
    // blank.
    const auto no_guests = add_event({{"name", "Quiet"}, {"kind", "GROUP"}, {"date", kTonight}, {"packagePrice", 100}});
    EXPECT_EQ(ok(bill(id_of(no_guests)))["lines"][0]["note"], "0 guests");
}

TEST_F(Events, TheGateCountsItsPeopleAndTakings) {
    const auto id = id_of(add_event({{"name", "Karaoke"}, {"kind", "KARAOKE"}, {"date", kTonight}, {"doorFee", 5000}}));
    // Writes gate entries straight into the table, so one can be voided or dated to another night
    // without going through the gate's own route.
    auto entry = [&](int people, const std::string& method, double amount, bool voided, const std::string& day) {
        rows.sql("INSERT INTO door_entries (business_day, event_id, people, fee, method, amount, voided) "
                 "VALUES (?1, ?2, ?3, 5000, ?4, ?5, ?6)",
                 day, id, people, method, amount, voided);
    };
    entry(3, "CASH", 15000, false, kTonight);
    entry(2, "CARD", 10000, true, kTonight);
    entry(4, "FREE", 0, false, kTonight);
    entry(1, "CASH", 5000.25, false, "2025-03-02");  // tied to the event on another night
    // This entry names no event, so its 6 people and 30000 must not be counted, though it falls on
    // the same night.
    rows.sql("INSERT INTO door_entries (business_day, people, fee, method, amount) VALUES (?1, 6, 5000, 'CASH', 30000)",
             kTonight);
    const auto e = event(id);
    // People are 3 + 4 + 1 = 8: free entries count and the voided 2 don't. Takings are 15000 + 0 +
    // 5000.25, whatever the method and the night.
    EXPECT_EQ(e["doorPeople"], 8);
    EXPECT_EQ(e["doorTakings"], 20000.25);
}

TEST_F(Events, ListsAndTheGateOrderByDateThenTheStartTimesValue) {
    // Added latest first, so insertion order can't pass for sorting. As text 21:30 would come
    // before 9:30; by value it comes after, and an event without a time leads its day.
    for (const auto* time : {"21:30", "9:30", ""})
        add_event({{"name", std::string("At ") + time}, {"kind", "OTHER"}, {"date", "2025-03-02"}, {"startTime", time}});
    add_event({{"name", "Tonight"}, {"kind", "OTHER"}, {"date", kTonight}, {"startTime", "23:00"}});
    std::vector<std::string> names;
    for (const auto& e : ok(read("/api/events"))) names.push_back(e["name"]);
    // Tonight starts at 23:00 but is a day earlier, so the date outranks the time. The name sent
    // as "At " lost its trailing space when stored.
    EXPECT_THAT(names, ElementsAre("Tonight", "At", "At 9:30", "At 21:30"));

    // The gate lists tonight's events the same way.
    add_event({{"name", "Early"}, {"kind", "OTHER"}, {"date", kTonight}, {"startTime", "9:00"}});
    names.clear();
    const auto door = ok(read("/api/door"));
    for (const auto& e : door["events"]) names.push_back(e["name"]);
    // The events of 2 March are absent, and 9:00 comes before 23:00 although it was added later
    // and would sort after it as text.
    EXPECT_THAT(names, ElementsAre("Early", "Tonight"));
}

}  // namespace
