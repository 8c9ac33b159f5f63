// The import request: its checks, the order the files are applied in, reading the files, the
// row limit, and that a failure anywhere leaves nothing written.
#include "import_fixture.hpp"
#include "pin_hash.hpp"
#include "support/log_capture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

const std::string kNoKind =
    ": the file name doesn't say what's in it \u2014 name it venue, staff, tables, options, menu, suppliers, stock, "
    "recipes, opening-stock or sales";

TEST_F(ImportTest, RefusesRequestsThatSayNothingOrTwiceTheSameAndWritesNothing) {
    struct Case {
        CsvFiles files;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {{}, "choose at least one CSV file"},
        {{{"tables.csv", "area,table\nIndoor,T1\n"}, {"vegetables-notes.txt", "x\n"}}, "vegetables-notes.txt: two files of the same kind were chosen"},
        {{{"suppliers.csv", "name\nAcme\n"}, {"notes.csv", "x\n"}}, "notes.csv" + kNoKind},
        {{{"menu.csv", "category,item,price\nDrinks,Tea,5\n"}, {"Menu (1).csv", "x\n"}}, "Menu (1).csv: two files of the same kind were chosen"},
        {{{"C:\\menu\\notes.csv", "x\n"}}, "C:\\menu\\notes.csv" + kNoKind},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_text(import(c.files)), c.refusal);
    }
    EXPECT_EQ(count("SELECT count(*) FROM suppliers"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM menu_items"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'import'"), 0);
}

TEST_F(ImportTest, BodiesOfTheWrongShapeNeverReachTheImport) {
    EXPECT_EQ(send("POST", "/api/import/csv", "{}", admin).status, 422);
    EXPECT_EQ(send("POST", "/api/import/csv", R"({"files": [{"name": "staff.csv"}]})", admin).status, 422);
    // The list alone, and a file as [name, text], are the same request.
    const auto res = send("POST", "/api/import/csv", R"([[["suppliers.csv", "name\nAcme\n"]]])", admin);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"done":["Suppliers: 1"]})");
}

TEST_F(ImportTest, OnlyAnAdminImportsAndTheSettingsLockHoldsIt) {
    const auto manager = add_signed_in("Mo", server::Role::MANAGER);
    EXPECT_EQ(import({{"suppliers.csv", "name\nAcme\n"}}, manager.cookie).status, 403);
    EXPECT_EQ(send("POST", "/api/import/csv", "{}", "").status, 401);

    const auto second = add_signed_in("Ada", server::Role::ADMIN);
    ASSERT_EQ(send("POST", "/api/security/pin", R"({"newPin": "open-sesame"})", admin).status, 200);
    EXPECT_EQ(import({{"suppliers.csv", "name\nAcme\n"}}, second.cookie).status, 423);
    EXPECT_EQ(count("SELECT count(*) FROM suppliers"), 0);
    ASSERT_EQ(send("POST", "/api/security/unlock", R"({"pin": "open-sesame"})", second.cookie).status, 204);
    EXPECT_EQ(import({{"suppliers.csv", "name\nAcme\n"}}, second.cookie).status, 200);
}

TEST_F(ImportTest, AppliesFilesInKindOrderAndAuditsTheRunOnce) {
    // Sent sales first: staff, then menu, then sales are applied, so each finds what it names.
    const auto done = imported({
        {"sales.csv", "bill,days_ago,item,waiter,paid_by\nB1,1,Tea,Ama,cash\n"},
        {"exports/menu.csv", "category,item,price\nDrinks,Tea,5\n"},
        {"C:\\Users\\me\\Staff.CSV", "name,job,pin\nAma,waiter,2468\n"},
    });
    EXPECT_EQ(done, (std::vector<std::string>{"Staff: 1 added, 0 updated", "Menu: 1 items in 1 categories",
                                              "Sales: 1 paid bills (Le 5) over 1 nights"}));
    EXPECT_EQ(lines("SELECT area, action, summary, entity_id IS NULL, user_name FROM audit_log WHERE action = 'import'"),
              std::vector<std::string>{"settings|import|Imported from CSV: Staff: 1 added, 0 updated; Menu: 1 items in 1 "
                                       "categories; Sales: 1 paid bills (Le 5) over 1 nights|1|Owner"});

}

TEST_F(ImportTest, ReadsSemicolonsAByteOrderMarkAndQuotedLineBreaks) {
    const std::string text =
        "\xEF\xBB\xBF"
        "Supplier;Phone;Note, with a comma\r\n"
        "  \"Fresh; Fish\"  ;\"076 \"\"day\"\" line\";x\r\n"
        "\r\n"
        "\"Multi\nLine Farms\";\n"
        "Plain \"Quoted\" Co;   ;\n";
    EXPECT_EQ(imported({{"suppliers.csv", text}}), std::vector<std::string>{"Suppliers: 3"});
    EXPECT_EQ(lines("SELECT name, phone FROM suppliers ORDER BY id"),
              (std::vector<std::string>{"Fresh; Fish|076 \"day\" line", "Multi\nLine Farms|", "Plain \"Quoted\" Co|"}));

    // A row is known by the line it begins on; an embedded line break pushes the next row's line.
    const auto res = import({{"stock.csv", "item,unit\n\"Rum\nDark\",bottle\nGin,bottle,,\n\nCola,\n"}});
    EXPECT_EQ(refusal_text(res), "stock.csv line 6: counted in is empty");
    EXPECT_EQ(count("SELECT count(*) FROM stock_items"), 0);
}

