// A drawer as read back from a real database: its lines from the money rows, its counts and
// differences once cashed up, the holder's bills, and the drawers of a day.
#include <gtest/gtest.h>

#include "drawer_rows.hpp"
#include "drawers/shift_record.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using namespace tapfold::test;

namespace {

using Json = nlohmann::ordered_json;

// Each test writes rows with raw SQL through rows, then reads the drawer back with read_shift and
// compares the result with sums worked out by hand. googletest builds a new fixture object for
// each test, so the clock, the database and Cy's row are set up again every time.
class DrawerRecord : public ::testing::Test {
protected:
    // A failed read throws instead of asserting, because googletest's ASSERT macros can't be used
    // in a function that returns a value. The exception fails the test and carries the error's
    // debug text.
    Shift read(std::int64_t id) {
        auto s = read_shift(conn, id);
        if (!s) throw std::runtime_error(s.error().debug());
        return *s;
    }
    // The reference points into s.methods, so the Shift must outlive it: keep the result of read
    // in a variable before holding on to a line. A missing method throws, so no test compares
    // against a made-up line.
    const MethodLine& line(const Shift& s, const std::string& method) {
        for (const auto& l : s.methods)
            if (l.method == method) return l;
        throw std::runtime_error("no " + method + " line");
    }
    // Joins the method codes in their stored order with a space after each, the last included, so
    // one string comparison checks which lines exist and how they are ordered. Expected strings
    // must end in a space too.
    std::string methods(const Shift& s) {
        std::string out;
        for (const auto& l : s.methods) out += l.method + " ";
        return out;
    }

