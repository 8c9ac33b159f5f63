// Importing past sales: bills written as the till would have left them, on their nights, at
// their times, with payments, references and stock drawn; and the rows refused.
#include <cstdlib>
#include <ctime>

#include "import_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Builds a small venue by importing five other CSV files, then imports sales rows on top and reads
// the result back with SQL. SetUp gives the tests staff, tables, one stock item, a menu and a
// recipe, and sales() puts the shared header on a test's rows and returns either the run's summary
// line or its refusal. The expected rows are tied to that setup: prices of 150 and 50, the ids of
// the staff and the bar behind Indoor. Tests that change settings, close a night or move the time
// zone do so before the import they affect.
class SalesImport : public ImportTest {
protected:
    // The base SetUp has to come first, since the SQL and the import below already use what it
    // prepares.
    void SetUp() override {
        ImportTest::SetUp();
        // A bill at a table takes its bar from the table's area, so without this link the bills at
        // T1 and T2 would have no bar to draw Beer from, and the bar columns checked below would
        // differ.
        sql("UPDATE areas SET bar_id = (SELECT id FROM stock_locations WHERE name = 'Bar') WHERE name = 'Indoor'");
        // The order of the staff rows matters: with the owner as user 1, Ama becomes 2 and Kofi 3,
        // the ids that taken_by is checked against. Only Beer gets a recipe, so Suya sells without
        // moving stock.
        const auto done = imported({
            {"staff.csv", "name,job,pin\nAma,waiter,2468\nKofi,bartender,1357\n"},
            {"tables.csv", "area,table\nIndoor,T1\nIndoor,T2\n"},
            {"stock.csv", "item,unit,cost\nBeer bottle,bottle,8\n"},
            {"menu.csv", "category,made at,item,price\nDrinks,Bar,Beer,150\nFood,Kitchen,Suya,50\n"},
            {"recipes.csv", "menu item,stock item,quantity\nBeer,Beer bottle,1\n"},
        });
        // One summary line comes back for each file. Stopping here keeps a broken setup from
        // showing up later as puzzling sales failures.
        ASSERT_EQ(done.size(), 5u);
    }
    std::string sales(const std::string& rows) {
        const auto res = import({{"sales.csv", "bill,date,days_ago,time,item,qty,waiter,table,paid_by,guests\n" + rows}});
        if (res.status != 200) return refusal_text(res);
        return res.json()["done"][0];
    }
};

