// Importing the venue's settings, options, staff, tables and suppliers.
#include "import_fixture.hpp"
#include "support/log_capture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

// Imports one kind of setup file at a time and reads the rows back with SQL, covering how a file's
// rows meet rows that already exist, which blanks are allowed, and what each refusal says. The
// tests usually put a row in place first, so an update can be told from an insert. Where several
// bad rows are tried, some lists put a good row ahead of the bad one, and a check after the loop
// shows that the good row was undone too.
TEST_F(ImportTest, VenueSettingsByKeyAndType) {
    // Setting names match whatever their case and with spaces, hyphens or underscores, and plain
    // "name" means the venue name. The count is of rows, not of distinct settings: tax rate
    // appears twice among the 8, and its later value, 15, wins over 100.
    EXPECT_EQ(imported({{"venue.csv",
                         "Setting,Value\nName,Harbour Bar\nTax Rate,100\nservice charge rate,12.5\nDoor-Fee,\"5,000\"\n"
                         "Day Cutoff,05:30\ncurrency,SLL\ntagline,\ntax_rate,15\n"}}),
              std::vector<std::string>{"Venue details: 8 settings"});
    // An empty tagline is stored as empty text, and the quoted "5,000" in a comma file is read as
    // five thousand.
    EXPECT_EQ(one("SELECT venue_name, tax_rate, service_charge_rate, door_fee, day_cutoff, currency, tagline FROM app_settings"),
              "Harbour Bar|15.0|12.5|5000.0|05:30|SLL|");

    // A blank is judged by the setting's type: numbers, yes/no settings and times refuse it. Text
    // may be blank, except the venue name under either of its spellings. A rate of exactly 100
    // passed above, while 100.5 is too much.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"wifi_password,abc", "there is no setting called \"wifi_password\""},
        {"tax_rate,100.5", "that number is out of range"},
        {"door_fee,-1", "that number is out of range"},
        {"tax_rate,", "value should be a number"},
        {"usd_enabled,", "value should be yes or no"},
        {"day_cutoff,24:00", "day cutoff must be a time like 06:00"},
        {"day_cutoff,", "day cutoff must be a time like 06:00"},
        {"venue_name,", "the venue name can't be empty"},
        {"name,", "the venue name can't be empty"},
        {",x", "setting is empty"},
    };
    for (const auto& [row, why] : refused)
        EXPECT_EQ(refusal_text(import({{"venue.csv", "setting,value\ncurrency,XX\n" + row + "\n"}})), "venue.csv line 3: " + why);
    // Still the SLL from the first import, so none of the XX rows stayed.
    EXPECT_EQ(one("SELECT currency FROM app_settings"), "SLL");
}

TEST_F(ImportTest, OptionsAreUpsertedAndComeBackActive) {
    // Starts inactive and with a price, so the import has to change both for the check to pass.
    sql("INSERT INTO modifiers (name, price_delta, active) VALUES ('No ice', 3, 0)");
    EXPECT_EQ(imported({{"modifiers.csv", "modifier,price_delta\nNo ice,\nSpicy,0.5\n"}}), std::vector<std::string>{"Options: 2"});
    // A blank price means 0 and replaces the old 3; it doesn't keep what was there.
    EXPECT_EQ(lines("SELECT name, price_delta, active FROM modifiers ORDER BY id"),
              (std::vector<std::string>{"No ice|0.0|1", "Spicy|0.5|1"}));
}