    // Members are built in declaration order and the later ones depend on it: rows needs db, conn
    // is taken from rows, and cy is inserted through rows. Moving one above what it uses would
    // read an object that isn't built yet.
    FakeWallClock clock{tonight_at_nine()};
    TestDb db;
    DrawerRows rows{db.conn()};
    db::Connection& conn = rows.conn();
    std::int64_t cy = rows.person("Cy");
};

TEST_F(DrawerRecord, ANewDrawerHasFourLinesAndNothingCounted) {
    const auto id = rows.drawer(cy, kTonight, 500);
    // The whole JSON text is compared below, so the opening time has to be a fixed value.
    rows.sql("UPDATE shifts SET opened_at = '2025-03-01T20:00:00.000Z' WHERE id = ?1", id);
    // The shared tail of the three lines without a float. A count that was never made is null,
    // which keeps it apart from a count of 0.
    const std::string zero_line = R"(,"currency":"LE","takings":0.0,"payments":0,"expected":0.0,"counted":null,"difference":null})";
    // Comparing the dumped text also pins the order of the keys and the number types: money prints
    // as 0.0, counts of rows as 0. The float of 500 raises only the expected cash, not the
    // takings.
    EXPECT_EQ(to_json(read(id)).dump(),
              R"({"id":)" + std::to_string(id) + R"(,"userId":)" + std::to_string(cy) +
                  R"(,"userName":"Cy","role":"CASHIER","businessDay":"2025-03-01","status":"OPEN","openingFloat":500.0,)"
                  R"("openedAt":"2025-03-01T20:00:00.000Z","openedBy":"Owner","closedAt":null,"closedBy":null,"note":"",)"
                  R"("barId":null,"barName":null,"isDoor":false,"openingFloatUsd":0.0,"methods":[)"
                  R"({"method":"CASH","currency":"LE","takings":0.0,"payments":0,"expected":500.0,"counted":null,"difference":null},)"
                  R"({"method":"ORANGE_MONEY")" + zero_line + R"(,{"method":"AFRIMONEY")" + zero_line +
                  R"(,{"method":"CARD")" + zero_line +
                  R"(],"takingsTotal":0.0,"doorTakings":0.0,"depositTakings":0.0,"difference":null,"differenceUsd":null,)"
                  R"("soldBills":0,"soldTotal":0.0,"openBills":0,"openOwed":0.0})");
}

TEST_F(DrawerRecord, TheDollarLineShowsWhereverDollarsCouldBe) {
    // Each case after the first switches on a single reason for the dollar line, so every reason
    // has to be enough by itself.
    struct Case {
        std::string what;
        bool usd_enabled;
        double float_usd;
        bool dollar_row;
        bool dollar_count;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"no dollars anywhere", false, 0, false, false, false},
        {"the venue takes dollars", true, 0, false, false, true},
        {"a dollar float", false, 5, false, false, true},
        {"a dollar payment", false, 0, true, false, true},
        {"a dollar count", false, 0, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The setting belongs to the venue, not to a drawer, so it is written for every case;
        // otherwise the true of the second case would carry over into those after it.
        rows.sql("UPDATE app_settings SET usd_enabled = ?1", c.usd_enabled);
        // A new holder for each case, so nobody has two open drawers at once.
        const auto holder = rows.person("Holder " + c.what);
        const auto id = rows.drawer(holder, kTonight, 0, c.float_usd);
        if (c.dollar_row)
            rows.payment_into(id, rows.bill(), {.amount = 250, .currency = "USD", .fx_tendered = 10});
        // Both amounts are 0: it is the presence of the count row that brings up the line, not its
        // value.
        if (c.dollar_count) rows.sql("INSERT INTO cash_counts_usd (shift_id, expected, counted) VALUES (?1, 0, 0)", id);
        const auto s = read(id);
        EXPECT_EQ(methods(s), c.shown ? "CASH ORANGE_MONEY AFRIMONEY CARD CASH_USD " : "CASH ORANGE_MONEY AFRIMONEY CARD ");
        // The payment case is left out because its $10 would give one payment and an expected 10
        // instead of the bare float.
        if (c.shown && !c.dollar_row) {
            EXPECT_EQ(line(s, "CASH_USD").payments, 0);
            EXPECT_EQ(line(s, "CASH_USD").expected, c.float_usd);
        }
    }
}

TEST_F(DrawerRecord, EachLineExpectsItsFloatAndWhatItTook) {
    const auto id = rows.drawer(cy, kTonight, 500, 20);
    // A second drawer that shares the bill, to show that money is split by drawer and not by bill.
    const auto other = rows.drawer(rows.person("Di"));
    const auto bill = rows.bill();
    rows.payment_into(id, bill, {.amount = 1000});
    rows.payment_into(id, bill, {.method = "ORANGE_MONEY", .amount = 2000});
    // A voided row must change neither sum nor count: Orange Money stays at 2000 from 1 payment.
    rows.payment_into(id, bill, {.method = "ORANGE_MONEY", .amount = 999, .voided = true});
    // A third decimal separates rounded figures from raw ones: the line shows 700.33, while the
    // raw total further down keeps 700.333.
    rows.payment_into(id, bill, {.method = "CARD", .amount = 700.333});
    // $30 for 500 with 100 leones change; $10 for 200 with $2 back.
    rows.payment_into(id, bill, {.amount = 500, .currency = "USD", .change_given = 100, .fx_tendered = 30});
    // Change given in dollars comes off the dollar line, so this row adds 10 - 2 = 8 there. Change
    // given in leones, as in the row before, comes off the cash line instead.
    rows.payment_into(id, bill, {.amount = 200, .currency = "USD", .fx_tendered = 10, .fx_change = 2});
    rows.payment_into(id, bill, {.amount = 50, .currency = "USD", .fx_tendered = 5, .voided = true});
    const auto deposit = rows.deposit_into(id, {.amount = 300});
    rows.deposit_into(id, {.method = "AFRIMONEY", .amount = 400});
    rows.deposit_into(id, {.amount = 123, .voided = true});
    // Paid out of the deposit: counted when the deposit was taken, in no drawer now.
    rows.payment_into(other, bill, {.amount = 300, .deposit = deposit});
    // Even in the drawer that took the deposit, spending it adds nothing. Counted again, the cash
    // would read 1700 from 4 payments instead of 1400 from 3.
    rows.payment_into(id, bill, {.amount = 300, .deposit = deposit});
    rows.entry_into(id, {.amount = 200});
    // A free entry is stored with a method of its own but gets no line, as the list of methods
    // below shows.
    rows.entry_into(id, {.method = "FREE", .amount = 0});
    rows.entry_into(id, {.amount = 80, .voided = true});
    // One row feeds two figures: $10 on the dollar line and its worth of 250 leones in the gate
    // takings.
    rows.entry_into(id, {.amount = 250, .currency = "USD", .fx_tendered = 10});
    // Someone else's drawer takes nothing from this one.
    rows.payment_into(other, bill, {.amount = 5000});

    const auto s = read(id);
    EXPECT_EQ(methods(s), "CASH ORANGE_MONEY AFRIMONEY CARD CASH_USD ");
    // payments counts the rows paid in that line's own money. The 100 leones of change lower the
    // cash takings, but the dollar payment behind them counts only on the dollar line.
    struct Want {
        std::string method;
        double takings;
        std::int64_t payments;
        double expected;
    };
    const std::vector<Want> want = {
        // 1000 paid + 300 deposit + 200 at the gate, less the 100 given back on dollars.
        {"CASH", 1400, 3, 1900},
        {"ORANGE_MONEY", 2000, 1, 2000},
        {"AFRIMONEY", 400, 1, 400},
        {"CARD", 700.33, 1, 700.33},
        // $30 + $10 - $2 paid, $10 at the gate, on a float of $20.
        {"CASH_USD", 48, 3, 68},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.method);
        const auto& l = line(s, w.method);
        EXPECT_EQ(l.currency, w.method == "CASH_USD" ? "USD" : "LE");
        EXPECT_EQ(l.takings, w.takings);
        EXPECT_EQ(l.payments, w.payments);
        EXPECT_EQ(l.expected, w.expected);
        EXPECT_FALSE(l.counted);
    }
    // Leones of every row: 3000 + 700.333 + 700 in bills, 700 in deposits, 450 at the gate.
    EXPECT_EQ(s.takings_total, 5550.33);
    // 200 in cash plus the 250 leones that the $10 was worth; the free and the voided entry add
    // nothing.
    EXPECT_EQ(s.door_takings, 450);
    EXPECT_EQ(s.deposit_takings, 700);
    EXPECT_FALSE(s.difference);
    EXPECT_FALSE(s.difference_usd);

