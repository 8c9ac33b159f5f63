// Writes a device may send again because their answer was lost, through the real server: each
// resent under its clientRef is answered from the first and writes nothing more, a reference
// used by another kind of write is refused, and a device can ask whether a reference was
// recorded before the person tries again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "money_fixture.hpp"
#include "orders/client_ref.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

class ResentWrites : public MoneyApi {
protected:
    // Everything a write can leave behind, to compare before and after a resend.
    std::string everything() {
        std::string out = trail();
        for (const auto* query : {"SELECT * FROM orders ORDER BY id", "SELECT * FROM payments ORDER BY id",
                                  "SELECT * FROM audit_log ORDER BY id", "SELECT * FROM client_requests ORDER BY ref"})
            for (const auto& line : lines(query)) out += line + "\n";
        return out;
    }
    bool recorded(const std::string& ref) {
        return ok(get("/api/client-refs/" + ref, admin))["recorded"].get<bool>();
    }
    // Sends the write, then sends it again as a device that lost the answer: the second
    // answer matches the first and nothing more was written.
    Json sent_twice(const std::string& to, const Json& body) {
        const auto first = ok(post(to, body));
        const auto after_first = everything();
        const auto again = ok(post(to, body));
        EXPECT_EQ(everything(), after_first) << to;
        EXPECT_EQ(again, first) << to;
        return first;
    }
};

TEST_F(ResentWrites, EachBillWriteIsDoneOnceUnderItsReference) {
    const auto beer = rows.item(bill, 2, 1000);
    const auto into = rows.bill();
    rows.item(into, 1, 500);
    rows.sql("INSERT INTO counters (name, value) VALUES ('order', 2) ON CONFLICT(name) DO UPDATE SET value = 2");

    const auto merged = sent_twice(path(bill, "merge"), {{"intoOrderId", into}, {"clientRef", "merge-1"}});
    EXPECT_EQ(merged["id"], into);
    EXPECT_EQ(merged["totals"]["subtotal"], 2500.0);
    EXPECT_TRUE(recorded("merge-1"));
    EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'merge'"), 1);

    const auto empty = rows.bill();
    const auto cancelled = sent_twice(path(empty, "cancel"), {{"clientRef", " cancel-1 "}});
    EXPECT_EQ(cancelled["status"], "CANCELLED");
    EXPECT_TRUE(recorded("cancel-1"));

    // A payment voided twice: the second would be refused as already void without the reference.
    open_drawer(kOwnerId);
    const auto paid = rows.bill();
    rows.item(paid, 1, 800);
    const auto payment = ok(post(path(paid, "payments"), {{"method", "CASH"}, {"amount", 800}}))["paymentId"];
    const auto reopened = sent_twice("/api/payments/" + payment.dump() + "/void",
                                     {{"reason", "wrong bill"}, {"clientRef", "pv-1"}});
    EXPECT_EQ(reopened["status"], "OPEN");
    EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'void' AND area = 'payments'"), 1);

    // Deposits used twice: the resend is answered with the bill, not refused.
    const auto booked = rows.bill();
    rows.item(booked, 1, 1000);
    booking_with_deposits(booked, {300});
    const auto used = sent_twice(path(booked, "use-deposit"), {{"clientRef", "dep-1"}});
    EXPECT_EQ(used["totals"]["balance"], 700.0);
    EXPECT_EQ(count("SELECT count(*) FROM payments WHERE deposit_id IS NOT NULL"), 1);
    (void)beer;
}

