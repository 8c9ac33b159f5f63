// The kitchen and bar screens through HTTP: the stations, the ticket list with each ticket's
// status worked out from its lines, moving lines along, and void slips until they are seen.
#include <algorithm>
#include <functional>

#include "stations_fixture.hpp"

namespace tapfold::test {
namespace {

// Drives the station screens' requests against rows written straight into the database, then
// checks both the answers and the columns left behind. A bill comes first, then a ticket at a
// station, then its lines, since each row refers to the one before. Voids and moves go through row
// helpers, while progress and acknowledgement go through the server so that its checks and time
// stamps are exercised. The later tests build piles of tickets to reach the list's cap, and the
// last one follows the list's tag through a series of changes.
TEST_F(StationsTest, StationsAreTheActiveOnesInIdOrder) {
    rows.sql("UPDATE stations SET active = 0 WHERE id = ?1", kBar);
    rows.sql("INSERT INTO stations (name, kind, printer) VALUES ('Pizza', 'OTHER', '127.0.0.1:9101')");
    auto res = get("/api/stations", admin);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.json(), Json::parse(R"([
        {"id": 1, "name": "Kitchen", "kind": "KITCHEN", "printer": ""},
        {"id": 3, "name": "Grill", "kind": "GRILL", "printer": ""},
        {"id": 4, "name": "Pizza", "kind": "OTHER", "printer": "127.0.0.1:9101"}])"));
}

TEST_F(StationsTest, ATicketShowsItsBillItsSenderAndEachLineWithItsProgress) {
    const auto waiter = add_user("Waiter 1", server::Role::WAITER, "1111");
    rows.set_printer(kBar, "127.0.0.1:9100");
    const auto order = rows.bill({.label = "Table 4", .covers = 2});
    const auto ticket = rows.ticket(order, kBar, "NEW", 5, waiter);
    const auto beer = rows.line(order, ticket, {.name = "Club beer", .quantity = 3, .modifiers = "cold", .note = "no glass"});
    const auto water = rows.line(order, ticket, {.name = "Water", .quantity = 1});
    rows.void_line(order, beer, 1, "spilt");
    // The water is moved along through the server, so its start time is stamped as in service. The
    // beer stays NEW, which is why the ticket as a whole is still expected to read NEW.
    ASSERT_EQ(set_status({{"itemIds", {water}}, {"status", "PREPARING"}}).status, 204);
    const auto order_no = std::stoll(rows.text("SELECT order_no FROM orders WHERE id = ?1", order));

    const auto list = tickets();
    ASSERT_EQ(list.size(), 1u);
    Json expected = {
        {"id", ticket},
        {"ticketNo", std::stoll(rows.text("SELECT ticket_no FROM tickets WHERE id = ?1", ticket))},
        {"kind", "NEW"},
        {"stationId", kBar},
        {"stationName", "Bar"},
        {"orderId", order},
        {"orderNo", order_no},
        {"orderKind", "TABLE"},
        {"label", "Table 4"},
        {"covers", 2},
        {"waiter", "Waiter 1"},
        {"createdAt", rows.text("SELECT created_at FROM tickets WHERE id = ?1", ticket)},
        {"printedAt", nullptr},
        {"printError", ""},
        {"hasPrinter", true},
        {"acknowledgedAt", nullptr},
        {"status", "NEW"},
        {"items", Json::array()},
    };
    // Three beers less the one voided leaves a quantity of 2, with the voided one reported beside
    // it and not hidden.
    expected["items"].push_back({{"id", beer}, {"name", "Club beer"}, {"quantity", 2}, {"voided", 1},
                                 {"modifiers", "cold"}, {"note", "no glass"}, {"status", "NEW"}, {"nowOn", nullptr},
                                 {"startedAt", nullptr}, {"readyAt", nullptr}, {"servedAt", nullptr}});
    expected["items"].push_back({{"id", water}, {"name", "Water"}, {"quantity", 1}, {"voided", 0},
                                 {"modifiers", ""}, {"note", ""}, {"status", "PREPARING"}, {"nowOn", nullptr},
                                 {"startedAt", item_column("started_at", water)}, {"readyAt", nullptr},
                                 {"servedAt", nullptr}});
    // Key order included: the client reads the JSON as written.
    EXPECT_EQ(list[0].dump(), expected.dump());
}

// Progress runs NEW, PREPARING, READY, SERVED, and the ticket takes the earliest of these among
// lines with something left. With one READY line and two PREPARING of which one is voided, 2 - 1 =
// 1 is still being made, so the ticket reads PREPARING. A line voided to 0 has no say: two NEW
// voided away beside one SERVED reads SERVED.
TEST_F(StationsTest, ATicketReadsAsItsLeastAdvancedLineThatHasSomethingLeft) {
    struct Line {
        std::string status;
        std::int64_t quantity, voided;
    };
    struct Case {
        std::string what;
        std::vector<Line> lines;
        std::string status;  // "" when the ticket leaves every list
    };
    const std::vector<Case> cases = {
        {"new beside served", {{"NEW", 2, 0}, {"SERVED", 1, 0}}, "NEW"},
        {"the new line voided away", {{"NEW", 2, 2}, {"SERVED", 1, 0}}, "SERVED"},
        {"one line voided, one preparing", {{"NEW", 2, 2}, {"PREPARING", 1, 0}}, "PREPARING"},
        {"ready before preparing", {{"READY", 1, 0}, {"PREPARING", 2, 1}}, "PREPARING"},
        {"everything voided", {{"NEW", 2, 2}, {"READY", 1, 1}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto order = rows.bill();
        const auto ticket = rows.ticket(order, kKitchen);
        for (const auto& l : c.lines) {
            const auto item = rows.line(order, ticket, {.quantity = l.quantity, .station = kKitchen, .status = l.status});
            // A served line needs a recent time here. Without one its ticket would be missing even
            // from the list that includes recent ones, and the SERVED case could not be seen.
            if (l.status == "SERVED") rows.sql("UPDATE order_items SET served_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", item);
            if (l.voided) rows.void_line(order, item, l.voided, "wrong table");
        }
        // The recent list is asked first because a wholly served ticket appears only there. The
        // plain list is checked at the end of the loop.
        const auto shown = by_id(tickets("?recent=true"), ticket);
        if (c.status.empty()) {
            EXPECT_TRUE(shown.is_null());
            EXPECT_TRUE(by_id(tickets(), ticket).is_null());
            continue;
        }
        ASSERT_FALSE(shown.is_null());
        EXPECT_EQ(shown["status"], c.status);
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(shown["items"][i]["quantity"], c.lines[i].quantity - c.lines[i].voided);
            EXPECT_EQ(shown["items"][i]["voided"], c.lines[i].voided);
        }
        EXPECT_EQ(by_id(tickets(), ticket).is_null(), c.status == "SERVED");
    }
}

// Two limits apply together. A ticket made 1020 minutes ago is listed and one made 1081 minutes
// ago, just over 18 hours, is not. A served ticket shows only on request, at 29 minutes but not at
// 31. The last case was served 5 minutes ago but made too long ago, so being served lately does
// not rescue an old ticket.
TEST_F(StationsTest, TicketsLeaveTheListByAgeAndServedOnesStayHalfAnHourWhenAskedFor) {
    struct Case {
        std::string what;
        int made_minutes_ago;
        bool served;
        // Left empty for a served line, this keeps its served time unset; such a ticket counts as
        // not recent and appears in neither list.
        std::optional<int> served_minutes_ago;
        bool listed, listed_with_recent;
    };
    const std::vector<Case> cases = {
        {"open, made 17 hours ago", 1020, false, std::nullopt, true, true},
        {"open, made 1081 minutes ago", 1081, false, std::nullopt, false, false},
        {"served 29 minutes ago", 60, true, 29, false, true},
        {"served 31 minutes ago", 60, true, 31, false, false},
        {"served with no time", 60, true, std::nullopt, false, false},
        {"served 5 minutes ago, made 1081 minutes ago", 1081, true, 5, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto order = rows.bill();
        const auto ticket = rows.ticket(order, kBar, "NEW", c.made_minutes_ago);
        const auto item = rows.line(order, ticket, {.status = c.served ? "SERVED" : "NEW"});
        if (c.served_minutes_ago)
            rows.sql("UPDATE order_items SET served_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1) WHERE id = ?2",
                     "-" + std::to_string(*c.served_minutes_ago) + " minutes", item);
        EXPECT_EQ(!by_id(tickets(), ticket).is_null(), c.listed);
        EXPECT_EQ(!by_id(tickets("?recent=true"), ticket).is_null(), c.listed_with_recent);
    }
}

TEST_F(StationsTest, OneStationsListHasOnlyItsTicketsAndTheQueryIsChecked) {
    const auto order = rows.bill();
    const auto kitchen = rows.ticket(order, kKitchen);
    rows.line(order, kitchen, {.station = kKitchen});
    const auto grill = rows.ticket(order, kGrill);
    rows.line(order, grill, {.station = kGrill});
    // Tickets of a station made inactive still show when no station is named.
    rows.sql("UPDATE stations SET active = 0 WHERE id = ?1", kGrill);

    // Naming the inactive station works as well: its ticket is still found by id.
    EXPECT_EQ(ids(tickets("?station=3")), std::vector<std::int64_t>{grill});
    EXPECT_EQ(ids(tickets("?station=1&recent=false&other=x")), std::vector<std::int64_t>{kitchen});
    EXPECT_EQ(ids(tickets()), (std::vector<std::int64_t>{kitchen, grill}));
    // An unknown station number is well formed, so it gives an empty list and not a refusal.
    EXPECT_EQ(ids(tickets("?station=99")), std::vector<std::int64_t>{});
    // Values that can't be read are refused instead of being taken as a default, so a mistyped
    // screen address shows up at once. The words are case-sensitive, and a repeated parameter is
    // an error. An unknown parameter, like other=x above, is ignored.
    for (const std::string query : {"?station=abc", "?recent=yes", "?recent=TRUE", "?station=1&station=3"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(get("/api/tickets" + query, admin).status, 400);
    }
}

TEST_F(StationsTest, ALineMovedToAnotherBillStaysOnItsTicketAndSaysWhereItIsNow) {
    const auto order = rows.bill({.label = "Table 4"});
    const auto ticket = rows.ticket(order, kBar);
    const auto beer = rows.line(order, ticket, {.name = "Club beer", .quantity = 2});
    const auto tab = rows.bill({.kind = "TAB", .label = ""});
    // The move leaves the old row on the ticket and adds a second one for the tab, on the same
    // ticket, so the station sees both: 0 on the old row and 2 on the new.
    const auto moved = rows.move_line(beer, tab, 2);

    const auto shown = by_id(tickets(), ticket);
    ASSERT_FALSE(shown.is_null());
    ASSERT_EQ(shown["items"].size(), 2u);
    EXPECT_EQ(shown["items"][0]["id"], beer);
    EXPECT_EQ(shown["items"][0]["quantity"], 0);
    // Units that moved away are not voided, so the station is not told to stop making them.
    EXPECT_EQ(shown["items"][0]["voided"], 0);
    EXPECT_EQ(shown["items"][0]["nowOn"], nullptr);
    EXPECT_EQ(shown["items"][1]["id"], moved);
    EXPECT_EQ(shown["items"][1]["quantity"], 2);
    EXPECT_EQ(shown["items"][1]["nowOn"], "Tab");
    EXPECT_EQ(shown["label"], "Table 4");
}

// A label of spaces alone counts as empty and gives way to the name of the kind. A label with any
// text is shown exactly as stored, outer spaces included.
TEST_F(StationsTest, ABillWithoutALabelIsNamedByItsKind) {
    struct Case {
        std::string kind, label, shown;
    };
    const std::vector<Case> cases = {
        {"TAB", "", "Tab"},          {"COUNTER", "  ", "Bar counter"}, {"TAKEAWAY", "", "Takeaway"},
        {"TABLE", "", "Table"},      {"TABLE", " Table 4 ", " Table 4 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " '" + c.label + "'");
        const auto order = rows.bill({.kind = c.kind, .label = c.label});
        const auto ticket = rows.ticket(order, kBar);
        rows.line(order, ticket);
        EXPECT_EQ(by_id(tickets(), ticket)["label"], c.shown);
    }
}

TEST_F(StationsTest, AVoidSlipShowsWhatWasVoidedUntilTheStationHasSeenIt) {
    const auto audit_rows = rows.text("SELECT count(*) FROM audit_log");
    const auto order = rows.bill();
    const auto ticket = rows.ticket(order, kKitchen);
    const auto chips = rows.line(order, ticket, {.name = "Chips", .quantity = 3, .station = kKitchen, .status = "PREPARING"});
    // The slip is a ticket of its own, beside the one the food was ordered on, and the void row
    // below is tied to it by its id.
    const auto slip = rows.ticket(order, kKitchen, "VOID");
    const auto void_row = rows.void_line(order, chips, 2, "guest left", slip);

    const auto shown = by_id(tickets(), slip);
    ASSERT_FALSE(shown.is_null());
    EXPECT_EQ(shown["kind"], "VOID");
    EXPECT_EQ(shown["status"], "VOID");
    ASSERT_EQ(shown["items"].size(), 1u);
    // On a slip the items are the void rows: the id is the void's, the quantity is how many were
    // voided, and the reason takes the place of the note. The line's own progress is not shown.
    EXPECT_EQ(shown["items"][0].dump(),
              Json({{"id", void_row}, {"name", "Chips"}, {"quantity", 2}, {"voided", 0}, {"modifiers", ""},
                    {"note", "guest left"}, {"status", "VOID"}, {"nowOn", nullptr}, {"startedAt", nullptr},
                    {"readyAt", nullptr}, {"servedAt", nullptr}})
                  .dump());
    // Three chips less two leaves one still being made, so the original ticket stays on the list
    // beside the slip.
    EXPECT_EQ(by_id(tickets(), ticket)["status"], "PREPARING");

    // A NEW ticket, or none, is not acknowledged.
    EXPECT_EQ(post("/api/tickets/" + std::to_string(ticket) + "/ack", Json::object()).status, 404);
    EXPECT_EQ(post("/api/tickets/999/ack", Json::object()).status, 404);
    auto res = post("/api/tickets/" + std::to_string(slip) + "/ack", Json::object());
    EXPECT_EQ(res.status, 204);
    EXPECT_EQ(res.body, "");
    const auto first = rows.text("SELECT acknowledged_at FROM tickets WHERE id = ?1", slip);
    EXPECT_NE(first, "");
    // A second tap on another screen must do no harm: it succeeds too, and the first time of
    // seeing is kept.
    EXPECT_EQ(post("/api/tickets/" + std::to_string(slip) + "/ack", Json::object()).status, 204);
    EXPECT_EQ(rows.text("SELECT acknowledged_at FROM tickets WHERE id = ?1", slip), first);
    EXPECT_TRUE(by_id(tickets("?recent=true"), slip).is_null());
    // The count was taken before anything was written, so neither acknowledging nor refusing to
    // leaves a row in the audit log.
    EXPECT_EQ(rows.text("SELECT count(*) FROM audit_log"), audit_rows);
}

// Each request is all or nothing. The beer is a good line throughout, with one of its two left
// after the void, and it is listed ahead of the bad line in several cases. If lines were changed
// one by one as they were checked, it would already have moved on by the time the fault was found.
TEST_F(StationsTest, AStatusChangeIsRefusedWholeWhenAnyLineCantTakeIt) {
    const auto order = rows.bill();
    const auto ticket = rows.ticket(order, kBar);
    const auto beer = rows.line(order, ticket, {.quantity = 2});
    const auto gone = rows.line(order, ticket, {.name = "Water"});
    rows.void_line(order, gone, 1, "not wanted");
    const auto unsent = rows.line(order, std::nullopt, {.name = "Crisps", .station = std::nullopt});
    const auto slip = rows.ticket(order, kBar, "VOID");
    const auto void_row = rows.void_line(order, beer, 1, "spilt", slip);
    const auto all_voided = rows.ticket(order, kBar);
    rows.void_line(order, rows.line(order, all_voided, {.name = "Tonic"}), 1, "out of stock");

    struct Case {
        std::string what;
        Json body;
        long status;
        // Left empty where only the code is compared, as for the missing ticket.
        std::string message;
    };
    // The status word is checked before the ticket is looked up: DONE on ticket 999 answers 400,
    // while READY on the same ticket answers 404. A null ticket id counts as no ticket given, so
    // that request has no lines and gets the same words as a ticket with nothing left. A voided
    // line named by id spoils the request even though its ticket still has beer to make.
    const std::vector<Case> cases = {
        {"lower-case status", {{"itemIds", {beer}}, {"status", "ready"}}, 400, "that isn't a ticket status"},
        {"no such status", {{"ticketId", 999}, {"status", "DONE"}}, 400, "that isn't a ticket status"},
        {"no such ticket", {{"ticketId", 999}, {"status", "READY"}}, 404, ""},
        {"a void slip", {{"ticketId", slip}, {"status", "READY"}}, 400, "a void ticket is acknowledged, not made"},
        {"nothing left", {{"ticketId", all_voided}, {"status", "READY"}}, 400, "nothing left on that ticket to change"},
        {"no lines at all", {{"ticketId", nullptr}, {"status", "READY"}}, 400, "nothing left on that ticket to change"},
        {"a void row among good lines", {{"itemIds", {beer, void_row, beer}}, {"status", "READY"}}, 400,
         "one of those items wasn't sent to a station, or has been voided"},
        {"a line never sent", {{"itemIds", {beer, unsent}}, {"status", "READY"}}, 400,
         "one of those items wasn't sent to a station, or has been voided"},
        {"a line voided away", {{"ticketId", ticket}, {"itemIds", {gone}}, {"status", "READY"}}, 400,
         "one of those items wasn't sent to a station, or has been voided"},
        {"no such line", {{"itemIds", {beer, 99999}}, {"status", "READY"}}, 400,
         "one of those items wasn't sent to a station, or has been voided"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = set_status(c.body);
        EXPECT_EQ(res.status, c.status) << res.body;
        if (!c.message.empty()) {
            EXPECT_EQ(refusal_text(res), c.message);
        }
        // Checked after every case on the same beer, so a change that slipped through would also
        // show in the cases after it.
        EXPECT_EQ(item_column("status", beer), "NEW");
        EXPECT_EQ(item_column("started_at", beer), "");
    }
    // A body of the wrong shape never reaches the change.
    EXPECT_EQ(send("POST", "/api/tickets/status", R"({"status": "READY", "itemIds": [1.5]})", admin).status, 422);
    // A missing status is a fault of shape and answers 422; a status that is present but unknown
    // answers 400 in the cases above.
    EXPECT_EQ(send("POST", "/api/tickets/status", R"({"itemIds": [1]})", admin).status, 422);
}

TEST_F(StationsTest, StampsAreKeptGoingForwardAndClearedGoingBack) {
    const auto order = rows.bill();
    const auto ticket = rows.ticket(order, kKitchen);
    const auto a = rows.line(order, ticket, {.station = kKitchen});
    const auto b = rows.line(order, ticket, {.station = kKitchen});
    // ASSERT_EQ needs a function that returns nothing, and on failure it leaves only this lambda:
    // the test is marked failed but goes on to the next step.
    auto to = [&](const Json& body) { ASSERT_EQ(set_status(body).status, 204); };
    auto stamps = [&](std::int64_t item) {
        return std::vector<std::string>{item_column("status", item), item_column("started_at", item),
                                        item_column("ready_at", item), item_column("served_at", item)};
    };

    // Straight to SERVED: the three stamps are one moment.
    to({{"itemIds", {a}}, {"status", "SERVED"}});
    auto s = stamps(a);
    EXPECT_EQ(s[0], "SERVED");
    EXPECT_NE(s[1], "");
    // Equal texts mean that one reading of the clock filled all three. A line skipped ahead never
    // shows a start later than its serving.
    EXPECT_EQ(s[2], s[1]);
    EXPECT_EQ(s[3], s[1]);

    // READY then SERVED keeps the ready time.
    to({{"itemIds", {b}}, {"status", "READY"}});
    const auto ready = stamps(b);
    EXPECT_EQ(ready[3], "");
    to({{"itemIds", {b}}, {"status", "SERVED"}});
    EXPECT_EQ(stamps(b)[2], ready[2]);
    EXPECT_NE(stamps(b)[3], "");

    // PREPARING after SERVED keeps the start and clears the rest; NEW clears everything.
    const auto first_start = s[1];
    to({{"itemIds", {a}}, {"status", "PREPARING"}});
    EXPECT_EQ(stamps(a), (std::vector<std::string>{"PREPARING", first_start, "", ""}));
    // Asking for the status a line already has must not restart its clock.
    to({{"itemIds", {a}}, {"status", "PREPARING"}});
    EXPECT_EQ(stamps(a)[1], first_start);
    // One request naming the ticket resets both lines, though one is PREPARING and the other
    // SERVED by now.
    to({{"ticketId", ticket}, {"status", "NEW"}});
    EXPECT_EQ(stamps(a), (std::vector<std::string>{"NEW", "", "", ""}));
    EXPECT_EQ(stamps(b), (std::vector<std::string>{"NEW", "", "", ""}));
    EXPECT_EQ(by_id(tickets(), ticket)["status"], "NEW");
}

TEST_F(StationsTest, ATicketAndSingleLinesChangeTogetherEachLineOnce) {
    const auto order = rows.bill();
    const auto kitchen = rows.ticket(order, kKitchen);
    const auto chips = rows.line(order, kitchen, {.name = "Chips", .station = kKitchen});
    const auto fish = rows.line(order, kitchen, {.name = "Fish", .station = kKitchen});
    const auto bar = rows.ticket(order, kBar);
    const auto beer = rows.line(order, bar);
    const auto water = rows.line(order, bar, {.name = "Water"});

    // The chips are named twice over, through their ticket and by id, and the beer is listed
    // twice; neither repeat is an error. The water shares the beer's ticket but was not named, so
    // it stays NEW and holds the bar ticket at NEW.
    ASSERT_EQ(set_status({{"ticketId", kitchen}, {"itemIds", {beer, chips, beer}}, {"status", "READY"}}).status, 204);
    for (const auto id : {chips, fish, beer}) EXPECT_EQ(item_column("status", id), "READY");
    EXPECT_EQ(item_column("status", water), "NEW");
    const auto list = tickets();
    EXPECT_EQ(by_id(list, kitchen)["status"], "READY");
    EXPECT_EQ(by_id(list, bar)["status"], "NEW");
}

TEST_F(StationsTest, AReadFaultAnswersTheServerErrorWithoutTheDatabasesWords) {
    const auto order = rows.bill();
    rows.line(order, rows.ticket(order, kBar));
    // A word where the ticket number belongs makes reading the list fail after the request itself
    // has passed, so this reaches the server's error path and not a refusal.
    rows.sql("UPDATE tickets SET ticket_no = 'twelve'");
    auto res = get("/api/tickets", admin);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.json(), Json({{"error", "internal server error"}}));
}

// A kitchen that never bumps its tickets: `count` tickets of the bill, one a minute from
// `oldest` minutes ago, each with one line still to make. Their ids, oldest first.
std::vector<std::int64_t> pile_up(TicketRows& rows, std::int64_t order, int count, int oldest) {
    std::vector<std::int64_t> out;
    // One transaction for the whole pile, since otherwise each insert would be committed on its
    // own, which is slow for hundreds of rows. SQLite doesn't nest BEGIN, so the helpers called in
    // the loop must not open a transaction themselves.
    rows.sql("BEGIN");
    for (int i = 0; i < count; ++i) {
        // A count of 100 from 600 minutes ago covers minutes 600 down to 501. Keep the count no
        // larger than the age, or the last tickets would be dated in the future.
        out.push_back(rows.ticket(order, kKitchen, "NEW", oldest - i));
        rows.line(order, out.back(), {.station = kKitchen});
    }
    rows.sql("COMMIT");
    return out;
}

// A bill paid `minutes` ago.
std::int64_t paid_bill(TicketRows& rows, int minutes) {
    const auto order = rows.bill({.status = "PAID"});
    // The age of the closing is set apart from the age of the tickets, because the cap judges a
    // bill by when it closed.
    rows.sql("UPDATE orders SET closed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1) WHERE id = ?2",
             "-" + std::to_string(minutes) + " minutes", order);
    return order;
}

// More unserved tickets of open bills than the cap: the guests who have waited longest are still
// at their tables, so every one of them is listed and nothing is left out.
TEST_F(StationsTest, EveryUnservedTicketOfAnOpenBillIsListedWhateverTheCap) {
    std::vector<std::int64_t> open;
    for (int bill = 0; bill < 20; ++bill) {
        // Ten bills of 12 tickets and ten of 11 make 230. Each bill starts 12 minutes after the
        // one before, so the piles don't overlap in time, and all stay well inside the age limit.
        const auto more = pile_up(rows, rows.bill(), bill < 10 ? 12 : 11, 300 - bill * 12);
        open.insert(open.end(), more.begin(), more.end());
    }
    // Guards the test itself: were the cap raised to 230 or more, the checks below would pass
    // without proving anything.
    ASSERT_GT(open.size(), static_cast<std::size_t>(server::api::kMostOnStationList));
    std::ranges::sort(open);
    for (const std::string query : {"?station=1", ""}) {
        const auto res = get("/api/tickets" + query, admin);
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(ids(res.json()), open) << query;
        EXPECT_EQ(res.header("x-tickets-left-out"), "0") << query;
    }
}

// Over the cap with old tickets of bills paid long ago, the cap takes those off, the oldest
// first, and says how many; tickets of open bills, of a bill paid lately and of a long-paid
// bill whose line was moved to an open one all stay, however old.
TEST_F(StationsTest, TheCapLeavesOutOnlyTheOldestTicketsOfLongClosedBillsAndSaysHowMany) {
    const auto open_bill = rows.bill();
    const auto moved_from = paid_bill(rows, 300);
    const auto moved = pile_up(rows, moved_from, 1, 700);
    // The ticket's own bill was paid long ago, but its one line now belongs to the open bill. That
    // alone keeps the oldest ticket of all on the list.
    rows.move_line(std::stoll(rows.text("SELECT id FROM order_items WHERE ticket_id = ?1", moved[0])), open_bill, 1);
    const auto long_paid = pile_up(rows, paid_bill(rows, 120), 100, 600);
    const auto open = pile_up(rows, open_bill, 150, 480);
    const auto lately_paid = pile_up(rows, paid_bill(rows, 10), 20, 300);
    // 171 always listed leave room for the 29 newest of the 100 long-paid ones.
    std::vector<std::int64_t> listed = {moved[0]};
    // The piles were made from oldest to newest, so this order is by age and by id alike. The 29
    // kept are those made 529 to 501 minutes ago.
    listed.insert(listed.end(), long_paid.end() - 29, long_paid.end());
    listed.insert(listed.end(), open.begin(), open.end());
    listed.insert(listed.end(), lately_paid.begin(), lately_paid.end());

    for (const std::string query : {"?station=1", "", "?station=1&recent=true"}) {
        const auto res = get("/api/tickets" + query, admin);
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(ids(res.json()), listed) << query;
        // 100 long-paid tickets less the 29 that fit leaves 71. Asking for recent ones changes
        // nothing, as no line has been served yet.
        EXPECT_EQ(res.header("x-tickets-left-out"), "71") << query;
    }
    // Served tickets make room: the left-out ones come back, newest first.
    rows.sql("UPDATE order_items SET status = 'SERVED', served_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours') "
             "WHERE order_id = ?1",
             open_bill);
    const auto res = get("/api/tickets?station=1", admin);
    // Serving the open bill's lines removes its 150 tickets and also the moved one, whose line is
    // on that bill now. The 100 long-paid and 20 lately paid remain, below the cap.
    EXPECT_EQ(res.json().size(), 120u);
    EXPECT_EQ(res.header("x-tickets-left-out"), "0");
}

// Thirty screens ask every few seconds: an unchanged list is answered by its tag alone, and
// any change to what it shows gives a new one.
TEST_F(StationsTest, AnUnchangedListIsAnsweredByItsTag) {
    const auto order = rows.bill();
    const auto ticket = rows.ticket(order, kBar);
    const auto item = rows.line(order, ticket);
    const auto read = [&](const std::string& query, const std::string& tag) {
        std::vector<std::string> headers{admin};
        if (!tag.empty()) headers.push_back("If-None-Match: " + tag);
        return http_get(server.url("/api/tickets" + query), headers);
    };
    const auto first = read("?station=2", "");
    ASSERT_EQ(first.status, 200);
    const auto tag = first.header("etag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(first.header("cache-control"), "no-cache");
    const auto same = read("?station=2", tag);
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.header("etag"), tag);
    // The same single ticket would be listed for this query and the next, yet the tag doesn't
    // match: it belongs to the query as well as to the rows.
    EXPECT_EQ(read("?station=2&recent=true", tag).status, 200);
    EXPECT_EQ(read("", tag).status, 200);

    // Each entry touches a different source of the list: line, ticket, bill, station and user. The
    // new kitchen ticket isn't on the bar's list, yet a new tag is expected for it too, so a new
    // tag doesn't prove that the shown rows differ.
    const std::vector<std::function<void()>> changes = {
        [&] { ASSERT_EQ(set_status({{"itemIds", {item}}, {"status", "PREPARING"}}).status, 204); },
        [&] { rows.sql("UPDATE tickets SET print_error = 'off' WHERE id = ?1", ticket); },
        [&] { rows.ticket(order, kKitchen); },
        [&] { rows.sql("UPDATE orders SET label = 'Table 9' WHERE id = ?1", order); },
        [&] { rows.sql("UPDATE stations SET name = 'Back bar' WHERE id = ?1", kBar); },
        [&] { rows.sql("UPDATE users SET name = 'Boss' WHERE id = 1"); },
    };
    auto last = tag;
    for (const auto& change : changes) {
        change();
        const auto fresh = read("?station=2", last);
        EXPECT_EQ(fresh.status, 200);
        EXPECT_NE(fresh.header("etag"), last);
        // Each change is measured against the tag just before it, so every one must alter the tag
        // by itself and can't lean on an earlier change.
        last = fresh.header("etag");
    }
}

}  // namespace
}  // namespace tapfold::test