    // The totals query hands back the unrounded sum, 5550.333, while the drawer itself shows
    // 5550.33.
    const auto totals = shift_money_totals(conn, id);
    ASSERT_TRUE(totals);
    EXPECT_DOUBLE_EQ(totals->all, 5550.333);
    // Only the dollars taken, 30 + 8 + 10; the float of 20 is added later, when the line's
    // expected 68 is worked out.
    const auto usd = shift_usd_cash(conn, id);
    ASSERT_TRUE(usd);
    EXPECT_EQ(usd->rows, 3);
    EXPECT_EQ(usd->dollars, 48);
}

TEST_F(DrawerRecord, ACashedUpDrawerKeepsItsCountsWhateverTheRowsSayLater) {
    const auto id = rows.drawer(cy, kTonight, 500, 20);
    rows.payment_into(id, rows.bill(), {.method = "CARD", .amount = 1000});
    // The counts go in while the drawer is still open, so the effect of the status can be seen
    // separately from that of the counts.
    rows.sql("INSERT INTO cash_counts (shift_id, method, expected, counted) VALUES (?1, 'CASH', 500, 495), "
             "(?1, 'ORANGE_MONEY', 0, 0), (?1, 'AFRIMONEY', 0, 0), (?1, 'CARD', 1000, 1002)",
             id);
    // Open, the counts show line by line but the drawer has no difference yet.
    auto open = read(id);
    // A difference is counted less expected, 495 - 500, so a negative one means money is short.
    EXPECT_EQ(line(open, "CASH").difference, -5);
    EXPECT_FALSE(open.difference);

    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", id);
    // A payment that arrives after closing moves the takings to 1050 but must leave the stored
    // expectation alone. Worked out afresh, the line would expect 1050 and turn an excess of 2
    // into a shortage of 48.
    rows.payment_into(id, rows.bill(), {.method = "CARD", .amount = 50});
    const auto closed = read(id);
    EXPECT_EQ(line(closed, "CARD").expected, 1000);
    EXPECT_EQ(line(closed, "CARD").takings, 1050);
    EXPECT_EQ(line(closed, "CARD").counted, 1002);
    EXPECT_EQ(line(closed, "CARD").difference, 2);
    // The sum over the four leone lines: -5 + 0 + 0 + 2.
    EXPECT_EQ(closed.difference, -3);
    // The dollar line was never counted.
    EXPECT_FALSE(line(closed, "CASH_USD").counted);
    // With no stored count to go by, the expectation still comes from the float and the rows, here
    // 20 + 0.
    EXPECT_EQ(line(closed, "CASH_USD").expected, 20);
    EXPECT_FALSE(closed.difference_usd);

    rows.sql("INSERT INTO cash_counts_usd (shift_id, expected, counted) VALUES (?1, 20, 19.99)", id);
    // 19.99 - 20 in binary floating point is not exactly -0.01, so this exact comparison also
    // needs the difference to be rounded to cents.
    EXPECT_EQ(read(id).difference_usd, -0.01);
}