// Rows sharing a bill name become one order. B1 comes to 2 x 150 + 50 + 150 = 500, B2 to 100 and
// B3 to 50, which gives Le 650. B2 and B3 share the night of 2026-11-08, hence two nights, and B4
// counts apart because nothing says how it was paid.
TEST_F(SalesImport, BillsAreWrittenOnTheirNightsAtTheirTimes) {
    EXPECT_EQ(sales("B1,,1,22:05,Beer,2,Ama,T1,cash,3\n"
                    "B1,,1,22:28,Suya,1,Nobody,,,\n"
                    "B1,,1,22:43,beer,1,,,,\n"
                    "B2,2026-11-08,3,23:50,Suya,1,kofi,tab:  Big Joe ,card,600\n"
                    "B2,2026-11-08,,00:30,Suya,1,,,,\n"
                    "B3,,2,05:40,Suya,1,Ama,Takeaway,om,-2\n"
                    "B4,,0,,Beer,1,Ama,t2,,\n"),
              "Sales: 3 paid bills (Le 650) over 2 nights, 1 still open tonight");

    // The bill's details come from its first row, so Nobody on B1's second row isn't refused. A
    // bill closes 35 minutes after its last line: 22:43 gives 23:18. Hours after midnight but
    // before the cut-off fall on the next calendar date while keeping the night's business day, as
    // B3's 05:40 does. Guests are held between 0 and 500, so 600 becomes 500 and -2 becomes 0.
    EXPECT_EQ(lines("SELECT order_no, kind, label, covers, business_day, opened_at, ifnull(closed_at, '-'), status, "
                    "ifnull(table_id, '-'), ifnull(bar_id, '-') FROM orders ORDER BY id"),
              (std::vector<std::string>{
                  "1|TABLE|T1|3|2026-11-09|2026-11-09T22:05:00.000Z|2026-11-09T23:18:00.000Z|PAID|1|2",
                  "2|TAB|Big Joe|500|2026-11-08|2026-11-08T23:50:00.000Z|2026-11-09T01:05:00.000Z|PAID|-|-",
                  "3|TAKEAWAY||0|2026-11-08|2026-11-09T05:40:00.000Z|2026-11-09T06:15:00.000Z|PAID|-|-",
                  "4|TABLE|T2|0|2026-11-10|2026-11-10T20:00:00.000Z|-|OPEN|2|2",
              }));
    // Each line keeps its own time rather than the bill's opening time, and is ready and served 12
    // minutes after it was added: 22:05 gives 22:17.
    EXPECT_EQ(lines("SELECT order_id, name, quantity, unit_price, status, added_at, started_at, ready_at, served_at, "
                    "business_day FROM order_items WHERE order_id IN (1, 3) ORDER BY id"),
              (std::vector<std::string>{
                  "1|Beer|2|150.0|SERVED|2026-11-09T22:05:00.000Z|2026-11-09T22:05:00.000Z|2026-11-09T22:17:00.000Z|2026-11-09T22:17:00.000Z|2026-11-09",
                  "1|Suya|1|50.0|SERVED|2026-11-09T22:28:00.000Z|2026-11-09T22:28:00.000Z|2026-11-09T22:40:00.000Z|2026-11-09T22:40:00.000Z|2026-11-09",
                  "1|Beer|1|150.0|SERVED|2026-11-09T22:43:00.000Z|2026-11-09T22:43:00.000Z|2026-11-09T22:55:00.000Z|2026-11-09T22:55:00.000Z|2026-11-09",
                  "3|Suya|1|50.0|SERVED|2026-11-09T05:40:00.000Z|2026-11-09T05:40:00.000Z|2026-11-09T05:52:00.000Z|2026-11-09T05:52:00.000Z|2026-11-08",
              }));
    // Cash is recorded as tendered in full, while card and mobile money leave it null. The open
    // bill B4 has no payment and uses up no receipt number.
    EXPECT_EQ(lines("SELECT receipt_no, order_id, method, amount, ifnull(tendered, '-'), reference, taken_by, taken_at, "
                    "business_day, ifnull(bar_id, '-') FROM payments ORDER BY id"),
              (std::vector<std::string>{
                  "1|1|CASH|500.0|500.0||2|2026-11-09T23:18:00.000Z|2026-11-09|2",
                  "2|2|CARD|100.0|-||3|2026-11-09T01:05:00.000Z|2026-11-08|-",
                  "3|3|ORANGE_MONEY|50.0|-|OM023757339|2|2026-11-09T06:15:00.000Z|2026-11-08|-",
              }));
    // Beer draws its bottle at the bill's bar; the moves carry the importer.
    EXPECT_EQ(lines("SELECT l.name, m.kind, m.quantity, m.unit_cost, m.user_id, m.business_day FROM stock_moves m "
                    "JOIN stock_locations l ON l.id = m.location_id ORDER BY m.id"),
              (std::vector<std::string>{"Bar|SALE|-2.0|8.0|1|2026-11-09", "Bar|SALE|-1.0|8.0|1|2026-11-09",
                                        "Bar|SALE|-1.0|8.0|1|2026-11-10"}));
    // The counters must end on the last numbers handed out, or the next bill would repeat one.
    // They differ here because B4 took an order number without a receipt.
    EXPECT_EQ(lines("SELECT name, value FROM counters WHERE name IN ('order', 'receipt') ORDER BY name"),
              (std::vector<std::string>{"order|4", "receipt|3"}));

    // Loaded again: the bill left open at T2 stops it, and nothing of it stays.
    EXPECT_EQ(sales("B1,,1,22:05,Beer,2,Ama,T1,cash,3\nB4,,0,,Beer,1,Ama,T2,,\n"),
              "sales file, bill B4: T2 already has an open bill (has this pack been loaded already?)");
    // B1 could have been written again, since T1's earlier bill is paid and the table is free. The
    // count staying at 4 shows that B4's refusal took B1 with it.
    EXPECT_EQ(count("SELECT count(*) FROM orders"), 4);
}