// Accounts are matched by name whatever the case. The importer's own row is skipped and not
// counted, so five rows give one added and three updated. The deactivated account counts as
// updated, and its job does change.
TEST_F(ImportTest, StaffAddsAndUpdatesButNeverTheImporterOrADeactivatedAccount) {
    const auto ama = add_signed_in("Ama", Role::WAITER);
    const auto kofi = add_signed_in("Kofi", Role::WAITER);
    const auto old = add_user("Old Sam", Role::WAITER, "1111", false, false);
    EXPECT_EQ(imported({{"staff.csv",
                         "Name,Job,PIN,Can change prices\n"
                         "Owner,waiter,9999,\n"
                         "ama,Cashier,2468,yes\n"
                         "Kofi,MANAGER,,Yes\n"
                         "old sam,cook,1357,\n"
                         "Efua,barmaid,8642,yes\n"}}),
              std::vector<std::string>{"Staff: 1 added, 3 updated (Old Sam left deactivated)"});
    // Words such as barmaid and cook are read as jobs. The right to change prices isn't taken as
    // given for every job: the cashier and the bartender ask for it and get 0, while the manager
    // keeps it.
    EXPECT_EQ(lines("SELECT name, role, can_edit_prices, active FROM users ORDER BY id"),
              (std::vector<std::string>{"Owner|ADMIN|0|1", "Ama|CASHIER|0|1", "Kofi|MANAGER|1|1", "Old Sam|KITCHEN|0|0",
                                        "Efua|BARTENDER|0|1"}));
    // A new PIN signs its owner out everywhere and is the one that works now; no PIN, no sign-out.
    EXPECT_EQ(get("/auth/me", ama.cookie).status, 401);
    // Ama's old session is refused but her account still works, which shows the sign-out came from
    // the PIN change.
    EXPECT_EQ(sign_in(ama.id, "2468").status, 200);
    // Kofi's job and price right both changed, yet he stays signed in because his PIN cell was
    // blank.
    EXPECT_EQ(get("/auth/me", kofi.cookie).status, 200);
    // The importer's own row changed nothing: still the Owner's PIN and role, still signed in.
    EXPECT_EQ(get("/auth/me", admin).status, 200);
    // The file offered 9999 for the owner, so the old PIN still working shows that it was ignored.
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 200);
    // The deactivated account's new PIN opens nothing.
    EXPECT_EQ(sign_in(old, "1357").status, 401);
}

// Nearly every bad row carries the same digits, 9753, so one search finds a leak wherever it
// happens. The five-digit 97531 contains them too, so a refusal that quoted the bad PIN would also
// be caught.
TEST_F(ImportTest, StaffRefusalsNameTheRowAndNeverThePin) {
    // Has to be in place before the first import, as it is read only at the end, after both the
    // refused and the accepted runs.
    LogCapture log({"tapfold_lib::error", "tapfold_lib::server", "tapfold_lib::server::audit"});
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Kwame,waiter,", "Kwame needs a PIN"},
        {"Kwame,waiter,97531", "the PIN must be 4 digits"},
        {"Kwame,dj,9753", "\"dj\" isn't a job \u2014 use owner, manager, cashier, waiter, bartender or kitchen"},
        {"Kwame,,9753", "job is empty"},
        {",waiter,9753", "name is empty"},
        {"Kwame,waiter,9753,perhaps", "can change prices should be yes or no, not \"perhaps\""},
    };
    for (const auto& [row, why] : refused) {
        const auto res = import({{"staff.csv", "name,job,pin,can_change_prices\nEsi,waiter,9753\n" + row + "\n"}});
        EXPECT_EQ(refusal_text(res), "staff.csv line 3: " + why);
        EXPECT_EQ(res.body.find("9753"), std::string::npos);
    }
    // The one user is the owner: Esi was in every refused file and stayed in none.
    EXPECT_EQ(count("SELECT count(*) FROM users"), 1);
    EXPECT_EQ(imported({{"staff.csv", "name,job,pin\nEsi,waiter,9753\n"}}), std::vector<std::string>{"Staff: 1 added, 0 updated"});
    EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE summary LIKE '%9753%'"), 0);
    EXPECT_EQ(log.count("9753"), 0u) << log.dump();
}