TEST_F(DrawerRecord, TheHoldersOwnBillsOfTheDrawersDay) {
    const auto first = rows.drawer(cy);
    // The first drawer is closed before the second is opened, which leaves Cy with two drawers on
    // the same day.
    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", first);
    const auto second = rows.drawer(cy);
    // Makes a bill with one priced item, then sets who opened it, since the holder's figures go by
    // the opener.
    const auto bill_of = [&](const std::string& status, std::int64_t opener, const std::string& day, double price) {
        const auto id = rows.bill(day, status);
        rows.sql("UPDATE orders SET opened_by = ?1 WHERE id = ?2", opener, id);
        rows.item(id, 1, price);
        return id;
    };
    const auto paid = bill_of("PAID", cy, kTonight, 1000);
    rows.payment_into(second, paid, {.amount = 1000});
    const auto open = bill_of("OPEN", cy, kTonight, 800);
    rows.payment_into(second, open, {.amount = 300.5});
    // No payment row belongs to this bill, yet it counts as sold: the total is built from the
    // bills, not from the money taken. It also brings the sum to 1000.125, which must round up to
    // 1000.13.
    bill_of("PAID", cy, kTonight, 0.125);
    // Bills that must stay out are priced at 5000, so one slipping in would be plain in the total.
    bill_of("CANCELLED", cy, kTonight, 5000);
    bill_of("PAID", cy, "2025-02-28", 5000);
    // Someone else's bill, even when this drawer took its money.
    const auto others = bill_of("PAID", 1, kTonight, 5000);
    rows.payment_into(second, others, {.amount = 5000});

    // Every payment went into the second drawer, yet both report the same figures, because these
    // follow the holder and the day and not the drawer.
    for (const auto id : {first, second}) {
        const auto s = read(id);
        EXPECT_EQ(s.sold_bills, 2);
        EXPECT_EQ(s.sold_total, 1000.13);
        EXPECT_EQ(s.open_bills, 1);
        // The bill's 800 less the 300.5 already paid on it.
        EXPECT_EQ(s.open_owed, 499.5);
    }
}

TEST_F(DrawerRecord, MissingNamesReadAsTheirFallbacks) {
    const auto bar = rows.sql("INSERT INTO stock_locations (name, kind) VALUES ('Roof Bar', 'BAR')");
    const auto gone = rows.person("Gone");
    const auto id = rows.drawer(gone);
    // The holder is also made the opener, so deleting one user below takes away both names. The 7
    // shows that a door flag other than 1 still reads as true.
    rows.sql("UPDATE shifts SET bar_id = ?1, opened_by = ?2, is_door = 7 WHERE id = ?3", bar, gone, id);
    EXPECT_EQ(read(id).bar_name, "Roof Bar");
    EXPECT_TRUE(read(id).is_door);

    // SQLite would otherwise be free to refuse rows that point at nobody. The setting belongs to
    // the connection, so it stays off for the rest of this test.
    rows.sql("PRAGMA foreign_keys = OFF");
    rows.sql("UPDATE shifts SET closed_by = 999 WHERE id = ?1", id);
    rows.sql("DELETE FROM users WHERE id = ?1", gone);
    rows.sql("DELETE FROM stock_locations WHERE id = ?1", bar);
    const auto s = read(id);
    // The stored ids survive although their rows are gone. The holder's name falls back to a
    // question mark, while the names of opener, closer and bar are simply absent.
    EXPECT_EQ(s.user_id, gone);
    EXPECT_EQ(s.user_name, "?");
    EXPECT_EQ(s.role, "");
    EXPECT_FALSE(s.opened_by);
    EXPECT_FALSE(s.closed_by);
    EXPECT_EQ(s.bar_id, bar);
    EXPECT_FALSE(s.bar_name);

    // Calls read_shift directly, since read would throw on the very error that is checked here.
    auto missing = read_shift(conn, id + 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
}

TEST_F(DrawerRecord, ADaysDrawersAndThoseStillOpenFromEarlier) {
    const auto di = rows.person("Di");
    const auto ed = rows.person("Ed");
    // Never closed, so it has to turn up in the list of each later day as well as its own.
    const auto old_open = rows.drawer(cy, "2025-02-27");
    const auto old_closed = rows.drawer(di, "2025-02-27");
    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", old_closed);
    const auto yesterday_closed = rows.drawer(di, "2025-02-28");
    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", yesterday_closed);
    const auto tonight = rows.drawer(di);
    const auto tonight_closed = rows.drawer(ed);
    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", tonight_closed);

    // Reduces the list to ids but keeps its order, so the comparisons below check the order too.
    const auto ids = [&](const std::string& day) {
        auto list = shifts_of_day(conn, day);
        if (!list) throw std::runtime_error(list.error().debug());
        std::vector<std::int64_t> out;
        for (const auto& s : *list) out.push_back(s.id);
        return out;
    };
    // Yesterday's closed drawer is left out: from earlier days only those still open are carried
    // along.
    EXPECT_EQ(ids(kTonight), (std::vector<std::int64_t>{old_open, tonight, tonight_closed}));
    // Tonight's open drawer is missing here, because an open drawer is carried forward to later
    // days and never back to earlier ones.
    EXPECT_EQ(ids("2025-02-28"), (std::vector<std::int64_t>{old_open, yesterday_closed}));
    EXPECT_EQ(ids("2025-02-27"), (std::vector<std::int64_t>{old_open, old_closed}));
    EXPECT_TRUE(ids("2025-02-26").empty());

    // Di's two closed drawers are passed over. Ed has only a closed one, which gives an empty
    // value and not an error.
    EXPECT_EQ(open_shift_of_user(conn, di), tonight);
    EXPECT_EQ(open_shift_of_user(conn, ed), std::nullopt);
}

}  // namespace