// The payment word is matched after trimming, whatever its case, and with hyphens, underscores or
// short forms. The reference depends on the receipt number: receipts 1, 2 and 3 give 7919113,
// 15838226 and 23757339, each 7919113 more than the last, padded to nine digits after OM.
// Afrimoney has its own prefix and series.
TEST_F(SalesImport, PaymentReferencesAndPaidByWords) {
    std::string rows;
    const std::vector<std::string> words = {"ORANGE_MONEY", "Orange-Money", "OM", "POS", "Card", "cash", "afri_money"};
    for (std::size_t i = 0; i < words.size(); ++i)
        rows += "P" + std::to_string(i + 1) + ",,1,,Suya,1,Ama,,  " + words[i] + " ,\n";
    EXPECT_EQ(sales(rows), "Sales: 7 paid bills (Le 350) over 1 nights");
    // Card and cash leave the reference empty but still take a receipt number, which is why the
    // Afrimoney payment is number 7.
    EXPECT_EQ(lines("SELECT receipt_no || ' ' || method || ' ' || reference FROM payments ORDER BY id"),
              (std::vector<std::string>{"1 ORANGE_MONEY OM007919113", "2 ORANGE_MONEY OM015838226",
                                        "3 ORANGE_MONEY OM023757339", "4 CARD ", "5 CARD ", "6 CASH ",
                                        "7 AFRIMONEY AM046902919"}));
}

// Faults in a row are reported by line, and those of a whole bill by its name, as with the closed
// night. Days ago is checked even when a date is given: "abc" is refused beside a good date.
TEST_F(SalesImport, RowsThatAreRefused) {
    // Closes the night that the last case tries to sell on; without this row that bill would be
    // accepted.
    run_sql(*look, "INSERT INTO day_closes (business_day, z_no, report) VALUES ('2026-11-05', 1, '{}')");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"X,2026-11-11,,,Beer,,Ama,,cash,", "sales.csv line 2: that night hasn't happened yet"},
        {"X,,-1,,Beer,,Ama,,cash,", "sales.csv line 2: give days ago (0 = tonight) or a date"},
        {"X,,,,Beer,,Ama,,cash,", "sales.csv line 2: give days ago (0 = tonight) or a date"},
        {"X,2026-11-08,abc,,Beer,,Ama,,cash,", "sales.csv line 2: days ago \"abc\" isn't a number"},
        {"X,08/11/2026,,,Beer,,Ama,,cash,", "sales.csv line 2: the date must look like 2026-11-08"},
        {"X,,99999999999,,Beer,,Ama,,cash,", "sales.csv line 2: days ago goes back too far"},
        {"X,,1,9pm,Beer,,Ama,,cash,", "sales.csv line 2: the time must look like 21:30"},
        {"X,,1,24:10,Beer,,Ama,,cash,", "sales.csv line 2: the time must look like 21:30"},
        {"X,,1,,Wine,,Ama,,cash,", "sales.csv line 2: there is no menu item called Wine"},
        {"X,,1,,Beer,501,Ama,,cash,", "sales.csv line 2: the quantity must be between 1 and 500"},
        {"X,,1,,Beer,0.4,Ama,,cash,", "sales.csv line 2: the quantity must be between 1 and 500"},
        {"X,,1,,Beer,,Nobody,,cash,", "sales.csv line 2: there is no one called Nobody (add them to staff.csv)"},
        {"X,,1,,Beer,,Ama,take-away,cash,", "sales.csv line 2: there is no table called take-away (add it to tables.csv)"},
        {"X,,1,,Beer,,Ama,,cheque,", "sales.csv line 2: paid by \"cheque\" should be cash, orange money, afrimoney or card"},
        {"X,,1,,Beer,,Ama,,,",
         "sales.csv line 2: only tonight's bills can be left unpaid (put days ago 0, or say how it was paid)"},
        {"X,,1,,Beer,,,,cash,", "sales.csv line 2: waiter is empty"},
        {"X,,1,,Beer,,Ama,,cash,\nX,,2,,Beer,,Ama,,cash,", "sales.csv line 3: bill X is on two different nights"},
        {"X,2026-11-05,,,Beer,,Ama,,cash,", "sales file, bill X: the night of 2026-11-05 is already closed"},
    };
    // The cases share one database, so a row left behind by one of them would show in the count
    // after the loop.
    for (const auto& [rows, refusal] : cases) EXPECT_EQ(sales(rows + "\n"), refusal) << rows;
    EXPECT_EQ(count("SELECT count(*) FROM orders"), 0);

    // days ago rounds to whole nights, and a date wins over it.
    EXPECT_EQ(sales("A,,0.4,,Beer,,Ama,,cash,\nB,,0.6,,Beer,,Ama,,cash,\nC,2026-11-08,3,,Beer,,Ama,,cash,\n"),
              "Sales: 3 paid bills (Le 450) over 3 nights");
    // 0.4 rounds to tonight and 0.6 to one night ago. C names 2026-11-08 although its 3 days ago
    // would mean 2026-11-07.
    EXPECT_EQ(lines("SELECT business_day FROM orders ORDER BY id"),
              (std::vector<std::string>{"2026-11-10", "2026-11-09", "2026-11-08"}));
}