// However the file's lines end, each is a line: a file saved with CR alone is no longer one
// long header that imports nothing.
TEST_F(ImportTest, LinesEndAtCrLfOrCrlf) {
    for (const std::string end : {"\r", "\n", "\r\n"}) {
        SCOPED_TRACE(end == "\r" ? "CR" : end == "\n" ? "LF" : "CRLF");
        run_sql(*look, "DELETE FROM suppliers");
        const auto text = "supplier,phone" + end + "CR Only One,1" + end + "CR Only Two,2" + end;
        EXPECT_EQ(imported({{"suppliers.csv", text}}), std::vector<std::string>{"Suppliers: 2"});
        EXPECT_EQ(lines("SELECT name, phone FROM suppliers ORDER BY id"),
                  (std::vector<std::string>{"CR Only One|1", "CR Only Two|2"}));
        // Rows keep their physical lines, blank ones counted.
        EXPECT_EQ(refusal_text(import({{"stock.csv", "item,unit" + end + "Rum,bottle" + end + end + "Cola," + end}})),
                  "stock.csv line 4: counted in is empty");
    }
}

// A ';' file comes from a spreadsheet where the comma marks decimals: 1,5 is one and a half.
TEST_F(ImportTest, SemicolonFilesReadNumbersWithADecimalComma) {
    EXPECT_EQ(imported({{"stock.csv", "stock item;group;counted in;cost\nEuro item;Beer;bottle;1,5\n"
                                      "Cases;Beer;bottle;\"1.250,50\"\nBig;Beer;bottle;Le 2 400,75\n"}}),
              std::vector<std::string>{"Stock items: 3"});
    EXPECT_EQ(lines("SELECT name, cost FROM stock_items ORDER BY id"),
              (std::vector<std::string>{"Euro item|1.5", "Cases|1250.5", "Big|2400.75"}));
    // The same cell in a ',' file reads as it always has; an unclear one is refused, not guessed.
    EXPECT_EQ(imported({{"stock.csv", "stock item,group,counted in,cost\nEuro item,Beer,bottle,\"1,5\"\n"}}),
              std::vector<std::string>{"Stock items: 1"});
    EXPECT_EQ(one("SELECT cost FROM stock_items WHERE name = 'Euro item'"), "15.0");
    EXPECT_EQ(refusal_text(import({{"stock.csv", "stock item;counted in;cost\nGin;bottle;1.250\n"}})),
              "stock.csv line 2: cost \"1.250\" isn't a number");
}

// The replacement mark in a cell means the file was read in the wrong encoding on its way here:
// the import is refused by file, line and column, and nothing of it stays. Accented letters
// sent as themselves come in exactly.
TEST_F(ImportTest, CellsWithLettersThatCouldNotBeReadAreRefusedByFileLineAndColumn) {
    const std::string save_as = " has letters that couldn't be read: save the file as \"CSV UTF-8\" and choose it again";
    struct Case {
        std::string menu;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"category;item;price\nDrinks;Tea;5\nCaf\uFFFD;Caf\uFFFD cr\uFFFDme;12,50\n",
         "menu.csv line 3: category \"Caf\uFFFD\"" + save_as},
        {"Category,Item,Price,Description\nDrinks,Tea,5,\"Mint, th\uFFFD\"\n", "menu.csv line 2: description \"Mint, th\uFFFD\"" + save_as},
        {"cat\uFFFDgorie;item;price\nDrinks;Tea;5\n", "menu.csv line 1: the heading \"cat\uFFFDgorie\"" + save_as},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(refusal_text(import({{"venue.csv", "setting,value\nname,Harbour Bar\n"}, {"menu.csv", c.menu}})), c.refusal);
        EXPECT_EQ(one("SELECT venue_name FROM app_settings"), "Tapfold");
        EXPECT_EQ(count("SELECT count(*) FROM menu_items"), 0);
    }
    EXPECT_EQ(imported({{"menu.csv", "category;item;price\nCaf\u00E9;Caf\u00E9 cr\u00E8me;12,50\nTh\u00E9;Th\u00E9 \u00E0 la menthe;8,00\n"}}),
              std::vector<std::string>{"Menu: 2 items in 2 categories"});
    EXPECT_EQ(lines("SELECT name, price FROM menu_items ORDER BY id"),
              (std::vector<std::string>{"Caf\u00E9 cr\u00E8me|12.5", "Th\u00E9 \u00E0 la menthe|8.0"}));
}