// Tables without a position go on a grid within their area: x runs 12, 31, 50, 69, 88 and y starts
// at 15 and grows by 24 a row. G6 is the first of the second row, at 12,39. G21 would be at 15 + 4
// x 24 = 111, so y is held at 95.
TEST_F(ImportTest, TablesFillRowsOfFiveAcrossTheirArea) {
    sql("UPDATE areas SET active = 0 WHERE name = 'Terrace'");
    const auto waiter = add_user("Ama", Role::WAITER, "2468");
    std::string file = "area,table,seats,shape,x,y,waiter\nterrace,T1,6,Round,40,60,ama\n";
    for (int i = 1; i <= 21; ++i) file += "Garden,G" + std::to_string(i) + ",,,,,\n";
    file += "Garden,G22,2,long,5,,\n";
    EXPECT_EQ(imported({{"tables.csv", file}}), std::vector<std::string>{"Tables: 23 (1 new areas)"});
    // "terrace" finds the existing Terrace, which keeps its spelling and becomes active again, so
    // Garden is the only new area.
    EXPECT_EQ(one("SELECT a.name, a.active, t.seats, t.shape, t.x, t.y, t.waiter_id FROM dining_tables t "
                  "JOIN areas a ON a.id = t.area_id WHERE t.name = 'T1'"),
              "Terrace|1|6|ROUND|40.0|60.0|" + std::to_string(waiter));
    // Each coordinate is filled in by itself: G22 keeps its given x of 5 and takes only y from the
    // grid. Blank seats and shape become 4 and square.
    EXPECT_EQ(lines("SELECT name || ' ' || x || ',' || y || ' ' || seats || ' ' || shape FROM dining_tables "
                    "WHERE name IN ('G1', 'G2', 'G3', 'G4', 'G5', 'G6', 'G21', 'G22') ORDER BY id"),
              (std::vector<std::string>{"G1 12.0,15.0 4 SQUARE", "G2 31.0,15.0 4 SQUARE", "G3 50.0,15.0 4 SQUARE",
                                        "G4 69.0,15.0 4 SQUARE", "G5 88.0,15.0 4 SQUARE", "G6 12.0,39.0 4 SQUARE",
                                        "G21 12.0,95.0 4 SQUARE", "G22 5.0,95.0 2 LONG"}));
    EXPECT_EQ(one("SELECT sort FROM areas WHERE name = 'Garden'"), "4");

    // A table named again moves; the rest stay.
    EXPECT_EQ(imported({{"floor.csv", "area,name,x,y\nIndoor,G1,1,2\n"}}), std::vector<std::string>{"Tables: 1 (0 new areas)"});
    // Tables are found by name alone, not by area and name, so G1 leaves Garden instead of a
    // second G1 appearing in Indoor.
    EXPECT_EQ(one("SELECT a.name, t.x, t.y FROM dining_tables t JOIN areas a ON a.id = t.area_id WHERE t.name = 'G1'"),
              "Indoor|1.0|2.0");

    // Rows may stop before the last column, and the missing cells count as blank. That lets each
    // case end at the cell it is about.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Indoor,T9,51", "seats must be between 1 and 50"},
        {"Indoor,T9,0.4", "seats must be between 1 and 50"},
        {"Indoor,T9,4,oval", "shape \"oval\" should be square, round or long"},
        {"Indoor,T9,4,,101", "x and y must be between 0 and 100"},
        {"Indoor,T9,4,,,,Nobody", "there is no one called Nobody (add them to staff.csv)"},
        {"Indoor,,4", "table is empty"},
    };
    for (const auto& [row, why] : refused)
        EXPECT_EQ(refusal("tables.csv", "area,table,seats,shape,x,y,waiter", row), "tables.csv line 2: " + why);
}

// A supplier that exists is updated and made active again, and a blank phone clears the old number
// rather than keeping it.
TEST_F(ImportTest, SuppliersReplaceTheirPhone) {
    sql("INSERT INTO suppliers (name, phone, active) VALUES ('Acme', '555', 0)");
    EXPECT_EQ(imported({{"suppliers.csv", "supplier,phone\nAcme,\nFresh Fish,076 111\n"}}), std::vector<std::string>{"Suppliers: 2"});
    EXPECT_EQ(lines("SELECT name, phone, active FROM suppliers ORDER BY id"),
              (std::vector<std::string>{"Acme||1", "Fresh Fish|076 111|1"}));
}

}  // namespace