// Times in the file are local and are stored in UTC.
TEST_F(SalesImport, TimesFollowThePcsTimeZoneAndTheCutOff) {
    struct Zone {
        // tzset() makes the C library read TZ again after the change. The zone has to be in place
        // before the import, which turns local times into UTC.
        Zone() {
            setenv("TZ", "Africa/Lagos", 1);  // UTC+1 all year
            tzset();
        }
        // Runs however the test ends. It sets UTC, the zone in which the other tests' expected
        // times equal the times in their files.
        ~Zone() {
            setenv("TZ", "UTC", 1);
            tzset();
        }
    } zone;
    EXPECT_EQ(sales("L,,1,23:40,Beer,,Ama,,cash,\nM,,1,00:30,Beer,,Ama,,card,\n"),
              "Sales: 2 paid bills (Le 300) over 1 nights");
    // M's 00:30 belongs to the night of 2026-11-09, so locally it is 2026-11-10 00:30, which is
    // 23:30 UTC the day before.
    EXPECT_EQ(lines("SELECT opened_at, closed_at FROM orders ORDER BY id"),
              (std::vector<std::string>{"2026-11-09T22:40:00.000Z|2026-11-09T23:15:00.000Z",
                                        "2026-11-09T23:30:00.000Z|2026-11-10T00:05:00.000Z"}));
    // A cut-off that doesn't parse counts as midnight: the line stays on its business day's date.
    sql("UPDATE app_settings SET day_cutoff = 'late'");
    EXPECT_EQ(sales("N,,1,00:30,Beer,,Ama,,cash,\n"), "Sales: 1 paid bills (Le 150) over 1 nights");
    // With the cut-off at midnight, 00:30 is no longer moved to the next date: 2026-11-09 00:30 in
    // Lagos is 2026-11-08 23:30 UTC. M, at the same hour and on the same night, landed a day
    // later.
    EXPECT_EQ(one("SELECT opened_at FROM orders WHERE order_no = 3"), "2026-11-08T23:30:00.000Z");
}

TEST_F(SalesImport, SettingsShapeTheBillAndItsSummary) {
    sql("UPDATE app_settings SET currency = 'SLE', service_charge_enabled = 1, service_charge_rate = 10, "
        "tax_enabled = 1, tax_rate = 15, prices_include_tax = 0");
    // Service is added first and tax is charged on the sum: 3 x 50 = 150, plus 10% is 165, plus
    // 15% is 189.75.
    EXPECT_EQ(sales("S,,1,,Suya,3,Ama,,cash,\n"), "Sales: 1 paid bills (SLE 189.75) over 1 nights");
    // The rates are kept on the order itself.
    EXPECT_EQ(one("SELECT service_rate, tax_rate, tax_inclusive FROM orders"), "10.0|15.0|0");
    EXPECT_EQ(one("SELECT amount FROM payments"), "189.75");
}

}  // namespace