TEST_F(ImportTest, FilesThatAreEmptyHeadersAloneOrTooLongAreRefused) {
    EXPECT_EQ(refusal_text(import({{"suppliers.csv", "\n  \n,,\n"}})), "suppliers.csv is empty");
    // A file given to be imported that holds nothing to import is refused with the rest.
    EXPECT_EQ(refusal_text(import({{"venue.csv", "setting,value\nname,Changed\n"}, {"suppliers.csv", "supplier,phone\n\n"}})),
              "suppliers.csv has no rows to import");
    EXPECT_NE(one("SELECT venue_name FROM app_settings"), "Changed");
    EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action = 'import'"), 0);
    // Files speak in the order they are applied: a bad row before the empty file is the answer.
    EXPECT_EQ(refusal_text(import({{"sales.csv", "\n"}, {"staff.csv", "name,job\nKofi,waiter\n"}})), "staff.csv line 2: Kofi needs a PIN");

    std::string rows = "name\n";
    for (int i = 1; i <= 20000; ++i) rows += "Supplier " + std::to_string(i) + "\n";
    EXPECT_EQ(imported({{"suppliers.csv", rows}}), std::vector<std::string>{"Suppliers: 20000"});
    EXPECT_EQ(count("SELECT count(*) FROM suppliers"), 20000);

    rows += "One too many\n";
    EXPECT_EQ(refusal_text(import({{"venue.csv", "setting,value\nvenue_name,Changed\n"}, {"suppliers.csv", rows}})),
              "suppliers.csv has more than 20000 lines");
    EXPECT_EQ(count("SELECT count(*) FROM suppliers"), 20000);
    EXPECT_NE(one("SELECT venue_name FROM app_settings"), "Changed");
}

TEST_F(ImportTest, ABadRowInTheLastFileUndoesEveryEarlierFile) {
    const auto res = import({
        {"venue.csv", "setting,value\nvenue_name,Harbour Bar\n"},
        {"staff.csv", "name,job,pin\nAma,waiter,2468\n"},
        {"tables.csv", "area,table\nGarden,G1\n"},
        {"menu.csv", "category,made at,item,price\nDrinks,Juice Bar,Tea,5\n"},
        {"sales.csv", "bill,days_ago,item,waiter,paid_by\nB1,1,Tea,Ama,cash\nB2,1,Coffee,Ama,cash\n"},
    });
    EXPECT_EQ(refusal_text(res), "sales.csv line 3: there is no menu item called Coffee");
    EXPECT_EQ(one("SELECT venue_name FROM app_settings"), "Tapfold");
    for (const auto* table : {"users WHERE name = 'Ama'", "areas WHERE name = 'Garden'", "dining_tables", "menu_items",
                              "stations WHERE name = 'Juice Bar'", "orders", "audit_log WHERE action = 'import'"})
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
    EXPECT_EQ(count("SELECT ifnull((SELECT value FROM counters WHERE name = 'order'), 0)"), 0);
}

TEST_F(ImportTest, AFailureOfOursRollsBackAnswers500AndIsLogged) {
    // The database refuses one supplier in the middle of the run.
    run_sql(*look, "CREATE TRIGGER refuse_boom BEFORE INSERT ON suppliers WHEN NEW.name = 'Boom' "
                   "BEGIN SELECT RAISE(ABORT, 'the disk is on fire'); END");
    LogCapture log("tapfold_lib::error");
    const auto res = import({{"venue.csv", "setting,value\nname,Harbour Bar\n"}, {"suppliers.csv", "name\nAcme\nBoom\n"}});
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, R"({"error":"internal server error"})");
    EXPECT_EQ(log.count("the disk is on fire"), 1u) << log.dump();
    EXPECT_EQ(one("SELECT venue_name FROM app_settings"), "Tapfold");
    EXPECT_EQ(count("SELECT count(*) FROM suppliers"), 0);
    // The connection went back clean: the next import goes through.
    EXPECT_EQ(imported({{"suppliers.csv", "name\nAcme\n"}}), std::vector<std::string>{"Suppliers: 1"});
}

// The import's own work failing (here the PIN hashing throws) is a refusal the owner reads,
// logged for the maker; nothing is written.
TEST_F(ImportTest, WorkThatFailsStopsTheImportWithItsReason) {
    LogCapture log("tapfold_lib::server::import");
    server::set_pin_hash_hook_for_tests([] { throw std::runtime_error("out of memory"); });
    const auto res = import({{"venue.csv", "setting,value\nname,Harbour Bar\n"}, {"staff.csv", "name,job,pin\nAma,waiter,2468\n"}});
    server::set_pin_hash_hook_for_tests({});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(refusal_text(res), "the import stopped: out of memory");
    EXPECT_EQ(log.count("the import stopped: out of memory"), 1u) << log.dump();
    EXPECT_EQ(one("SELECT venue_name FROM app_settings"), "Tapfold");
    EXPECT_EQ(count("SELECT count(*) FROM users WHERE name = 'Ama'"), 0);
    EXPECT_EQ(imported({{"staff.csv", "name,job,pin\nAma,waiter,2468\n"}}), std::vector<std::string>{"Staff: 1 added, 0 updated"});
}

}  // namespace