// A device told "not recorded" acts on it: the person tries again under a new reference. The
// original request, held up on the network and arriving after that answer, must write nothing,
// or the money would be taken twice; and the answer must stay "not recorded".
TEST_F(ResentWrites, ARequestArrivingAfterItsNotRecordedAnswerWritesNothing) {
    rows.item(bill, 2, 1000);
    open_drawer(kOwnerId);
    const auto booking = rows.sql("INSERT INTO reservations (name, res_date) VALUES ('Kamara', ?1)", kTonight);
    booking_with_deposits(bill, {300});
    const auto empty = rows.bill();
    const auto all = [&] {
        auto out = everything();
        for (const auto* query : {"SELECT * FROM deposits ORDER BY id", "SELECT * FROM door_entries ORDER BY id"})
            for (const auto& line : lines(query)) out += line + "\n";
        return out;
    };
    struct Case {
        std::string to;
        Json body;
    };
    const std::vector<Case> cases{
        {path(bill, "use-deposit"), Json::object()},
        {path(bill, "payments"), {{"method", "CASH"}, {"amount", 500}}},
        {path(empty, "cancel"), Json::object()},
        {"/api/reservations/" + std::to_string(booking) + "/deposits", {{"method", "CASH"}, {"amount", 500}}},
        {"/api/door/entries", {{"people", 1}, {"free", true}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto ref = "late-" + std::to_string(++n);
        EXPECT_FALSE(recorded(ref)) << c.to;
        const auto before = all();
        auto body = c.body;
        body["clientRef"] = " " + ref + " ";
        EXPECT_EQ(refusal_text(post(c.to, body)), "that request arrived too late and was not recorded — try again") << c.to;
        EXPECT_EQ(all(), before) << c.to;
        EXPECT_FALSE(recorded(ref)) << c.to;
        // The retry goes under a new reference and is taken.
        body["clientRef"] = "retry-" + std::to_string(n);
        EXPECT_EQ(post(c.to, body).status, 200) << c.to << " " << body.dump();
        EXPECT_TRUE(recorded("retry-" + std::to_string(n))) << c.to;
    }
}

// Asking closes a reference for good, so what is asked is bounded: a reference no longer than
// the client's own, and closed ones are forgotten by the daily upkeep once no request under
// them can still arrive.
TEST_F(ResentWrites, ClosedReferencesAreShortAndForgottenAfterThreeDays) {
    const std::string clients_longest = "dev-" + std::string(60, 'a');
    EXPECT_FALSE(recorded(clients_longest));
    const auto too_long = get("/api/client-refs/" + std::string(65, 'x'), admin);
    EXPECT_EQ(too_long.status, 400);
    EXPECT_EQ(refusal_text(too_long), "that request reference is too long");
    EXPECT_EQ(lines("SELECT ref FROM closed_client_refs"), std::vector<std::string>{clients_longest});

    struct Closed {
        std::string ref;
        std::string age;  // an SQLite date modifier back from now
        bool kept;
    };
    const std::vector<Closed> closed = {
        {"just now", "-0 seconds", true},
        {"two days", "-2 days", true},
        {"nearly three days", "-71 hours", true},
        {"three days and a minute", "-4321 minutes", false},
        {"a month", "-30 days", false},
    };
    for (const auto& c : closed)
        rows.sql("INSERT INTO closed_client_refs (ref, at) VALUES (?1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?2))", c.ref,
                 c.age);
    ASSERT_EQ(tapfold::server::api::prune_closed_client_refs(rows.conn()).value(), 2);
    std::vector<std::string> kept{clients_longest};
    for (const auto& c : closed)
        if (c.kept) kept.push_back(c.ref);
    EXPECT_THAT(lines("SELECT ref FROM closed_client_refs"), ::testing::UnorderedElementsAreArray(kept));
    // A kept one still refuses its late request.
    rows.item(bill, 1, 1000);
    open_drawer(kOwnerId);
    EXPECT_EQ(refusal_text(post(path(bill, "payments"), {{"method", "CASH"}, {"amount", 500}, {"clientRef", "two days"}})),
              "that request arrived too late and was not recorded — try again");
}

// A person closes at most 1,000 references a day, in all of their sessions together (a PIN
// opens as many as anyone asks for) and across a restart, so one account can't fill the disk
// by asking made-up ones; a device's own asks stay far below that. Past the bound a new one is
// refused and nothing is written, while a recorded one still answers (what a device must
// learn), an already closed one still answers, and other people go on as before.
TEST_F(ResentWrites, APersonClosesAtMostTheirDayShareOfReferencesInAllTheirSessions) {
    const auto fatu = add_signed_in("Fatu", server::Role::WAITER);
    const auto her_phone = fatu.cookie;
    const auto her_tablet = cookie_from(sign_in(fatu.id, fatu.pin));
    // Her references of the day but two, one of the day before, and someone else's.
    rows.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
             "INSERT INTO closed_client_refs (ref, user_id) SELECT 'asked-' || i, ?2 FROM n",
             server::api::kClosedClientRefsPerPersonDay - 2, fatu.id);
    rows.sql("INSERT INTO closed_client_refs (ref, user_id, at) "
             "VALUES ('yesterday', ?1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-25 hours'))",
             fatu.id);
    rows.sql("INSERT INTO closed_client_refs (ref, user_id) VALUES ('the-owners', ?1)", kOwnerId);
    const auto ask = [&](const std::string& ref, const std::string& cookie) {
        return get("/api/client-refs/" + ref, cookie);
    };

    // Her last two of the day, one in each session; then neither session closes another.
    EXPECT_EQ(ok(ask("from-her-phone", her_phone))["recorded"], false);
    EXPECT_EQ(ok(ask("from-her-tablet", her_tablet))["recorded"], false);
    const auto closed = count("SELECT count(*) FROM closed_client_refs");
    for (const auto& cookie : {her_phone, her_tablet}) EXPECT_EQ(ask("one-too-many", cookie).status, 429);
    EXPECT_EQ(count("SELECT count(*) FROM closed_client_refs"), closed);

    // Not closed, so a request under it still goes through.
    const auto empty = rows.bill();
    EXPECT_EQ(ok(post(path(empty, "cancel"), {{"clientRef", "one-too-many"}}))["status"], "CANCELLED");

    // The count is the database's: a restart, and a session opened after it, change nothing.
    server.restart();
    const auto after_restart = cookie_from(sign_in(fatu.id, fatu.pin));
    struct Case {
        std::string what, cookie, ref;
        int status;
        bool recorded = false;
    };
    const std::vector<Case> cases = {
        {"a new one from her phone", her_phone, "another-new-one", 429},
        {"a new one from her tablet", her_tablet, "another-new-one", 429},
        {"a new one from a session opened after the restart", after_restart, "another-new-one", 429},
        {"one she closed in another session", her_phone, "from-her-tablet", 200, false},
        {"one recorded", after_restart, "one-too-many", 200, true},
        {"a new one from someone else", admin, "the-owners-new-one", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto res = ask(c.ref, c.cookie);
        EXPECT_EQ(res.status, c.status) << res.body;
        if (res.status == 200) {
            EXPECT_EQ(res.json()["recorded"], c.recorded);
        }
    }
    // Only the other person's was closed.
    EXPECT_EQ(count("SELECT count(*) FROM closed_client_refs"), closed + 1);
    EXPECT_EQ(count("SELECT count(*) FROM closed_client_refs WHERE ref = 'the-owners-new-one'"), 1);
}

// The routes that take nothing but an optional reference read a POST without a body as one
// without a reference, as callers that send no body expect.
TEST_F(ResentWrites, ABodylessPostIsARequestWithoutAReference) {
    rows.item(bill, 1, 1000);
    booking_with_deposits(bill, {1000});
    const auto empty = rows.bill();
    const auto bare = [&](const std::string& to) {
        return http({.method = "POST", .url = server.url(to), .body = "", .headers = {admin}});
    };
    const auto used = bare(path(bill, "use-deposit"));
    ASSERT_EQ(used.status, 200) << used.body;
    EXPECT_EQ(used.json()["status"], "PAID");
    const auto cancelled = bare(path(empty, "cancel"));
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(cancelled.json()["status"], "CANCELLED");
    EXPECT_EQ(count("SELECT count(*) FROM client_requests"), 0);
    // A body that is there must still say it is JSON, and a payment still needs its body.
    EXPECT_EQ(http({.method = "POST", .url = server.url(path(rows.bill(), "cancel")), .body = "{}", .headers = {admin}})
                  .status,
              415);
    EXPECT_EQ(bare(path(rows.bill(), "payments")).status, 415);
}

TEST_F(ResentWrites, ATableMoveResentMovesNothingMore) {
    const auto t1 = rows.table("T1");
    const auto t2 = rows.table("T2");
    const auto t3 = rows.table("T3");
    rows.sql("UPDATE orders SET kind = 'TABLE', label = 'T1', table_id = ?1 WHERE id = ?2", t1, bill);
    const auto to_t2 = [&](const std::string& ref) {
        return post("/api/floor/tables/" + std::to_string(t1) + "/move", {{"toTableId", t2}, {"clientRef", ref}});
    };
    ok(to_t2("move-1"));
    const auto after = everything();
    ok(to_t2("move-1"));
    EXPECT_EQ(everything(), after);
    EXPECT_EQ(rows.text("SELECT table_id FROM orders WHERE id = ?1", bill), std::to_string(t2));
    // The same reference for another destination is a mix-up; without a reference the old
    // table has nothing left to move.
    EXPECT_EQ(refusal_text(post("/api/floor/tables/" + std::to_string(t1) + "/move", {{"toTableId", t3}, {"clientRef", "move-1"}})),
              "that request was sent for another table");
    EXPECT_EQ(refusal_text(to_t2("move-2")), "there is no open bill at T1");
    EXPECT_TRUE(recorded("move-1"));
    EXPECT_FALSE(recorded("move-2"));
}

TEST_F(ResentWrites, AReferenceBelongsToOneKindOfWrite) {
    rows.item(bill, 2, 1000);
    const auto other = rows.bill();
    rows.sql("INSERT INTO client_requests (ref, kind, order_id) VALUES ('used', 'payment', ?1)", bill);
    const auto before = everything();
    struct Case {
        std::string to;
        Json body;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {path(bill, "merge"), {{"intoOrderId", other}, {"clientRef", "used"}},
         "that request reference was already used for something else"},
        {path(bill, "cancel"), {{"clientRef", "used"}}, "that request reference was already used for something else"},
        {path(other, "cancel"), {{"clientRef", "used"}}, "that request reference was already used for something else"},
        {path(bill, "use-deposit"), {{"clientRef", "used"}}, "that request reference was already used for something else"},
        {path(other, "cancel"), {{"clientRef", std::string(81, 'x')}}, "that request reference is too long"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_text(post(c.to, c.body)), c.refusal) << c.to << " " << c.body.dump();
    EXPECT_EQ(everything(), before);
}

// A reference is one write's across every kind, money and stock alike: each write under the
// reference another kind recorded first is refused in words and records nothing, and asking
// about the reference still answers for the first.
TEST_F(ResentWrites, AReferenceAnotherKindOfMoneyOrStockWriteRecordedIsRefused) {
    rows.item(bill, 2, 1000);
    open_drawer(kOwnerId);
    const auto booking = rows.sql("INSERT INTO reservations (name, res_date) VALUES ('Kamara', ?1)", kTonight);
    const auto gin = rows.sql("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'bottle', 2.5)");
    struct Write {
        std::string what, ref, to;
        Json body;  // without its clientRef
        int status;
    };
    const std::vector<Write> writes{
        {"a payment", "paid-1", path(bill, "payments"), {{"method", "CASH"}, {"amount", 100}}, 200},
        {"a deposit", "deposit-1", "/api/reservations/" + std::to_string(booking) + "/deposits",
         {{"method", "CASH"}, {"amount", 100}}, 200},
        {"a gate entry", "gate-1", "/api/door/entries", {{"people", 1}, {"free", true}}, 200},
        {"a write-off", "waste-1", "/api/stock/waste",
         {{"locationId", kBarLocation}, {"stockItemId", gin}, {"quantity", 1}, {"reason", "Broken"}}, 204},
    };
    const auto under = [](Json body, const std::string& ref) {
        body["clientRef"] = ref;
        return body;
    };
    const auto all = [&] {
        auto out = everything();
        for (const auto* query : {"SELECT * FROM deposits ORDER BY id", "SELECT * FROM deposit_refs ORDER BY ref",
                                  "SELECT * FROM door_entries ORDER BY id", "SELECT * FROM door_entry_refs ORDER BY ref",
                                  "SELECT * FROM kept_writes ORDER BY ref"})
            for (const auto& line : lines(query)) out += line + "\n";
        return out;
    };
    for (const auto& w : writes) {
        const auto first = post(w.to, under(w.body, w.ref));
        ASSERT_EQ(first.status, w.status) << w.what << " " << first.body;
    }
    const auto before = all();
    for (const auto& w : writes)
        for (const auto& earlier : writes) {
            if (&w == &earlier) continue;
            SCOPED_TRACE(w.what + " under the reference of " + earlier.what);
            const auto res = post(w.to, under(w.body, earlier.ref));
            EXPECT_EQ(res.status, 400) << res.body;
            EXPECT_EQ(refusal_text(res), "that request reference was already used for something else");
        }
    EXPECT_EQ(all(), before);
    for (const auto& w : writes) EXPECT_TRUE(recorded(w.ref)) << w.what;
}

TEST_F(ResentWrites, ABookingsDepositCountsAsRecorded) {
    const auto booking = rows.sql("INSERT INTO reservations (name, res_date) VALUES ('Kamara', ?1)", kTonight);
    open_drawer(kOwnerId);
    ok(post("/api/reservations/" + std::to_string(booking) + "/deposits",
            {{"method", "CASH"}, {"amount", 500}, {"clientRef", "bk-1"}}));
    EXPECT_TRUE(recorded("bk-1"));
    EXPECT_FALSE(recorded("bk-2"));
    EXPECT_EQ(get("/api/client-refs/" + std::string(81, 'x'), admin).status, 400);
}

}  // namespace
